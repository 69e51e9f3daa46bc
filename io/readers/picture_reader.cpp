#include "io/readers/picture_reader.hpp"

// Every format through its own library (or our own reader), row by row into a sink: the gray
// picture, or only the counts of its levels. No colour copy of the whole picture is made, but
// for WebP, whose decoder works on whole pictures (and counts them against the limit).

#include <algorithm>
#include <string>

#include "io/files/byte_source.hpp"
#include "io/readers/dicom_reader.hpp"
#include "io/readers/fits_reader.hpp"
#include "io/readers/gray_sink.hpp"
#include "io/readers/library_readers.hpp"
#include "io/readers/pnm_reader.hpp"

namespace greyloom {
namespace {

PictureFormat formatOf(ByteSource& source) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kSniffBytes));
    if (n > 0) {
        if (const auto format = sniffFormat({source.at(0, n), n})) return *format;
    }
    throw PictureError("not a picture format Greyloom opens (" + formatList() + ")",
                       ErrorKind::Unsupported);
}

StoredFacts pnmFacts(ByteSource& source) {
    const std::optional<PnmHeader> h = readPnmHeader(source);
    if (!h) throw PictureError("not a PBM, PGM or PPM picture");
    StoredFacts f;
    f.width = static_cast<std::int32_t>(h->width);
    f.height = static_cast<std::int32_t>(h->height);
    if (h->maximum > 255) {
        f.depth = SampleDepth::Sixteen;
        f.fullMax = static_cast<std::uint32_t>(h->maximum);
    }
    return f;
}

StoredFacts bmpFacts(ByteSource& source) {
    const BmpInfo bmp = readBmpInfo(source);
    StoredFacts f;
    f.width = bmp.width;
    f.height = bmp.height < 0 ? -bmp.height : bmp.height;
    return f;
}

SourcePicture readBmp(ByteSource& source, const ReadOptions& options) {
    return SourcePicture::eightBit(readBmpAsGray(source, options));
}

SourceCounts countBmp(ByteSource& source, const ReadOptions& options) {
    const Histogram h = countBmpLevels(source, options);
    return {{h.begin(), h.end()}, {}};
}

// Every format's reader: our own for BMP, PNM, FITS and DICOM (whose libraries run in the
// helper program), the format libraries' for the others.
const FormatReader& readerOf(PictureFormat format) {
    static constexpr FormatReader kBmp{bmpFacts, nullptr, readBmp, countBmp};
    static constexpr FormatReader kPnm{pnmFacts, decodePnm};
    static constexpr FormatReader kFits{readFitsFacts, decodeFits};
    static constexpr FormatReader kDicom{readDicomFacts, decodeDicom};
    switch (format) {
        case PictureFormat::Bmp:
            return kBmp;
        case PictureFormat::Pnm:
            return kPnm;
        case PictureFormat::Fits:
            return kFits;
        case PictureFormat::Dicom:
            return kDicom;
        default:
            return libraryReader(format);
    }
}

PictureInfo infoOf(ByteSource& source) {
    const PictureFormat format = formatOf(source);
    PictureInfo info;
    info.format = format;
    const StoredFacts f = readerOf(format).facts(source);
    info.width = f.orientation.uprightWidth(f.width, f.height);
    info.height = f.orientation.uprightHeight(f.width, f.height);
    info.orientation = f.orientation.name();
    info.depth = f.depth;
    info.pages = f.pages;
    info.delays = f.delays;
    info.windows = f.windows;
    info.hounsfield = f.hounsfield;
    info.notices = f.notices;
    // A BMP tells its stored fields, its height as stored among them.
    if (format == PictureFormat::Bmp) {
        info.bmp = readBmpInfo(source);
        info.height = info.bmp->height;
    }
    return info;
}

// Refuses a page past the first for the formats of one page; the others check their own.
void checkPage(PictureFormat format, const ReadOptions& options) {
    if (options.page == 0 || factsOf(format).pages) return;
    throw PictureError("the " + std::string(factsOf(format).name) + " picture has 1 page; page " +
                           std::to_string(options.page + 1) + " was asked for",
                       ErrorKind::Unsupported);
}

SourcePicture sourceOf(ByteSource& source, const ReadOptions& options) {
    const PictureFormat format = formatOf(source);
    checkPage(format, options);
    const FormatReader& reader = readerOf(format);
    if (reader.read != nullptr) return reader.read(source, options);
    PictureBuilder builder(options);
    reader.decode(source, options, builder);
    return builder.take();
}

// A float picture's scale with the steps its levels stand on, from a reading of its span.
SampleScale floatScaleOf(ByteSource& source, const ReadOptions& options,
                         const FormatReader& reader) {
    FloatSpanning spanning(options);
    reader.decode(source, options, spanning);
    SampleScale scale = scaleOf(spanning.facts());
    setFloatSteps(scale, spanning.span(), spanning.facts().descending);
    return scale;
}

SourceCounts countsOf(ByteSource& source, const ReadOptions& options) {
    const PictureFormat format = formatOf(source);
    checkPage(format, options);
    const FormatReader& reader = readerOf(format);
    if (reader.count != nullptr) return reader.count(source, options);
    // A float picture's levels follow from its minimum and maximum: a first reading finds
    // them, a second counts; neither holds the picture.
    if (reader.facts(source).depth == SampleDepth::Float) {
        LevelCounting counting(options, floatScaleOf(source, options, reader));
        reader.decode(source, options, counting);
        return counting.counts();
    }
    LevelCounting counting(options);
    reader.decode(source, options, counting);
    return counting.counts();
}

}  // namespace

PictureInfo readPictureInfo(ByteSource& source) { return infoOf(source); }

StoredFacts readStoredFacts(ByteSource& source) { return readerOf(formatOf(source)).facts(source); }

bool decodePicture(ByteSource& source, const ReadOptions& options, GraySink& sink) {
    const PictureFormat format = formatOf(source);
    checkPage(format, options);
    const FormatReader& reader = readerOf(format);
    if (reader.decode == nullptr) return false;
    reader.decode(source, options, sink);
    return true;
}

SourcePicture readPicture(ByteSource& source, const ReadOptions& options) {
    return sourceOf(source, options);
}

SourceCounts countPictureLevels(ByteSource& source, const ReadOptions& options) {
    return countsOf(source, options);
}

SampleScale readFloatScale(ByteSource& source, const ReadOptions& options) {
    const PictureFormat format = formatOf(source);
    checkPage(format, options);
    return floatScaleOf(source, options, readerOf(format));
}

}  // namespace greyloom

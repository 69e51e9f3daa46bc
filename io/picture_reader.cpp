#include "io/picture_reader.hpp"

// Every format through its own library (or our own reader), row by row into a sink: the gray
// picture, or only the counts of its levels. No colour copy of the whole picture is made, but
// for WebP, whose decoder works on whole pictures (and counts them against the limit).

#include <algorithm>
#include <string>

#include "io/byte_source.hpp"
#include "io/gray_sink.hpp"
#include "io/library_readers.hpp"
#include "io/pnm_reader.hpp"
#include "mapping/display_range.hpp"

namespace greyloom {
namespace {

PictureFormat formatOf(ByteSource& source) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kSniffBytes));
    if (n > 0) {
        if (const auto format = sniffFormat({source.at(0, n), n})) return *format;
    }
    throw PictureError("not a picture format Greyloom opens (" + formatList() + ")");
}

StoredFacts storedFacts(ByteSource& source, PictureFormat format) {
    if (format != PictureFormat::Pnm && format != PictureFormat::Bmp)
        return libraryReaders().facts(format, source);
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

void decodeInto(ByteSource& source, PictureFormat format, const ReadOptions& options,
                GraySink& sink) {
    if (format != PictureFormat::Pnm && format != PictureFormat::Bmp)
        return libraryReaders().decode(format, source, options, sink);
    decodePnm(source, options, sink);
}

PictureInfo infoOf(ByteSource& source) {
    const PictureFormat format = formatOf(source);
    PictureInfo info;
    info.format = format;
    if (format == PictureFormat::Bmp) {
        const BmpInfo bmp = readBmpInfo(source);
        info.width = bmp.width;
        info.height = bmp.height;
        info.bmp = bmp;
        return info;
    }
    const StoredFacts f = storedFacts(source, format);
    info.width = f.orientation.uprightWidth(f.width, f.height);
    info.height = f.orientation.uprightHeight(f.width, f.height);
    info.orientation = f.orientation.name();
    info.depth = f.depth;
    info.pages = f.pages;
    return info;
}

// Refuses a page past the first for the formats of one page; the others check their own.
void checkPage(PictureFormat format, const ReadOptions& options) {
    if (options.page == 0 || factsOf(format).pages) return;
    throw PictureError("the " + std::string(factsOf(format).name) + " picture has 1 page; page " +
                       std::to_string(options.page + 1) + " was asked for");
}

SourcePicture sourceOf(ByteSource& source, const ReadOptions& options) {
    const PictureFormat format = formatOf(source);
    checkPage(format, options);
    if (format == PictureFormat::Bmp)
        return SourcePicture::eightBit(readBmpAsGray(source, options));
    PictureBuilder builder(options);
    decodeInto(source, format, options, builder);
    return builder.take();
}

// A deeper picture as the gray levels of its default range.
GrayPicture grayOf(SourcePicture source) {
    if (!source.isDeep()) return std::move(source.gray);
    const LevelCounts counts = countSourceLevels(source);
    std::vector<std::uint8_t> table(counts.size());
    fillRangeTable(defaultRange(source.scale, counts), table);
    return grayThrough(source, table);
}

SourceCounts countsOf(ByteSource& source, const ReadOptions& options) {
    const PictureFormat format = formatOf(source);
    checkPage(format, options);
    if (format == PictureFormat::Bmp) {
        const Histogram h = countBmpLevels(source, options);
        return {{h.begin(), h.end()}, {}};
    }
    // A float picture's levels follow from its minimum and maximum: counted once it is read.
    if (storedFacts(source, format).depth == SampleDepth::Float) {
        SourcePicture picture = sourceOf(source, options);
        return {countSourceLevels(picture), picture.scale};
    }
    LevelCounting counting(options);
    decodeInto(source, format, options, counting);
    return counting.counts();
}

ReadOptions withLimit(const MemoryLimit& limit) {
    ReadOptions options;
    options.limit = limit;
    return options;
}

}  // namespace

PictureInfo readPictureInfo(const std::filesystem::path& path) {
    ByteSource source(path);  // names the file when it cannot be opened
    return infoOf(source);
}

GrayPicture readPictureAsGray(const std::filesystem::path& path, const MemoryLimit& limit) {
    return readPictureAsGray(path, withLimit(limit));
}

GrayPicture readPictureAsGray(const std::filesystem::path& path, const ReadOptions& options) {
    ByteSource source(path);
    return grayOf(sourceOf(source, options));
}

GrayPicture readPictureAsGray(ByteSource& source, const ReadOptions& options) {
    return grayOf(sourceOf(source, options));
}

SourcePicture readPictureAsSource(const std::filesystem::path& path, const ReadOptions& options) {
    ByteSource source(path);
    return sourceOf(source, options);
}

SourcePicture readPictureAsSource(ByteSource& source, const ReadOptions& options) {
    return sourceOf(source, options);
}

SourcePicture decodePictureAsSource(std::span<const std::uint8_t> bytes,
                                    const ReadOptions& options) {
    ByteSource source(bytes);
    return sourceOf(source, options);
}

SourceCounts countPictureLevels(const std::filesystem::path& path, const ReadOptions& options) {
    ByteSource source(path);
    return countsOf(source, options);
}

PictureInfo decodePictureInfo(std::span<const std::uint8_t> bytes) {
    ByteSource source(bytes);
    return infoOf(source);
}

GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes, const MemoryLimit& limit) {
    return decodePictureAsGray(bytes, withLimit(limit));
}

GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
    ByteSource source(bytes);
    return grayOf(sourceOf(source, options));
}

SourceCounts countPictureLevels(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
    ByteSource source(bytes);
    return countsOf(source, options);
}

}  // namespace greyloom

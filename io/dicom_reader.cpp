#include "io/dicom_reader.hpp"

#include <gdcmBoxRegion.h>
#include <gdcmDataSet.h>
#include <gdcmImageRegionReader.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/dicom_check.hpp"
#include "picture/gray_rule.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/read_watch.hpp"

namespace greyloom {
namespace {

// GDCM reads from a stream: this one reads the ByteSource window by window, so that a file is
// never held whole and standard input works alike. It notes any read past the end, which is how
// a cut file shows once the pixels have been read.
class SourceStream final : public std::streambuf {
  public:
    explicit SourceStream(ByteSource& source)
        : source_(source),
          buffer_(std::min<std::size_t>(source.maxView(), std::size_t{64} << 10)) {}
    bool readPastEnd() const { return pastEnd_; }
    void clearPastEnd() { pastEnd_ = false; }

  protected:
    int_type underflow() override {
        const std::uint64_t at = position();
        if (at >= source_.size()) {
            pastEnd_ = true;
            return traits_type::eof();
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), source_.size() - at));
        std::memcpy(buffer_.data(), source_.at(at, n), n);  // a read error becomes the stream's
        start_ = at;
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const auto base = dir == std::ios_base::beg   ? off_type{0}
                          : dir == std::ios_base::cur ? static_cast<off_type>(position())
                                                      : static_cast<off_type>(source_.size());
        return seekTo(base + off);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        return seekTo(static_cast<off_type>(pos));
    }

  private:
    std::uint64_t position() const { return start_ + static_cast<std::uint64_t>(gptr() - eback()); }
    pos_type seekTo(off_type to) {
        if (to < 0 || static_cast<std::uint64_t>(to) > source_.size())
            return pos_type(off_type(-1));
        const auto target = static_cast<std::uint64_t>(to);
        const auto held = static_cast<std::uint64_t>(egptr() - eback());
        if (target >= start_ && target - start_ < held) {
            setg(eback(), eback() + (target - start_), egptr());
        } else {
            start_ = target;
            setg(buffer_.data(), buffer_.data(), buffer_.data());
        }
        return pos_type(to);
    }

    ByteSource& source_;
    std::vector<char> buffer_;
    std::uint64_t start_ = 0;  // the file offset of eback()
    bool pastEnd_ = false;
};

// GDCM's warnings and errors name elements and may quote their values: they go nowhere.
void silenceGdcm() {
    static std::once_flag once;
    std::call_once(once, [] {
        static std::ostream nowhere(nullptr);
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
        gdcm::Trace::SetStream(nowhere);
    });
}

enum class Held { Eight, Sixteen, Float };
enum class Colours { Gray, InvertedGray, Rgb };

// What the header says of the picture, checked to be something we can read.
struct Layout {
    std::uint32_t columns = 0, rows = 0, frames = 1;
    unsigned samples = 1, bitsAllocated = 8, bitsStored = 8;
    bool isSigned = false, planar = false;
    Colours colours = Colours::Gray;
    double slope = 1, intercept = 0;
    Held held = Held::Eight;
    std::optional<std::pair<double, double>> window;

    std::uint64_t frameBytes() const {
        return std::uint64_t{columns} * rows * samples * (bitsAllocated / 8);
    }
};

// The first value of a decimal string attribute (backslash-separated), if it has one.
std::optional<double> firstDecimal(const gdcm::DataSet& set, gdcm::Tag tag) {
    if (!set.FindDataElement(tag)) return std::nullopt;
    const gdcm::ByteValue* value = set.GetDataElement(tag).GetByteValue();
    if (value == nullptr || value->GetPointer() == nullptr) return std::nullopt;
    std::string_view text(value->GetPointer(), std::min<std::size_t>(value->GetLength(), 64));
    text = text.substr(0, text.find('\\'));
    while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    double v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

Layout layoutOf(const gdcm::ImageRegionReader& reader) {
    const gdcm::Image& image = reader.GetImage();
    Layout l;
    const unsigned dimensions = image.GetNumberOfDimensions();
    if (dimensions != 2 && dimensions != 3)
        throw PictureError("the DICOM file holds no picture of two dimensions");
    l.columns = image.GetDimension(0);
    l.rows = image.GetDimension(1);
    l.frames = dimensions == 3 ? image.GetDimension(2) : 1;
    if (l.columns == 0 || l.rows == 0 || l.frames == 0)
        throw PictureError("the DICOM picture has no pixels");
    if (l.columns > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        l.rows > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        throw PictureError("the DICOM picture is too large to be read");

    const gdcm::PixelFormat& format = image.GetPixelFormat();
    l.samples = format.GetSamplesPerPixel();
    l.bitsAllocated = format.GetBitsAllocated();
    l.bitsStored = format.GetBitsStored();
    const unsigned highBit = format.GetHighBit();
    l.isSigned = format.GetPixelRepresentation() == 1;
    if (l.bitsAllocated != 8 && l.bitsAllocated != 16 && l.bitsAllocated != 32) {
        throw PictureError("the DICOM picture has " + std::to_string(l.bitsAllocated) +
                           " bits allocated per sample; 8, 16 or 32 are read");
    }
    if (l.bitsStored == 0 || l.bitsStored > l.bitsAllocated || highBit >= l.bitsAllocated ||
        highBit + 1 != l.bitsStored)
        throw PictureError("the DICOM picture's bits stored and high bit do not fit its samples");

    const gdcm::PhotometricInterpretation::PIType pi =
        image.GetPhotometricInterpretation().GetType();
    if (pi == gdcm::PhotometricInterpretation::MONOCHROME1) {
        l.colours = Colours::InvertedGray;
    } else if (pi == gdcm::PhotometricInterpretation::MONOCHROME2) {
        l.colours = Colours::Gray;
    } else if (pi == gdcm::PhotometricInterpretation::RGB ||
               pi == gdcm::PhotometricInterpretation::YBR_RCT ||
               pi == gdcm::PhotometricInterpretation::YBR_ICT) {
        // JPEG 2000's colour transforms are undone by its decoder: the samples come as RGB.
        l.colours = Colours::Rgb;
    } else {
        const char* name = gdcm::PhotometricInterpretation::GetPIString(pi);
        throw PictureError(std::string("the DICOM picture's colour model ") +
                           (name != nullptr ? name : "(unknown)") +
                           " is not read; MONOCHROME1, MONOCHROME2 and RGB are");
    }
    if (l.samples != (l.colours == Colours::Rgb ? 3U : 1U))
        throw PictureError("the DICOM picture's samples per pixel do not fit its colour model");
    l.planar = l.samples == 3 && image.GetPlanarConfiguration() == 1;

    l.slope = image.GetSlope();
    l.intercept = image.GetIntercept();
    if (!std::isfinite(l.slope) || !std::isfinite(l.intercept) || l.slope == 0) {
        l.slope = 1;
        l.intercept = 0;
    }
    const bool identity = l.slope == 1 && l.intercept == 0;
    l.held = !l.isSigned && identity && l.colours != Colours::InvertedGray && l.bitsAllocated <= 16
                 ? (l.bitsAllocated == 8 ? Held::Eight : Held::Sixteen)
                 : Held::Float;

    // The DICOM linear window, in the file's units: C - 0.5 -+ (W - 1) / 2.
    const gdcm::DataSet& set = reader.GetFile().GetDataSet();
    const std::optional<double> centre = firstDecimal(set, gdcm::Tag(0x0028, 0x1050));
    const std::optional<double> width = firstDecimal(set, gdcm::Tag(0x0028, 0x1051));
    if (centre && width && *width >= 1) {
        const double low = *centre - 0.5 - (*width - 1) / 2;
        const double high = *centre - 0.5 + (*width - 1) / 2;
        if (high > low) l.window = std::pair{low, high};
    }
    return l;
}

StoredFacts factsOf(const Layout& l) {
    StoredFacts f;
    f.width = static_cast<std::int32_t>(l.columns);
    f.height = static_cast<std::int32_t>(l.rows);
    f.pages = l.frames;
    f.depth = l.held == Held::Eight     ? SampleDepth::Eight
              : l.held == Held::Sixteen ? SampleDepth::Sixteen
                                        : SampleDepth::Float;
    f.fullMax = l.held == Held::Eight     ? 255
                : l.held == Held::Sixteen ? (std::uint32_t{1} << l.bitsStored) - 1
                                          : 65535;
    f.window = l.window;
    f.descending = l.colours == Colours::InvertedGray;
    return f;
}

// An open DICOM file: its header read up to the pixels, and what they are.
class DicomFile {
  public:
    explicit DicomFile(ByteSource& source) : stream_(source), input_(&stream_) {
        silenceGdcm();
        structure_ = checkDicomStructure(source);
        reader_.SetStream(input_);
        bool read = false;
        try {
            read = reader_.ReadInformation();
        } catch (const std::exception&) {
            read = false;  // GDCM's own text may quote the data set: not passed on
        }
        if (!read) throw PictureError("the DICOM file cannot be read (truncated or corrupt)");
        layout_ = layoutOf(reader_);
        const std::uint64_t frameBytes = layout_.frameBytes();
        if (!structure_.encapsulated && layout_.frames > structure_.pixelBytes / frameBytes) {
            throw PictureError("the DICOM file is truncated: its " +
                               std::to_string(layout_.frames) + " frames need more than the " +
                               byteSizeText(structure_.pixelBytes) + " of pixel data it holds");
        }
    }
    const Layout& layout() const { return layout_; }

    // Frame `frame` as GDCM decodes it: samples of bitsAllocated, little-endian, in `buffer`.
    void readFrame(std::uint32_t frame, std::vector<char>& buffer) {
        gdcm::BoxRegion box;
        box.SetDomain(0, layout_.columns - 1, 0, layout_.rows - 1, frame, frame);
        reader_.SetRegion(box);
        if (reader_.ComputeBufferLength() != layout_.frameBytes())
            throw PictureError("the DICOM picture's size does not fit its pixel data");
        buffer.resize(static_cast<std::size_t>(layout_.frameBytes()));
        stream_.clearPastEnd();
        input_.clear();
        bool read = false;
        try {
            read = reader_.ReadIntoBuffer(buffer.data(), buffer.size());
        } catch (const std::exception&) {
            read = false;
        }
        if (!read || stream_.readPastEnd()) {
            throw PictureError(
                "the DICOM pixel data cannot be read (truncated, corrupt, or in a transfer "
                "syntax GDCM does not decode: " +
                std::string(reader_.GetImage().GetTransferSyntax().GetString() != nullptr
                                ? reader_.GetImage().GetTransferSyntax().GetString()
                                : "unknown") +
                ")");
        }
    }

  private:
    SourceStream stream_;
    std::istream input_;
    gdcm::ImageRegionReader reader_;
    DicomLayout structure_;
    Layout layout_;
};

// Sample i of a frame as the file means it: masked to the bits stored (the bits above may hold
// an overlay), and sign-extended when signed.
std::int64_t sampleAt(const Layout& l, const std::uint8_t* frame, std::size_t i) {
    std::uint32_t raw = 0;
    switch (l.bitsAllocated) {
        case 8:
            raw = frame[i];
            break;
        case 16:
            raw = std::uint32_t{frame[2 * i]} | std::uint32_t{frame[2 * i + 1]} << 8u;
            break;
        default:
            raw = std::uint32_t{frame[4 * i]} | std::uint32_t{frame[4 * i + 1]} << 8u |
                  std::uint32_t{frame[4 * i + 2]} << 16u | std::uint32_t{frame[4 * i + 3]} << 24u;
            break;
    }
    const std::uint64_t mask = (std::uint64_t{1} << l.bitsStored) - 1;
    const std::uint64_t v = std::uint64_t{raw} & mask;
    if (l.isSigned && (v >> (l.bitsStored - 1)) != 0)
        return static_cast<std::int64_t>(v) - (std::int64_t{1} << l.bitsStored);
    return static_cast<std::int64_t>(v);
}

}  // namespace

StoredFacts readDicomFacts(ByteSource& source) {
    const DicomFile file(source);
    return factsOf(file.layout());
}

void decodeDicom(ByteSource& source, const ReadOptions& options, GraySink& sink) {
    DicomFile file(source);
    const Layout& l = file.layout();
    const StoredFacts facts = factsOf(l);
    if (options.page >= l.frames) {
        throw PictureError("the DICOM picture has " + std::to_string(l.frames) +
                           (l.frames == 1 ? " frame" : " frames") + "; frame " +
                           std::to_string(options.page + 1) + " was asked for");
    }
    sink.checkFits(facts, options.limit);
    // The decoded frame is held beside the picture, and a native one must lie in the file.
    const std::uint64_t frameBytes = l.frameBytes();
    if (frameBytes + sink.heldBytes(facts) > options.limit.bytes) {
        throw PictureError("decoding the DICOM picture needs " +
                           byteSizeText(frameBytes + sink.heldBytes(facts)) +
                           ", more memory than the limit of " + limitText(options.limit));
    }
    const ReadWatch watch(options);
    std::vector<char> buffer;
    file.readFrame(static_cast<std::uint32_t>(options.page), buffer);
    const auto* frame = reinterpret_cast<const std::uint8_t*>(buffer.data());

    const std::size_t width = l.columns;
    const std::size_t plane = width * l.rows;
    // Sample `c` of pixel `p` of the frame.
    const auto sample = [&](std::size_t p, std::size_t c) {
        return sampleAt(l, frame, l.samples == 1 ? p : l.planar ? c * plane + p : 3 * p + c);
    };
    std::vector<std::uint8_t> eight(l.held == Held::Eight ? width : 0);
    std::vector<std::uint16_t> sixteen(l.held == Held::Sixteen ? width : 0);
    std::vector<float> floats(l.held == Held::Float ? width : 0);
    sink.start(facts);
    for (std::size_t y = 0; y < l.rows; ++y) {
        const std::size_t row = y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = row + x;
            switch (l.held) {
                case Held::Eight:
                    eight[x] = l.samples == 1 ? static_cast<std::uint8_t>(sample(p, 0))
                                              : grayOf(static_cast<unsigned>(sample(p, 0)),
                                                       static_cast<unsigned>(sample(p, 1)),
                                                       static_cast<unsigned>(sample(p, 2)));
                    break;
                case Held::Sixteen:
                    sixteen[x] = static_cast<std::uint16_t>(
                        l.samples == 1 ? sample(p, 0)
                                       : (sample(p, 0) + sample(p, 1) + sample(p, 2)) / 3);
                    break;
                case Held::Float: {
                    // The plain mean of the colour samples, then the rescale to the file's units.
                    const double stored =
                        l.samples == 1
                            ? static_cast<double>(sample(p, 0))
                            : static_cast<double>(sample(p, 0) + sample(p, 1) + sample(p, 2)) / 3.0;
                    floats[x] = static_cast<float>(stored * l.slope + l.intercept);
                    break;
                }
            }
        }
        const auto y32 = static_cast<std::int32_t>(y);
        switch (l.held) {
            case Held::Eight:
                sink.putRow(y32, std::span<const std::uint8_t>(eight));
                break;
            case Held::Sixteen:
                sink.putRow(y32, std::span<const std::uint16_t>(sixteen));
                break;
            case Held::Float:
                sink.putRow(y32, std::span<const float>(floats));
                break;
        }
        watch.advance(width * l.samples * (l.bitsAllocated / 8));
    }
    sink.finish();
}

}  // namespace greyloom

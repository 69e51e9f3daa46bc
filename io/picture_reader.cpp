#include "io/picture_reader.hpp"

// Through Qt's plugins the picture is decoded in its own pixel layout and turned into levels row
// by row; where the plugin can decode a part of the picture (JPEG), a large picture is decoded in
// bands, so the colour form never exists in full.

#include <dlfcn.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "io/bmp_header.hpp"
#include "io/byte_source.hpp"
#include "io/gif_check.hpp"
#include "io/pnm_reader.hpp"
#include "io/qt_rows.hpp"
#include "picture/display_name.hpp"
#include "picture/read_watch.hpp"

namespace greyloom {
namespace {

// Pictures whose colour form would pass this are decoded in bands of at most kBandBytes.
constexpr std::uint64_t kWholeDecodeBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kBandBytes = std::uint64_t{32} << 20;

std::string str(std::uint64_t v) { return std::to_string(v); }

// Qt's plugins report faults as log messages (libjpeg's "Premature end of JPEG file", for one)
// while still handing out an image. A decode on this thread collects them instead of printing.
thread_local std::vector<std::string>* tMessages = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

void collectMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (tMessages != nullptr && type != QtDebugMsg) {
        tMessages->push_back(text.toStdString());
        return;
    }
    if (gPreviousHandler != nullptr) gPreviousHandler(type, context, text);
}

// libtiff writes its messages to stderr itself, past Qt's log: its errors go to the collector like
// the other plugins' messages, its warnings (unknown tags and the like) nowhere.
using TiffHandler = void (*)(const char* module, const char* format, va_list args);
using SetTiffHandler = TiffHandler (*)(TiffHandler);

void collectTiffError(const char* module, const char* format, va_list args) {
    if (tMessages == nullptr) return;
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    // Qt opens every TIFF under the name "foo", which libtiff puts in front of its messages.
    std::string_view text(buffer);
    if (text.starts_with("foo: ")) text.remove_prefix(5);
    const bool named = module != nullptr && *module != '\0' && std::string_view(module) != "foo";
    tMessages->push_back(named ? std::string(module) + ": " + std::string(text)
                               : std::string(text));
}

void ignoreTiffWarning(const char*, const char*, va_list) {}

// The TIFF plugin loads libtiff when it is first needed; loading it here first (it stays loaded,
// and the plugin then shares it) lets the handlers be set before any TIFF is read.
void routeTiffMessages() {
    void* libtiff = dlopen("libtiff.so.6", RTLD_NOW | RTLD_LOCAL);
    if (libtiff == nullptr) return;  // no TIFF support here, so nothing to route
    auto setError = reinterpret_cast<SetTiffHandler>(dlsym(libtiff, "TIFFSetErrorHandler"));
    auto setWarning = reinterpret_cast<SetTiffHandler>(dlsym(libtiff, "TIFFSetWarningHandler"));
    if (setError != nullptr) setError(collectTiffError);
    if (setWarning != nullptr) setWarning(ignoreTiffWarning);
}

class MessageCollector {
  public:
    MessageCollector() {
        static std::once_flag installed;
        std::call_once(installed, [] {
            gPreviousHandler = qInstallMessageHandler(collectMessage);
            routeTiffMessages();
        });
        outer_ = tMessages;
        tMessages = &messages_;
    }
    ~MessageCollector() { tMessages = outer_; }
    MessageCollector(const MessageCollector&) = delete;
    MessageCollector& operator=(const MessageCollector&) = delete;
    const std::vector<std::string>& messages() const { return messages_; }

  private:
    std::vector<std::string> messages_;
    std::vector<std::string>* outer_ = nullptr;
};

// A message that says pixels are missing or wrong. Bytes skipped between segments are not that.
bool saysDataFault(const std::string& message) {
    const std::string m = asciiLower(message);
    if (m.find("extraneous bytes") != std::string::npos) return false;
    return m.find("premature end") != std::string::npos || m.find("corrupt") != std::string::npos ||
           m.find("truncated") != std::string::npos ||
           m.find("unexpected end") != std::string::npos;
}

std::string joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) {
        if (!text.empty()) text += "; ";
        text += m;
    }
    return text;
}

// Where the bytes come from: a file, or memory that outlives the reader.
class Input {
  public:
    explicit Input(const std::filesystem::path& path)
        : fileName_(QFile::decodeName(path.c_str())), shownName_(displayName(path)) {}
    explicit Input(std::span<const std::uint8_t> bytes)
        : bytes_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<qsizetype>(bytes.size()))) {}

    // A fresh device at the start of the bytes, for a reader of its own.
    std::unique_ptr<QIODevice> open() const {
        std::unique_ptr<QIODevice> device;
        if (fileName_.isEmpty()) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(bytes_);
            device = std::move(buffer);
        } else {
            device = std::make_unique<QFile>(fileName_);
        }
        if (!device->open(QIODevice::ReadOnly)) {
            throw PictureError("cannot open " + shownName_ + ": " +
                               device->errorString().toStdString());
        }
        return device;
    }

  private:
    QString fileName_;
    std::string shownName_;  // for messages: quoted if it holds control characters
    QByteArray bytes_;
};

std::string orientationName(QImageIOHandler::Transformations t) {
    switch (static_cast<int>(t)) {
        case QImageIOHandler::TransformationNone:
            return "none";
        case QImageIOHandler::TransformationMirror:
            return "mirrored";
        case QImageIOHandler::TransformationFlip:
            return "flipped";
        case QImageIOHandler::TransformationRotate180:
            return "rotated 180";
        case QImageIOHandler::TransformationRotate90:
            return "rotated 90";
        case QImageIOHandler::TransformationMirrorAndRotate90:
            return "mirrored, rotated 90";
        case QImageIOHandler::TransformationFlipAndRotate90:
            return "flipped, rotated 90";
        case QImageIOHandler::TransformationRotate270:
            return "rotated 270";
        default:
            return "unknown";
    }
}

// A reader of the format's plugin, its header read and checked.
struct Header {
    QSize stored;
    QImageIOHandler::Transformations transform;
    bool bands = false;
};

void prepare(QImageReader& reader) {
    reader.setAutoTransform(false);  // applied while the levels are stored, not on colour
    reader.setDecideFormatFromContent(false);
}

// With a limit, also refuses a picture whose gray levels would not fit; without one (the facts
// only), no size is too big to be told.
Header readHeader(QImageReader& reader, const FormatFacts& facts, const MemoryLimit* limit) {
    Header h;
    const MessageCollector collector;
    if (!reader.canRead()) {
        throw PictureError("not a readable " + std::string(facts.name) +
                           " picture: " + reader.errorString().toStdString());
    }
    h.stored = reader.size();
    if (!h.stored.isValid() || h.stored.isEmpty()) {
        const std::string why = collector.messages().empty() ? reader.errorString().toStdString()
                                                             : joined(collector.messages());
        throw PictureError("the " + std::string(facts.name) +
                           " header gives no picture size: " + why);
    }
    h.transform = reader.transformation();
    const auto width = static_cast<std::uint64_t>(h.stored.width());
    const auto height = static_cast<std::uint64_t>(h.stored.height());
    const bool rotates = h.transform.testFlag(QImageIOHandler::TransformationRotate90);
    if (limit != nullptr) {
        const std::uint64_t upright = rotates ? height : width;
        const std::uint64_t grayBytes = grayPictureBytes(upright, rotates ? width : height);
        if (grayBytes > bmp::kMaxGrayBytes) {
            throw PictureError("the picture is too big to hold: " + str(width) + " x " +
                               str(height) + " pixels need " + str(grayBytes) +
                               " bytes, more than the limit of " + str(bmp::kMaxGrayBytes));
        }
        checkPictureFits(upright, rotates ? width : height, *limit);
    }
    h.bands =
        reader.supportsOption(QImageIOHandler::ClipRect) && width * height * 4 > kWholeDecodeBytes;
    return h;
}

// Decodes `clip` (all of the picture when empty) and checks that all of it came.
QImage decode(QImageReader& reader, const FormatFacts& facts, QSize expected, const QRect& clip,
              const MemoryLimit& limit) {
    const MessageCollector collector;
    if (!clip.isEmpty()) reader.setClipRect(clip);
    QImage image = reader.read();
    const std::string name(facts.name);
    if (image.isNull()) {
        // The decoder's colour form can pass the limit where the gray picture fits; Qt's own
        // words for it name neither the limit's size nor how to change it.
        for (const std::string& m : collector.messages()) {
            if (m.find("allocation limit") == std::string::npos) continue;
            throw PictureError("decoding the " + name +
                               " picture needs more memory than the limit of " + limitText(limit));
        }
        std::string why = reader.errorString().toStdString();
        if (!collector.messages().empty()) why += " (" + joined(collector.messages()) + ")";
        throw PictureError("the " + name + " picture cannot be decoded: " + why);
    }
    for (const std::string& m : collector.messages()) {
        if (saysDataFault(m)) {
            throw PictureError("the " + name + " picture is truncated or corrupt: " + m);
        }
    }
    if (image.size() != expected) {
        throw PictureError("the " + name + " decoder gave " + std::to_string(image.width()) +
                           " x " + std::to_string(image.height()) + " pixels where " +
                           std::to_string(expected.width()) + " x " +
                           std::to_string(expected.height()) + " were announced");
    }
    return image;
}

void storeRows(const QImage& image, int firstRow, const Placement& placement,
               std::vector<std::uint8_t>& levels, GrayPicture& picture) {
    const GrayRows rows(image);
    for (int y = 0; y < image.height(); ++y) {
        rows.convert(y, levels);
        placement.place(levels, firstRow + y, picture);
    }
}

GrayPicture decodeThroughQt(const Input& input, const FormatFacts& facts,
                            const ReadOptions& options) {
    const MemoryLimit& limit = options.limit;
    const ReadWatch watch(options);
    watch.advance(0);
    QImageReader::setAllocationLimit(decoderAllocationLimitMiB(limit));
    const QByteArray key(facts.qtFormat.data(), static_cast<qsizetype>(facts.qtFormat.size()));
    const std::unique_ptr<QIODevice> device = input.open();
    QImageReader reader(device.get(), key);
    prepare(reader);
    const Header h = readHeader(reader, facts, &limit);
    const Placement placement(h.transform, h.stored.width(), h.stored.height());
    // Each band is read by a fresh reader: a plugin decodes once per reader.
    const auto rowBytes = static_cast<std::uint64_t>(h.stored.width()) * 4;
    const int bandRows = h.bands
                             ? static_cast<int>(std::max<std::uint64_t>(1, kBandBytes / rowBytes))
                             : h.stored.height();
    const QRect first(0, 0, h.stored.width(), std::min(bandRows, h.stored.height()));
    // The gray picture is made once the first pixels have come out of the decoder: a few bytes
    // that claim a huge size would otherwise take its memory before they are found short.
    const QImage firstImage = decode(reader, facts, first.size(), h.bands ? first : QRect{}, limit);
    GrayPicture picture = allocateGrayPicture(placement.width(), placement.height());
    watch.setTotal(picture.levels.size());
    const std::uint64_t bytesPerStoredRow =
        picture.levels.size() / static_cast<std::uint64_t>(h.stored.height());
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(h.stored.width()));
    storeRows(firstImage, 0, placement, levels, picture);
    watch.advance(bytesPerStoredRow * static_cast<std::uint64_t>(first.height()));
    for (int top = first.height(); top < h.stored.height(); top += bandRows) {
        const int rows = std::min(bandRows, h.stored.height() - top);
        const QRect clip(0, top, h.stored.width(), rows);
        const std::unique_ptr<QIODevice> again = input.open();
        QImageReader band(again.get(), key);
        prepare(band);
        storeRows(decode(band, facts, clip.size(), clip, limit), top, placement, levels, picture);
        watch.advance(bytesPerStoredRow * static_cast<std::uint64_t>(rows));
    }
    watch.finish();
    return picture;
}

PictureInfo infoThroughQt(const Input& input, const FormatFacts& facts) {
    const QByteArray key(facts.qtFormat.data(), static_cast<qsizetype>(facts.qtFormat.size()));
    const std::unique_ptr<QIODevice> device = input.open();
    QImageReader reader(device.get(), key);
    prepare(reader);
    const Header h = readHeader(reader, facts, nullptr);
    const Placement placement(h.transform, h.stored.width(), h.stored.height());
    PictureInfo info;
    info.format = facts.format;
    info.width = placement.width();
    info.height = placement.height();
    info.orientation = orientationName(h.transform);
    return info;
}

PictureFormat formatOf(ByteSource& source) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kSniffBytes));
    if (n > 0) {
        if (const auto format = sniffFormat({source.at(0, n), n})) return *format;
    }
    throw PictureError(
        "not a picture format Greyloom opens (BMP, PNG, JPEG, TIFF, GIF, WebP, PBM, PGM, PPM)");
}

// The formats Qt reads, with the checks and the decoding its plugins leave to us.
GrayPicture decodeOther(ByteSource& source, const Input& input, PictureFormat format,
                        const ReadOptions& options) {
    if (format == PictureFormat::Gif) checkGifFirstFrameComplete(source);
    if (format == PictureFormat::Pnm) {
        if (auto own = decodePnm(source, options.limit)) return std::move(*own);
    }
    return decodeThroughQt(input, factsOf(format), options);
}

PictureInfo otherInfo(ByteSource& source, const Input& input, PictureFormat format) {
    if (format == PictureFormat::Pnm) {
        if (const auto header = readPnmHeader(source)) {
            PictureInfo info;
            info.format = format;
            info.width = static_cast<std::int32_t>(header->width);
            info.height = static_cast<std::int32_t>(header->height);
            info.orientation = orientationName(QImageIOHandler::TransformationNone);
            return info;
        }
    }
    return infoThroughQt(input, factsOf(format));
}

PictureInfo bmpInfo(const BmpInfo& bmp) {
    PictureInfo info;
    info.format = PictureFormat::Bmp;
    info.width = bmp.width;
    info.height = bmp.height;
    info.bmp = bmp;
    return info;
}

}  // namespace

int decoderAllocationLimitMiB(const MemoryLimit& limit) {
    return static_cast<int>(std::clamp<std::uint64_t>(limit.bytes >> 20, 1, 1u << 30));
}

PictureInfo readPictureInfo(const std::filesystem::path& path) {
    ByteSource source(path);  // names the file when it cannot be opened
    const PictureFormat format = formatOf(source);
    if (format == PictureFormat::Bmp) return bmpInfo(readBmpInfo(source));
    return otherInfo(source, Input(path), format);
}

GrayPicture readPictureAsGray(const std::filesystem::path& path, const MemoryLimit& limit) {
    ReadOptions options;
    options.limit = limit;
    return readPictureAsGray(path, options);
}

GrayPicture readPictureAsGray(const std::filesystem::path& path, const ReadOptions& options) {
    ByteSource source(path);
    const PictureFormat format = formatOf(source);
    if (format == PictureFormat::Bmp) return readBmpAsGray(source, options);
    return decodeOther(source, Input(path), format, options);
}

PictureInfo decodePictureInfo(std::span<const std::uint8_t> bytes) {
    ByteSource source(bytes);
    const PictureFormat format = formatOf(source);
    if (format == PictureFormat::Bmp) return bmpInfo(decodeBmpInfo(bytes));
    return otherInfo(source, Input(bytes), format);
}

GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes, const MemoryLimit& limit) {
    ReadOptions options;
    options.limit = limit;
    return decodePictureAsGray(bytes, options);
}

GrayPicture decodePictureAsGray(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
    ByteSource source(bytes);
    const PictureFormat format = formatOf(source);
    if (format == PictureFormat::Bmp) return decodeBmpAsGray(bytes, options);
    return decodeOther(source, Input(bytes), format, options);
}

}  // namespace greyloom

// The BMP reader: headers (bmp_header), the palette and row conversion (bmp_pixels) and the RLE
// decoder (bmp_rle), driven in one pass from the file's bytes to the gray picture; large
// uncompressed pictures in bands of rows on several threads. The file is read through fixed
// windows (byte_source), one per band; the only large allocation is the gray picture itself,
// made after the headers have been checked against the file's size.
//
// Choices where the format leaves room:
// - A palette index past the palette stored in the file reads as black (gray 0): Windows gives
//   such a picture a zero-filled 256-entry colour table.
// - Pixels an RLE stream never sets take the gray of palette entry 0: Windows decodes RLE into a
//   zero-filled index buffer. Both follow from the one rule "decode into Windows' zero-filled
//   buffers"; see bmp_rle.hpp for the limits on the stream and bmp_header.hpp for the size caps.
// - Alpha, colour profiles, densities and the file- and image-size fields are ignored.

#include "io/bmp/bmp_reader.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/bmp/bmp_header.hpp"
#include "io/bmp/bmp_pixels.hpp"
#include "io/bmp/bmp_rle.hpp"
#include "io/files/byte_source.hpp"
#include "picture/parallel.hpp"
#include "picture/picture_levels.hpp"
#include "picture/read_watch.hpp"

namespace greyloom {

namespace {

// Every band reads through its own window, so that peak memory stays the picture plus at most
// this many windows.
constexpr std::size_t kMaxBands = 64;
// Progress is told, and a cancel looked for, after about this many bytes of a band.
constexpr std::uint64_t kReportBytes = std::uint64_t{1} << 20;
// The window of each thread that decodes or counts a band of its own: small, so that a thread's
// reads stay in its core's cache beside the rows it makes and a fresh process has few new pages
// to touch (on 15 cores a 24 MP BMP to a BMP takes 0.60 x ideal.c against 0.63 x with the file
// window's 256 KiB, and histogram on 100 MP 10 ms against 11).
constexpr std::size_t kThreadWindowBytes = std::size_t{64} << 10;

// Converts the stored rows [begin, end), counted in file order, through `source`; stored row i
// goes to rowFor(i).
template <typename RowFor>
void decodeBand(ByteSource& source, const bmp::Plan& plan, const bmp::RowConverter& converter,
                RowFor&& rowFor, std::size_t begin, std::size_t end, const ReadWatch& watch) {
    const auto width = static_cast<std::size_t>(plan.width);
    // Rows longer than the source's window are converted in pieces.
    const std::size_t piece = std::max<std::size_t>(
        8, converter.piecePixels(
               static_cast<std::size_t>(std::min<std::uint64_t>(source.maxView(), plan.rowBytes))));
    std::uint64_t unreported = 0;
    for (std::size_t i = begin; i < end; ++i) {
        std::uint8_t* dst = rowFor(i);
        const std::uint64_t rowStart = plan.pixelOffset + i * plan.rowBytes;
        for (std::size_t x = 0; x < width;) {
            const std::size_t n = std::min(piece, width - x);
            const std::uint8_t* src =
                source.at(rowStart + converter.bytesFor(x), converter.bytesFor(n));
            converter.convert(src, dst + x, n);
            x += n;
        }
        unreported += plan.rowBytes;
        if (unreported >= kReportBytes || i + 1 == end) {
            watch.advance(unreported);
            unreported = 0;
        }
    }
}

// Rows are independent here: large pictures are decoded in bands of rows on several threads,
// each through a window of its own; the first band uses `source` itself, so one band is exactly
// the single-threaded decoding.
void decodeRows(ByteSource& source, const bmp::Plan& plan, const bmp::PaletteGray& palette,
                GrayPicture& picture, const ReadOptions& options, const ReadWatch& watch) {
    const bmp::RowConverter converter(plan, palette);
    const auto rows = static_cast<std::size_t>(plan.height);
    const auto width = static_cast<std::uint64_t>(plan.width);
    std::size_t minRows = rows;  // one band
    if (width * rows >= options.parallelPixels) {
        const std::uint64_t bandPixels = std::max<std::uint64_t>(options.parallelPixels / 4, 1);
        minRows = static_cast<std::size_t>((bandPixels + width - 1) / width);
        minRows = std::max(minRows, (rows + kMaxBands - 1) / kMaxBands);
    }
    const auto rowFor = [&](std::size_t i) {
        const auto stored = static_cast<std::int32_t>(i);
        return picture.row(plan.topDown ? stored : plan.height - 1 - stored);
    };
    parallelFor(rows, minRows, [&](std::size_t begin, std::size_t end, std::size_t band) {
        if (band == 0) {
            decodeBand(source, plan, converter, rowFor, begin, end, watch);
            return;
        }
        ByteSource window(source, ByteSource::Sibling{}, kThreadWindowBytes);
        decodeBand(window, plan, converter, rowFor, begin, end, watch);
    });
}

// The counts of an uncompressed picture's levels without the picture: each band converts a few
// rows at a time into a small buffer of its own and counts them.
Histogram countRows(ByteSource& source, const bmp::Plan& plan, const bmp::PaletteGray& palette,
                    const ReadWatch& watch) {
    const bmp::RowConverter converter(plan, palette);
    const auto rows = static_cast<std::size_t>(plan.height);
    const auto width = static_cast<std::size_t>(plan.width);
    // About 256 KiB of levels at a time.
    const std::size_t chunk = std::max<std::size_t>(1, (std::size_t{256} << 10) / width);
    const std::size_t minRows = std::max<std::size_t>(chunk, (rows + kMaxBands - 1) / kMaxBands);
    std::vector<Histogram> partial(pieceCount(rows, minRows));
    runPieces(rows, partial.size(), [&](std::size_t begin, std::size_t end, std::size_t band) {
        std::optional<ByteSource> own;
        if (band != 0) own.emplace(source, ByteSource::Sibling{}, kThreadWindowBytes);
        ByteSource& from = band == 0 ? source : *own;
        Histogram sum{};
        if (plan.form == bmp::PixelForm::Indexed && plan.bitsPerPixel == 8) {
            // 8-bit indices are counted where they lie, without a gray copy of each row, and
            // their counts go through the palette's grays once at the end.
            const std::size_t fit =
                std::max<std::size_t>(1, static_cast<std::size_t>(from.maxView() / plan.rowBytes));
            for (std::size_t first = begin; first < end; first += fit) {
                const std::size_t count = std::min(end - first, fit);
                const std::uint64_t at = plan.pixelOffset + first * plan.rowBytes;
                const std::size_t bytes =
                    static_cast<std::size_t>((count - 1) * plan.rowBytes) + width;
                if (bytes > from.maxView()) {  // a row wider than the window: a piece at a time
                    for (std::size_t x = 0; x < width; x += from.maxView()) {
                        const std::size_t n = std::min(from.maxView(), width - x);
                        const Histogram h = countLevels({from.at(at + x, n), n}, n, 1, n);
                        for (std::size_t v = 0; v < 256; ++v) sum[v] += h[v];
                    }
                } else {
                    const Histogram h = countLevels({from.at(at, bytes), bytes}, width, count,
                                                    static_cast<std::size_t>(plan.rowBytes));
                    for (std::size_t v = 0; v < 256; ++v) sum[v] += h[v];
                }
                watch.advance(count * plan.rowBytes);
            }
            Histogram gray{};
            for (std::size_t v = 0; v < 256; ++v) gray[palette[v]] += sum[v];
            partial[band] = gray;
            return;
        }
        std::vector<std::uint8_t> buffer(chunk * width);
        for (std::size_t first = begin; first < end; first += chunk) {
            const std::size_t last = std::min(end, first + chunk);
            decodeBand(
                from, plan, converter,
                [&](std::size_t i) { return buffer.data() + (i - first) * width; }, first, last,
                watch);
            const Histogram h = countLevels(buffer, width, last - first, width);
            for (std::size_t v = 0; v < 256; ++v) sum[v] += h[v];
        }
        partial[band] = sum;
    });
    Histogram total{};
    for (const Histogram& h : partial) {
        for (std::size_t v = 0; v < 256; ++v) total[v] += h[v];
    }
    return total;
}

GrayPicture decode(ByteSource& source, const ReadOptions& options) {
    const bmp::Header header = bmp::readHeader(source);
    const bmp::Plan plan = bmp::planDecoding(header);
    checkPictureFits(static_cast<std::uint64_t>(plan.width),
                     static_cast<std::uint64_t>(plan.height), options.limit);
    const ReadWatch watch(options);
    const bool rle = plan.form == bmp::PixelForm::Rle8 || plan.form == bmp::PixelForm::Rle4;
    watch.setTotal(rle ? plan.streamBytes
                       : plan.rowBytes * static_cast<std::uint64_t>(plan.height));
    bmp::PaletteGray palette{};
    if (plan.paletteEntries != 0) palette = bmp::readPaletteGray(source, plan);
    GrayPicture picture = allocateGrayPicture(plan.width, plan.height);
    if (rle) {
        bmp::decodeRle(source, plan, palette, picture, watch);
    } else {
        decodeRows(source, plan, palette, picture, options, watch);
    }
    watch.finish();
    return picture;
}

ReadOptions withLimit(const MemoryLimit& limit) {
    ReadOptions options;
    options.limit = limit;
    return options;
}

}  // namespace

struct BmpBandReader::Impl {
    ByteSource& source;
    const ReadOptions& options;
    bmp::Plan plan;
    bmp::PaletteGray palette{};
    std::optional<bmp::RowConverter> converter;
    ReadWatch watch;
    // The windows of a band's pieces, kept from one band of rows to the next.
    std::vector<std::unique_ptr<ByteSource>> windows;

    // The pieces a band of `rows` rows is decoded in.
    std::size_t piecesFor(std::size_t rows) const;
    // Made on this thread, with their buffers (see ByteSource's Sibling), not by the threads.
    void makeWindows(std::size_t pieces);
};

std::optional<BmpBandReader> BmpBandReader::open(ByteSource& source, const ReadOptions& options) {
    const bmp::Header header = bmp::readHeader(source);
    const bmp::Plan plan = bmp::planDecoding(header);
    if (plan.form == bmp::PixelForm::Rle8 || plan.form == bmp::PixelForm::Rle4) return std::nullopt;
    // The picture is never held: the caller's bands are what must fit the limit.
    auto impl = std::make_unique<Impl>(Impl{source, options, plan, {}, {}, ReadWatch(options), {}});
    impl->watch.setTotal(plan.rowBytes * static_cast<std::uint64_t>(plan.height));
    if (plan.paletteEntries != 0) impl->palette = bmp::readPaletteGray(source, plan);
    impl->converter.emplace(plan, impl->palette);
    BmpBandReader reader;
    reader.impl_ = std::move(impl);
    return reader;
}

BmpBandReader::BmpBandReader() = default;
BmpBandReader::BmpBandReader(BmpBandReader&&) noexcept = default;
BmpBandReader& BmpBandReader::operator=(BmpBandReader&&) noexcept = default;
BmpBandReader::~BmpBandReader() = default;

std::int32_t BmpBandReader::width() const { return impl_->plan.width; }
std::int32_t BmpBandReader::height() const { return impl_->plan.height; }
bool BmpBandReader::topDown() const { return impl_->plan.topDown; }

std::size_t BmpBandReader::Impl::piecesFor(std::size_t rows) const {
    const auto width = static_cast<std::uint64_t>(plan.width);
    const std::uint64_t bandPixels = std::max<std::uint64_t>(options.parallelPixels / 4, 1);
    const auto minRows = static_cast<std::size_t>((bandPixels + width - 1) / width);
    return pieceCount(rows, minRows);
}

void BmpBandReader::Impl::makeWindows(std::size_t pieces) {
    while (windows.size() < pieces)
        windows.push_back(
            std::make_unique<ByteSource>(source, ByteSource::Sibling{}, kThreadWindowBytes));
}

void BmpBandReader::prepare(std::size_t rows) {
    const std::size_t pieces = impl_->piecesFor(rows);
    if (pieces > 1) impl_->makeWindows(pieces);
    prepareWorkers(pieces);
}

void BmpBandReader::decode(std::size_t begin, std::size_t end, std::uint8_t* out,
                           std::size_t stride) {
    Impl& d = *impl_;
    const auto rowFor = [&](std::size_t i) { return out + (i - begin) * stride; };
    const std::size_t pieces = d.piecesFor(end - begin);
    // A lone piece reads through the file's own window.
    if (pieces > 1) d.makeWindows(pieces);
    runPieces(end - begin, pieces, [&](std::size_t b, std::size_t e, std::size_t band) {
        ByteSource& window = pieces == 1 ? d.source : *d.windows[band];
        decodeBand(window, d.plan, *d.converter, rowFor, begin + b, begin + e, d.watch);
    });
}

void BmpBandReader::finish() { impl_->watch.finish(); }

Histogram countBmpLevels(ByteSource& source, const ReadOptions& options) {
    const bmp::Header header = bmp::readHeader(source);
    const bmp::Plan plan = bmp::planDecoding(header);
    const bool rle = plan.form == bmp::PixelForm::Rle8 || plan.form == bmp::PixelForm::Rle4;
    // An RLE stream can skip about: it is decoded into a picture, within the limit.
    if (rle) {
        return countLevels(decode(source, options));
    }
    const ReadWatch watch(options);
    watch.setTotal(plan.rowBytes * static_cast<std::uint64_t>(plan.height));
    bmp::PaletteGray palette{};
    if (plan.paletteEntries != 0) palette = bmp::readPaletteGray(source, plan);
    const Histogram counts = countRows(source, plan, palette, watch);
    watch.finish();
    return counts;
}

BmpInfo readBmpInfo(const std::filesystem::path& path) {
    ByteSource source(path);
    return readBmpInfo(source);
}

BmpInfo readBmpInfo(ByteSource& source) { return bmp::readHeader(source).info; }

GrayPicture readBmpAsGray(ByteSource& source, const ReadOptions& options) {
    return decode(source, options);
}

GrayPicture readBmpAsGray(const std::filesystem::path& path, const MemoryLimit& limit) {
    return readBmpAsGray(path, withLimit(limit));
}

GrayPicture readBmpAsGray(const std::filesystem::path& path, const ReadOptions& options) {
    ByteSource source(path);
    return decode(source, options);
}

BmpInfo decodeBmpInfo(std::span<const std::uint8_t> bytes) {
    ByteSource source(bytes);
    return bmp::readHeader(source).info;
}

GrayPicture decodeBmpAsGray(std::span<const std::uint8_t> bytes, const MemoryLimit& limit) {
    return decodeBmpAsGray(bytes, withLimit(limit));
}

GrayPicture decodeBmpAsGray(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
    ByteSource source(bytes);
    return decode(source, options);
}

}  // namespace greyloom

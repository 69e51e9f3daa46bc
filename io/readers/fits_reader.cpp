#include "io/readers/fits_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/codecs/fits_codec.hpp"
#include "io/files/decode_helper.hpp"
#include "picture/display_name.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/read_watch.hpp"

namespace greyloom {
namespace {

constexpr std::uint64_t kBlock = 2880, kCard = 80;
constexpr int kMostAxes = 9;

// The value of a header card as a whole number, if it is one.
std::optional<std::int64_t> integerOf(std::string_view card) {
    if (card.size() < 10 || card.substr(8, 2) != "= ") return std::nullopt;
    std::string_view v = card.substr(10);
    v = v.substr(0, v.find('/'));
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (error != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
               ? std::numeric_limits<std::uint64_t>::max()
               : a * b;
}

// Our own walk of the header cards of every HDU, before cfitsio sees the file: an image (or a
// tile-compressed one) of more axes than are read is refused here, since cfitsio crashes on
// some such headers. The walk ends at the file's end or where the data run past it.
void scanHeaders(ByteSource& source) {
    const std::uint64_t size = source.size();
    std::uint64_t at = 0;
    for (int hdu = 0; hdu < 1000 && size - at >= kBlock; ++hdu) {
        std::int64_t bitpix = 0, naxis = 0, pcount = 0, gcount = 1, znaxis = 0;
        std::uint64_t product = 1;
        bool image = hdu == 0, compressed = false, ended = false;
        while (!ended && size - at >= kCard) {
            const std::string_view card(reinterpret_cast<const char*>(source.at(at, kCard)), kCard);
            at += kCard;
            const std::string_view key = card.substr(0, 8);
            if (key == "END     ") {
                ended = true;
            } else if (key == "XTENSION") {
                image = card.find("'IMAGE") != std::string_view::npos;
            } else if (key == "ZIMAGE  ") {
                compressed = card.find('T', 10) != std::string_view::npos;
            } else if (key == "BITPIX  ") {
                bitpix = integerOf(card).value_or(0);
            } else if (key == "NAXIS   ") {
                naxis = integerOf(card).value_or(0);
            } else if (key == "ZNAXIS  ") {
                znaxis = integerOf(card).value_or(0);
            } else if (key == "PCOUNT  ") {
                pcount = integerOf(card).value_or(0);
            } else if (key == "GCOUNT  ") {
                gcount = integerOf(card).value_or(1);
            } else if (key.starts_with("NAXIS") && key != "NAXIS   ") {
                product = times(product, static_cast<std::uint64_t>(std::max<std::int64_t>(
                                             integerOf(card).value_or(0), 0)));
            }
        }
        const std::int64_t axes = std::max(image ? naxis : 0, compressed ? znaxis : 0);
        if (axes > kMostAxes) {
            throw PictureError("the FITS image has " + std::to_string(axes) + " axes; at most " +
                                   std::to_string(kMostAxes) + " are read",
                               ErrorKind::Unsupported);
        }
        if (!ended) return;
        at = (at + kBlock - 1) / kBlock * kBlock;
        if (naxis == 0) product = 0;
        const std::uint64_t data =
            times(times(static_cast<std::uint64_t>(std::abs(bitpix) / 8),
                        static_cast<std::uint64_t>(std::max<std::int64_t>(gcount, 0))),
                  product + static_cast<std::uint64_t>(std::max<std::int64_t>(pcount, 0)));
        if (data > size - at) return;
        at += (data + kBlock - 1) / kBlock * kBlock;
    }
}

// What the helper says of the image.
FitsImageFacts factsFrom(const std::string& line) {
    const std::optional<FitsImageFacts> f = factsOfLine(line);
    if (!f) throw PictureError("the FITS decoder gave no facts of the image");
    return *f;
}

[[noreturn]] void refusedBy(const HelperResult& r) {
    if (r.timedOut) throw PictureError("the FITS file takes too long to decode: corrupt");
    if (!r.text.empty()) {
        const Refusal refusal = refusalOf(r.text);
        throw PictureError(fileText(refusal.why, 300), refusal.kind);
    }
    throw PictureError(
        "the FITS file cannot be decoded: corrupt, or it needs more memory than the limit");
}

StoredFacts factsOf(const FitsImageFacts& image) {
    StoredFacts facts;
    facts.width = image.width;
    facts.height = image.height;
    facts.orientation.flip = true;  // the first row is the bottom one
    facts.depth = image.held == FitsHeld::Eight     ? SampleDepth::Eight
                  : image.held == FitsHeld::Sixteen ? SampleDepth::Sixteen
                                                    : SampleDepth::Float;
    facts.fullMax = image.held == FitsHeld::Eight ? 255 : 65535;
    facts.pages = image.pages;
    facts.autoRange = true;  // astronomers look at the 0.35 %..99.65 % points first
    return facts;
}

}  // namespace

StoredFacts readFitsFacts(ByteSource& source) {
    scanHeaders(source);
    HelperJob job;
    job.args = {"fits-facts"};
    // The headers alone: cfitsio needs little beside them.
    job.memoryCap = std::min<std::uint64_t>(defaultMemoryLimit().bytes, std::uint64_t{256} << 20);
    const HelperResult r = runHelper(source, job, nullptr, ReadWatch());
    if (!r.ok) refusedBy(r);
    return factsOf(factsFrom(r.text));
}

void decodeFits(ByteSource& source, const ReadOptions& options, GraySink& sink) {
    const ReadWatch watch(options);
    scanHeaders(source);
    // One run of the helper: it sends the image's facts, then the page's rows as it reads them,
    // so that the page is held on neither side. A sink that takes rows in order gets the top
    // row first (FITS stores the bottom row first), the picture the same.
    HelperJob job;
    job.args = {"fits", std::to_string(options.page), options.rowsInOrder ? "1" : "0"};
    job.memoryCap = options.limit.bytes;
    // A picture decodes in proportion to its file (a compressed one to a few times it).
    job.timeLimit = helperTimeFor(std::max<std::uint64_t>(4 * source.size(), 64 << 20));
    HelperRun run(source, job, nullptr, true);
    // The facts' line, at most a few dozen characters.
    std::string line;
    for (char c = 0;
         line.size() < 128 && run.read(reinterpret_cast<std::uint8_t*>(&c), 1, watch) && c != '\n';)
        line += c;
    if (line.empty() || line.size() == 128) refusedBy(run.finish(watch));
    const FitsImageFacts image = factsFrom(line);
    StoredFacts facts = factsOf(image);
    if (options.page >= image.pages) {
        throw PictureError("the FITS image has " + std::to_string(image.pages) +
                               (image.pages == 1 ? " page" : " pages") + "; page " +
                               std::to_string(options.page + 1) + " was asked for",
                           ErrorKind::Unsupported);
    }
    sink.checkFits(facts, options.limit);
    const auto width = static_cast<std::size_t>(image.width);
    const std::size_t sample = fitsSampleBytes(image.held);
    // Rows come in bands of about a megabyte, held beside what the sink holds.
    const std::size_t bandRows =
        std::max<std::size_t>(1, (std::size_t{1} << 20) / (width * sample));
    const std::uint64_t bandBytes =
        std::uint64_t{width} * sample *
        std::min<std::uint64_t>(bandRows, static_cast<std::uint64_t>(image.height));
    const std::uint64_t needed = bandBytes + sink.heldBytes(facts);
    if (needed > options.limit.bytes) {
        throw PictureError("decoding the FITS picture needs " + byteSizeText(needed) +
                               ", more memory than the limit of " + limitText(options.limit),
                           ErrorKind::TooLarge);
    }
    if (options.rowsInOrder) facts.orientation.flip = false;
    sink.start(facts);
    std::vector<std::uint8_t> band(static_cast<std::size_t>(bandBytes));
    for (std::int32_t y = 0; y < image.height;) {
        const auto rows = static_cast<std::int32_t>(
            std::min(bandRows, static_cast<std::size_t>(image.height - y)));
        if (!run.read(band.data(), static_cast<std::size_t>(rows) * width * sample, watch)) {
            const HelperResult r = run.finish(watch);
            if (!r.ok) refusedBy(r);
            throw PictureError("the FITS decoder ended before the picture's last row");
        }
        for (std::int32_t k = 0; k < rows; ++k, ++y) {
            const std::uint8_t* row = band.data() + static_cast<std::size_t>(k) * width * sample;
            switch (image.held) {
                case FitsHeld::Eight:
                    sink.putRow(y, std::span<const std::uint8_t>(row, width));
                    break;
                case FitsHeld::Sixteen:
                    sink.putRow(y, std::span<const std::uint16_t>(
                                       reinterpret_cast<const std::uint16_t*>(row), width));
                    break;
                case FitsHeld::Float:
                    sink.putRow(y,
                                std::span<const float>(reinterpret_cast<const float*>(row), width));
                    break;
            }
            watch.advance(width);
        }
    }
    const HelperResult r = run.finish(watch);
    if (!r.ok) refusedBy(r);
    sink.finish();
}

}  // namespace greyloom

#include "io/readers/pnm_reader.hpp"

#include <string>
#include <vector>

#include "picture/gray_rule.hpp"

namespace greyloom {
namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

class PnmTokens {
  public:
    explicit PnmTokens(ByteSource& source) : source_(source) {}
    std::uint64_t at() const { return at_; }
    bool more() const { return at_ < source_.size(); }
    std::uint8_t peek() { return *source_.at(at_, 1); }
    void skip() { ++at_; }
    void seek(std::uint64_t at) { at_ = at; }

    // A decimal number after white space and comments.
    std::uint64_t number(const char* what) {
        skipBlanks(std::string("the PNM file ends before its ") + what);
        std::uint64_t v = 0;
        int digits = 0;
        while (more() && peek() >= '0' && peek() <= '9') {
            v = v * 10 + (peek() - '0');
            skip();
            if (++digits > 9) throw PictureError(std::string("the PNM ") + what + " is too long");
        }
        if (digits == 0) throw PictureError(std::string("the PNM ") + what + " is not a number");
        return v;
    }

    // A plain PBM sample: one digit 0 or 1 after white space and comments; digits need no
    // separators.
    std::uint64_t bit() {
        skipBlanks("the PBM file ends before its last sample (truncated)");
        const std::uint8_t c = peek();
        if (c != '0' && c != '1') throw PictureError("a PBM sample is not 0 or 1");
        skip();
        return c - '0';
    }

  private:
    // On to the next character that is neither white space nor in a comment; the file ending
    // first is refused with `endsBefore`.
    void skipBlanks(const std::string& endsBefore) {
        for (;;) {
            if (!more()) throw PictureError(endsBefore, ErrorKind::Truncated);
            const std::uint8_t c = peek();
            if (c == '#') {
                while (more() && peek() != '\n' && peek() != '\r') skip();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                skip();
            } else {
                return;
            }
        }
    }

    ByteSource& source_;
    std::uint64_t at_ = 0;
};

bool isSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<PnmHeader> readPnmHeader(ByteSource& source) {
    if (source.size() < 3) return std::nullopt;
    const std::uint8_t kind = source.at(0, 2)[1];
    if (kind < '1' || kind > '6') return std::nullopt;
    PnmTokens tokens(source);
    tokens.skip();
    tokens.skip();
    PnmHeader h;
    h.bitmap = kind == '1' || kind == '4';
    h.width = tokens.number("width");
    h.height = tokens.number("height");
    h.maximum = h.bitmap ? 1 : tokens.number("maximum sample value");
    if (h.maximum == 0 || h.maximum > 65535) {
        throw PictureError("the PNM maximum sample value " + str(h.maximum) +
                           " is not between 1 and 65535");
    }
    if (h.width == 0 || h.height == 0) {
        throw PictureError("the PNM picture is " + str(h.width) + " x " + str(h.height) +
                           " pixels; it has no pixels");
    }
    h.colour = kind == '3' || kind == '6';
    h.binary = kind == '4' || kind == '5' || kind == '6';
    h.dataStart = tokens.at() + 1;  // one white-space byte ends the header
    return h;
}

void decodePnm(ByteSource& source, const ReadOptions& options, GraySink& sink) {
    const std::optional<PnmHeader> header = readPnmHeader(source);
    if (!header) throw PictureError("not a PBM, PGM or PPM picture");
    const std::uint64_t width = header->width, height = header->height;
    const std::uint64_t maximum = header->maximum;
    // Both below 10^9 here: no overflow below. A maximum above 255 keeps the samples as they are,
    // at 16 bits; a smaller one scales them to 0..255.
    const bool deep = maximum > 255;
    StoredFacts facts;
    facts.width = static_cast<std::int32_t>(width);
    facts.height = static_cast<std::int32_t>(height);
    if (deep) {
        facts.depth = SampleDepth::Sixteen;
        facts.fullMax = static_cast<std::uint32_t>(maximum);
    }
    sink.checkFits(facts, options.limit);
    const bool bitmap = header->bitmap, colour = header->colour, binary = header->binary;
    const std::uint64_t channels = colour ? 3 : 1;
    const std::uint64_t sampleBytes = maximum > 255 ? 2 : 1;
    const std::uint64_t rowBytes = bitmap ? (width + 7) / 8 : width * channels * sampleBytes;
    std::uint64_t at = header->dataStart;
    if (binary && source.size() < at + rowBytes * height) {
        throw PictureError("the PNM picture is truncated: " + str(width) + " x " + str(height) +
                               " pixels need " + str(rowBytes * height) +
                               " bytes after the header, the file holds " +
                               str(source.size() > at ? source.size() - at : 0),
                           ErrorKind::Truncated);
    }
    // A plain file needs at least one digit per sample: checked before the picture is made.
    if (!binary && source.size() < at + width * height * channels) {
        throw PictureError("the PNM picture is truncated: " + str(width * height * channels) +
                               " samples cannot fit the " + str(source.size()) +
                               " bytes of the file",
                           ErrorKind::Truncated);
    }
    PnmTokens tokens(source);
    tokens.seek(at - 1);
    const auto sample = [&]() -> std::uint64_t {
        std::uint64_t v = 0;
        if (!binary) {
            v = bitmap ? tokens.bit() : tokens.number("samples (the file is truncated)");
        } else if (sampleBytes == 2) {
            const std::uint8_t* p = source.at(at, 2);
            v = std::uint64_t{p[0]} << 8 | p[1];
            at += 2;
        } else {
            v = *source.at(at, 1);
            at += 1;
        }
        if (v > maximum) {
            throw PictureError("a PNM sample of " + str(v) + " is above the maximum " +
                               str(maximum));
        }
        return deep ? v : (v * 255 + maximum / 2) / maximum;
    };
    sink.start(facts);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(deep ? 0 : width));
    std::vector<std::uint16_t> deepRow(static_cast<std::size_t>(deep ? width : 0));
    for (std::uint64_t y = 0; y < height; ++y) {
        if (bitmap && binary) {
            // Eight pixels a byte, the first in the high bit, each row starting on a byte; 1 is
            // black.
            const std::uint8_t* bits = source.at(at, static_cast<std::size_t>(rowBytes));
            for (std::uint64_t x = 0; x < width; ++x)
                row[x] = (bits[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
            at += rowBytes;
        } else if (deep) {
            for (std::uint64_t x = 0; x < width; ++x) {
                if (!colour) {
                    deepRow[x] = static_cast<std::uint16_t>(sample());
                    continue;
                }
                // In the file's order: red, green, blue.
                const auto red = static_cast<std::uint32_t>(sample());
                const auto green = static_cast<std::uint32_t>(sample());
                deepRow[x] = deepGrayOf(red, green, static_cast<std::uint32_t>(sample()));
            }
            sink.putRow(static_cast<std::int32_t>(y), std::span<const std::uint16_t>(deepRow));
            continue;
        } else {
            for (std::uint64_t x = 0; x < width; ++x) {
                if (bitmap) {
                    row[x] = sample() != 0 ? 0 : 255;
                } else if (!colour) {
                    row[x] = static_cast<std::uint8_t>(sample());
                } else {
                    const std::uint64_t r = sample(), g = sample(), b = sample();
                    row[x] = grayOf(static_cast<unsigned>(r), static_cast<unsigned>(g),
                                    static_cast<unsigned>(b));
                }
            }
        }
        sink.putRow(static_cast<std::int32_t>(y), std::span<const std::uint8_t>(row));
    }
    // A number that runs into the end of the file may have been cut there ("25" of "255").
    if (!binary && !bitmap &&
        !(tokens.more() && (isSpace(tokens.peek()) || tokens.peek() == '#'))) {
        throw PictureError("the PNM file ends inside its last sample (truncated)",
                           ErrorKind::Truncated);
    }
    sink.finish();
}

}  // namespace greyloom

#include "io/settings_file.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "io/atomic_file.hpp"
#include "mapping/color_maps.hpp"
#include "mapping/presets.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

constexpr std::string_view kKeyword = "Greyloom";
// A settings file is some 700 bytes; a PNG may be any size, but only its chunks are walked.
constexpr std::uintmax_t kMostTextBytes = 64 * 1024;

std::uint32_t checksumOf(const ColorTable& table) {
    std::array<Bytef, 256> levels{};
    for (std::size_t v = 0; v < 256; ++v) levels[v] = shownLevel(table[v]);
    return static_cast<std::uint32_t>(crc32(0L, levels.data(), 256));
}

std::string hex(std::uint32_t v, int digits) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%0*x", digits, v);
    return text.data();
}

std::string rangeChoiceText(const RangeChoice& r) {
    switch (r.kind) {
        case RangeChoice::Kind::Auto:
            return "auto";
        case RangeChoice::Kind::Full:
            return "full";
        case RangeChoice::Kind::Data:
            return "data";
        case RangeChoice::Kind::Values:
            break;
    }
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.10g:%.10g", r.low, r.high);
    return text.data();
}

[[noreturn]] void refuse(std::size_t line, const std::string& why) {
    throw PictureError("not a Greyloom settings file: line " + std::to_string(line) + " " + why);
}

std::optional<std::int32_t> integer(std::string_view text) {
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A name as one value of the file: no line break, no comment.
std::string valueOfName(std::string_view name) {
    std::string v(name.substr(0, 200));
    for (char& ch : v)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == '#' || ch == 0x7f) ch = '_';
    v = std::string(trimmed(v));
    return v.empty() ? std::string("colors") : v;
}

// A word as the shell takes it: quoted unless it is plain.
std::string shellWord(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("._/+-:", ch) != nullptr;
    });
    if (plain) return word;
    std::string quoted = "'";
    for (const char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

bool builtInAsIs(const SettingsRecord& r) {
    const std::optional<ColorTable> named = builtInColors(r.colorsName);
    return named && *named == r.colors;
}

}  // namespace

std::string settingsText(const SettingsRecord& r) {
    std::string text = "# Greyloom settings: the mapping that made a picture, and its table\n";
    text += "version = 1\n";
    text += "mode = " + std::string(presetFor(r.mode).name) + "\n";
    text += "b = " + std::to_string(r.b) + "\n";
    text += "c = " + std::to_string(r.c) + "\n";
    if (r.range) text += "range = " + rangeChoiceText(*r.range) + "\n";
    if (!r.rangedFrom.empty()) text += "levels = ranged from " + valueOfName(r.rangedFrom) + "\n";
    if (r.source) {
        text += "source = " + valueOfName(r.source->name) + "\n";
        text += "source bytes = " + std::to_string(r.source->bytes) + "\n";
        text += "source modified = " + valueOfName(r.source->modified) + "\n";
    }
    if (!isGray(r.colors) || r.colorsName != "gray") {
        text += "colors = " + valueOfName(r.colorsName) + "\n";
        if (!builtInAsIs(r)) {
            text += "palette = ";
            for (const ColorEntry& e : r.colors)
                text += hex(e.red, 2) + hex(e.green, 2) + hex(e.blue, 2);
            text += "\n";
        }
    }
    text += "table = ";
    for (const ColorEntry& e : r.table) text += hex(shownLevel(e), 2);
    text += "\nchecksum = " + hex(checksumOf(r.table), 8) + "\n";
    return text;
}

SettingsRecord parseSettings(std::string_view text) {
    SettingsRecord r;
    std::optional<std::int32_t> b, c;
    bool mode = false, table = false, checksum = false;
    std::optional<std::string> colorsName;
    std::optional<ColorTable> palette;
    std::uint32_t expected = 0;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view row = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line;
        if (row.empty() || row.front() == '#' || row.front() == '[') continue;
        const std::size_t eq = row.find('=');
        if (eq == std::string_view::npos) refuse(line, "has no \"key = value\"");
        const std::string_view key = trimmed(row.substr(0, eq));
        // A "#" starts a comment after a value too; no value holds one.
        const std::string_view value = trimmed(row.substr(eq + 1, row.find('#', eq) - eq - 1));
        if (key == "version") {
            if (value != "1") refuse(line, "names version " + std::string(value) + ", not 1");
        } else if (key == "mode") {
            const std::optional<Mode> m = parseMode(value);
            if (!m) refuse(line, "names no mode: \"" + std::string(value.substr(0, 40)) + "\"");
            r.mode = *m;
            mode = true;
        } else if (key == "b" || key == "c") {
            const std::optional<std::int32_t> v = integer(value);
            if (!v) refuse(line, "gives no whole number for " + std::string(key));
            (key == "b" ? b : c) = v;
        } else if (key == "range") {
            r.range = parseRangeChoice(value);
            if (!r.range) refuse(line, "gives no range LOW:HIGH, auto, full or data");
        } else if (key == "levels") {
            constexpr std::string_view kRanged = "ranged from ";
            if (!value.starts_with(kRanged) || value.size() == kRanged.size())
                refuse(line, "gives no \"ranged from DEPTH\" for the levels");
            r.rangedFrom = std::string(value.substr(kRanged.size(), 40));
        } else if (key == "source") {
            if (!r.source) r.source.emplace();
            r.source->name = std::string(value.substr(0, 200));
        } else if (key == "source bytes") {
            std::uint64_t bytes = 0;
            const auto [stop, ec] =
                std::from_chars(value.data(), value.data() + value.size(), bytes);
            if (ec != std::errc{} || stop != value.data() + value.size())
                refuse(line, "gives no size for the source");
            if (!r.source) r.source.emplace();
            r.source->bytes = bytes;
        } else if (key == "source modified") {
            if (!r.source) r.source.emplace();
            r.source->modified = std::string(value.substr(0, 40));
        } else if (key == "table") {
            if (value.size() != 512) refuse(line, "holds no table of 256 levels");
            for (std::size_t v = 0; v < 256; ++v) {
                unsigned level = 0;
                const char* at = value.data() + 2 * v;
                const auto [stop, ec] = std::from_chars(at, at + 2, level, 16);
                if (ec != std::errc{} || stop != at + 2)
                    refuse(line, "holds no table of hex digits");
                const auto l = static_cast<std::uint8_t>(level);
                r.table[v] = ColorEntry{l, l, l, 0};
            }
            table = true;
        } else if (key == "colors") {
            if (value.empty()) refuse(line, "names no colour table");
            colorsName = std::string(value);
        } else if (key == "palette") {
            if (value.size() != 256 * 6) refuse(line, "holds no palette of 256 colours");
            palette.emplace();
            for (std::size_t i = 0; i < 256 * 3; ++i) {
                unsigned v = 0;
                const char* at = value.data() + 2 * i;
                const auto [stop, ec] = std::from_chars(at, at + 2, v, 16);
                if (ec != std::errc{} || stop != at + 2)
                    refuse(line, "holds no palette of hex digits");
                ColorEntry& e = (*palette)[i / 3];
                (i % 3 == 0 ? e.red : i % 3 == 1 ? e.green : e.blue) = static_cast<std::uint8_t>(v);
            }
        } else if (key == "checksum") {
            const auto [stop, ec] =
                std::from_chars(value.data(), value.data() + value.size(), expected, 16);
            if (ec != std::errc{} || stop != value.data() + value.size())
                refuse(line, "gives no checksum");
            checksum = true;
        }
        // Other keys are a later version's: they are left alone.
    }
    if (!mode || !b || !c || !table || !checksum) {
        throw PictureError("not a Greyloom settings file: it needs mode, b, c, table and checksum");
    }
    const ModePreset& preset = presetFor(r.mode);
    if (*b < preset.brightMin || *b > kBrightMax || *c < preset.contrastMin.value_or(0) ||
        *c > preset.contrastMax) {
        throw PictureError("the settings' positions " + std::to_string(*b) + ", " +
                           std::to_string(*c) + " lie outside " + std::string(preset.name) +
                           "'s ranges");
    }
    r.b = *b;
    r.c = *c;
    if (colorsName) {
        r.colorsName = *colorsName;
        const std::optional<ColorTable> named = builtInColors(*colorsName);
        if (!palette && !named) {
            throw PictureError("the settings name the colour table \"" + colorsName->substr(0, 40) +
                               "\", which is not built in, and hold no palette for it");
        }
        r.colors = palette ? *palette : *named;
    } else if (palette) {
        r.colorsName = "palette";
        r.colors = *palette;
    }
    if (checksumOf(r.table) != expected) {
        throw PictureError("the settings' table does not match its checksum: it was changed");
    }
    const ColorTable computed = computeMapping(r.mode, r.b, r.c).table;
    for (std::size_t v = 0; v < 256; ++v) {
        if (shownLevel(computed[v]) != shownLevel(r.table[v])) r.tableFromElsewhere = true;
    }
    return r;
}

std::optional<std::string> pngSettingsText(std::span<const std::uint8_t> bytes, bool* damaged) {
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                            '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin()))
        return std::nullopt;
    std::size_t at = 8;
    // Each chunk: a 4-byte length, the type, the data, a CRC; lengths are checked against what
    // the bytes hold, and the walk ends at the first chunk they do not hold whole.
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = std::uint32_t{bytes[at]} << 24 |
                                     std::uint32_t{bytes[at + 1]} << 16 |
                                     std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > bytes.size() - at - 12) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        const std::span<const std::uint8_t> data = bytes.subspan(at + 8, length);
        if (type == "tEXt" && data.size() > kKeyword.size() &&
            std::equal(kKeyword.begin(), kKeyword.end(), data.begin()) &&
            data[kKeyword.size()] == 0) {
            const std::uint8_t* stored = bytes.data() + at + 8 + length;
            const std::uint32_t crc = std::uint32_t{stored[0]} << 24 |
                                      std::uint32_t{stored[1]} << 16 |
                                      std::uint32_t{stored[2]} << 8 | stored[3];
            // The CRC covers the type and the data.
            if (crc32(0L, bytes.data() + at + 4, static_cast<uInt>(length + 4)) != crc) {
                if (damaged != nullptr) *damaged = true;
                at += 12 + length;
                continue;
            }
            return std::string(data.begin() + static_cast<std::ptrdiff_t>(kKeyword.size()) + 1,
                               data.end());
        }
        if (type == "IEND") break;
        at += 12 + length;
    }
    return std::nullopt;
}

SettingsRecord readSettingsFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PictureError(std::string("cannot read: ") + std::strerror(errno));
    std::vector<std::uint8_t> head(8);
    in.read(reinterpret_cast<char*>(head.data()), 8);
    head.resize(static_cast<std::size_t>(in.gcount()));
    in.seekg(0);
    if (head.size() == 8 && head[0] == 0x89 && head[1] == 'P') {
        // Greyloom writes its chunk right after the palette: the file's start holds it.
        std::vector<std::uint8_t> png(static_cast<std::size_t>(kMostTextBytes));
        in.read(reinterpret_cast<char*>(png.data()), static_cast<std::streamsize>(png.size()));
        png.resize(static_cast<std::size_t>(in.gcount()));
        bool damaged = false;
        const std::optional<std::string> text = pngSettingsText(png, &damaged);
        if (!text && damaged) throw DamagedSettings();
        if (!text) throw PictureError("a PNG without Greyloom's settings");
        return parseSettings(*text);
    }
    std::string text;
    text.resize(static_cast<std::size_t>(kMostTextBytes) + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMostTextBytes) throw PictureError("not a Greyloom settings file: too long");
    return parseSettings(text);
}

void writeSettingsFile(const std::filesystem::path& path, const SettingsRecord& record,
                       Existing existing) {
    AtomicFile file(path, existing);
    const std::string text = settingsText(record);
    file.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    file.commit();
}

std::optional<SourceFile> sourceFileOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    SourceFile source;
    source.name = valueOfName(path.filename().string());
    source.bytes = static_cast<std::uint64_t>(status.st_size);
    std::tm utc{};
    const time_t seconds = status.st_mtim.tv_sec;
    if (::gmtime_r(&seconds, &utc) == nullptr) return std::nullopt;
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<long>(status.st_mtim.tv_nsec));
    source.modified = text.data();
    return source;
}

std::string sourceFileText(const SourceFile& source) {
    return source.name + " (" + std::to_string(source.bytes) + " bytes, modified " +
           source.modified + ")";
}

bool rangeApplies(std::string_view rangedFrom, const SampleScale& scale) {
    return rangedFrom.empty() || scale.deep();
}

std::string settingsOptions(const SettingsRecord& r) {
    std::string text = "--mode " + std::string(presetFor(r.mode).name) + " --b " +
                       std::to_string(r.b) + " --c " + std::to_string(r.c);
    if (r.range) text += " --range " + rangeChoiceText(*r.range);
    if (!isGray(r.colors) || r.colorsName != "gray")
        text += " --colors " + shellWord(valueOfName(r.colorsName));
    return text;
}

}  // namespace greyloom

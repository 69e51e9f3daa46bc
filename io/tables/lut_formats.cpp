#include "io/tables/lut_formats.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/files/atomic_file.hpp"
#include "mapping/color_maps.hpp"
#include "picture/display_name.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {

std::string lutText(const Mapping& mapping) {
    std::string text;
    text.reserve(256 * 4 + mapping.brightText.size() + mapping.secondText.size() + 3);
    for (std::size_t v = 0; v < mapping.table.size(); ++v) {
        if (v > 0) text += ' ';
        text += std::to_string(mapping.table[v].red);
    }
    text += '\n';
    text += mapping.brightText;
    text += '\n';
    text += mapping.secondText;
    text += '\n';
    return text;
}

std::string lutCsv(const ColorTable& table) {
    std::string text = "level,mapped\n";
    for (std::size_t v = 0; v < table.size(); ++v) {
        text += std::to_string(v);
        text += ',';
        text += std::to_string(table[v].red);
        text += '\n';
    }
    return text;
}

std::vector<std::uint8_t> lutImageJ(const ColorTable& table) {
    std::vector<std::uint8_t> bytes(3 * table.size());
    for (std::size_t v = 0; v < table.size(); ++v) {
        bytes[v] = table[v].red;
        bytes[table.size() + v] = table[v].green;
        bytes[2 * table.size() + v] = table[v].blue;
    }
    return bytes;
}

std::vector<std::uint8_t> lutBytes(const Mapping& mapping, LutFormat format) {
    if (format == LutFormat::ImageJ) return lutImageJ(mapping.table);
    const std::string text = format == LutFormat::Csv ? lutCsv(mapping.table) : lutText(mapping);
    return {text.begin(), text.end()};
}

namespace {

constexpr std::size_t kImageJBytes = 768;
// A CSV of 256 lines is some 2.5 KB; anything past this is neither form.
constexpr std::uintmax_t kMostLutBytes = 64 * 1024;

[[noreturn]] void refuseLut(const std::string& why) {
    throw PictureError("not a lookup table: " + why +
                       "; expected 768 bytes (256 red, 256 green, 256 blue) or 256 lines of "
                       "\"level,mapped\" for levels 0 to 255");
}

ColorEntry grayEntry(unsigned level) {
    const auto v = static_cast<std::uint8_t>(level);
    return {v, v, v, 0};
}

}  // namespace

ColorTable parseLutTable(std::span<const std::uint8_t> bytes) {
    ColorTable table{};
    if (bytes.size() == kImageJBytes) {
        for (std::size_t v = 0; v < 256; ++v) table[v] = grayEntry(bytes[v]);
        return table;
    }
    const bool binary = std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return (b < 0x20 && b != '\n' && b != '\r' && b != '\t') || b == 0x7f;
    });
    if (binary) refuseLut(std::to_string(bytes.size()) + " bytes that are not text");
    const std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0, line = 0;
    int next = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(at, end - at);
        at = end + 1;
        ++line;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.empty()) continue;
        if (line == 1 && row == "level,mapped") continue;
        const std::size_t comma = row.find(',');
        const auto number = [&](std::string_view field) -> int {
            int value = -1;
            const auto [end2, ec] =
                std::from_chars(field.data(), field.data() + field.size(), value);
            if (ec != std::errc{} || end2 != field.data() + field.size() || value < 0 ||
                value > 255)
                refuseLut("line " + std::to_string(line) + " is \"" + row.substr(0, 40) + "\"");
            return value;
        };
        if (comma == std::string::npos)
            refuseLut("line " + std::to_string(line) + " is \"" + row.substr(0, 40) + "\"");
        const std::string_view view(row);
        const int level = number(view.substr(0, comma));
        const int mapped = number(view.substr(comma + 1));
        if (level != next || next > 255) {
            refuseLut("line " + std::to_string(line) + " gives level " + std::to_string(level) +
                      " where level " + std::to_string(next) + " belongs");
        }
        table[static_cast<std::size_t>(level)] = grayEntry(static_cast<unsigned>(mapped));
        ++next;
    }
    if (next != 256) refuseLut("it holds " + std::to_string(next) + " levels of 256");
    return table;
}

namespace {

// The file's bytes, at most kMostLutBytes of them: anything longer is no table.
std::vector<std::uint8_t> tableFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PictureError(std::string("cannot read: ") + std::strerror(errno),
                           ErrorKind::CannotRead);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kMostLutBytes) + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMostLutBytes) {
        throw PictureError("not a lookup table: more than " + std::to_string(kMostLutBytes) +
                           " bytes; expected 768 bytes or 256 lines of \"level,mapped\"");
    }
    return bytes;
}

}  // namespace

ColorTable readLutFile(const std::filesystem::path& path) {
    return parseLutTable(tableFileBytes(path));
}

namespace {

constexpr std::size_t kNihBytes = 800, kNihHeader = 32;

ColorTable fromPlanes(std::span<const std::uint8_t> planes) {
    ColorTable table{};
    for (std::size_t v = 0; v < 256; ++v)
        table[v] = {planes[512 + v], planes[256 + v], planes[v], 0};
    return table;
}

// A text table's rows of 3 or 4 whole numbers (the first of 4 an index), 0 to 255; a first row
// that is no numbers is a header. Nothing when the text is no such table of 256 rows.
std::optional<ColorTable> textTable(std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    if (text.find('\0') != std::string::npos) return std::nullopt;
    ColorTable table{};
    std::size_t row = 0, line = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view l(text.data() + start, end - start);
        start = end + 1;
        ++line;
        std::vector<int> values;
        bool numbers = true;
        for (std::size_t at = 0; at < l.size();) {
            const char c = l[at];
            if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
                ++at;
                continue;
            }
            int v = 0;
            const auto [stop, error] = std::from_chars(l.data() + at, l.data() + l.size(), v);
            if (error != std::errc() || v < 0 || v > 255) {
                numbers = false;
                break;
            }
            values.push_back(v);
            at = static_cast<std::size_t>(stop - l.data());
        }
        if (values.empty() && numbers) continue;  // a blank line
        if (!numbers && line == 1) continue;      // the header
        if (!numbers || (values.size() != 3 && values.size() != 4) || row == 256)
            return std::nullopt;
        const std::size_t first = values.size() - 3;
        table[row++] = {static_cast<std::uint8_t>(values[first + 2]),
                        static_cast<std::uint8_t>(values[first + 1]),
                        static_cast<std::uint8_t>(values[first]), 0};
    }
    if (row != 256) return std::nullopt;
    return table;
}

}  // namespace

ColorTable parseColorsLut(std::span<const std::uint8_t> bytes) {
    // Text first: a table of text that happens to be 768 bytes long is still text.
    if (const std::optional<ColorTable> text = textTable(bytes)) return *text;
    if (bytes.size() == kImageJBytes) return fromPlanes(bytes);
    if (bytes.size() == kNihBytes && std::memcmp(bytes.data(), "ICOL", 4) == 0) {
        const unsigned colours = unsigned{bytes[6]} << 8 | bytes[7];
        if (colours != 256) {
            throw PictureError("not a colour table of 256 colours: the NIH Image table holds " +
                               std::to_string(colours));
        }
        return fromPlanes(bytes.subspan(kNihHeader));
    }
    throw PictureError("not a colour table: " + std::to_string(bytes.size()) +
                       " bytes; expected 768 bytes (256 red, 256 green, 256 blue), an 800-byte "
                       "NIH Image table, or a text table of 256 rows of r g b");
}

ColorTable readColorsFile(const std::filesystem::path& path) {
    return parseColorsLut(tableFileBytes(path));
}

void writeLutFile(const std::filesystem::path& path, const Mapping& mapping, LutFormat format,
                  Existing existing) {
    AtomicFile file(path, existing);
    file.write(lutBytes(mapping, format));
    file.commit();
}

std::optional<NamedColors> colorsNamed(const std::string& nameOrFile) {
    if (const std::optional<ColorTable> named = builtInColors(nameOrFile))
        return NamedColors{*named, nameOrFile};
    const std::filesystem::path file(nameOrFile);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    return NamedColors{readColorsFile(file), displayName(file.filename())};
}

std::string unknownColorsText() {
    std::string names;
    for (const std::string_view name : kColorsNames) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    return "no colour table of that name (" + names + ") and no such file";
}

}  // namespace greyloom

#include "io/lut_formats.hpp"

#include <cstddef>

#include "io/atomic_file.hpp"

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

void writeLutFile(const std::filesystem::path& path, const Mapping& mapping, LutFormat format) {
    AtomicFile file(path);
    file.write(lutBytes(mapping, format));
    file.commit();
}

}  // namespace greyloom

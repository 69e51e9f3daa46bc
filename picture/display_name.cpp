#include "picture/display_name.hpp"

#include <cstdint>
#include <cstdio>

namespace greyloom {
namespace {

// The length of the UTF-8 sequence at text[at] and its code point, or 0 when it is not valid
// UTF-8 (stray continuation bytes, overlong forms, surrogates, past U+10FFFF, cut short).
std::size_t utf8At(std::string_view text, std::size_t at, char32_t& point) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1Fu;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0Fu;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        point = point << 6 | (next & 0x3Fu);
    }
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

// Characters a terminal shows as nothing, or that reorder what follows them.
bool invisible(char32_t c) {
    return (c >= 0x80 && c < 0xA0) ||                    // C1 controls, e.g. CSI
           c == 0xAD || (c >= 0x200B && c <= 0x200F) ||  // soft hyphen, zero widths, marks
           (c >= 0x2028 && c <= 0x202E) ||               // separators, embeddings, overrides
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;  // joiners, isolates, byte order mark
}

bool plain(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        const std::size_t n = utf8At(name, at, c);
        if (n == 0 || c < 0x20 || c == 0x7F || invisible(c)) return false;
        at += n;
    }
    return true;
}

}  // namespace

std::string displayName(std::string_view name) {
    if (plain(name)) return std::string(name);
    std::string out = "$'";
    char hex[16];
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        std::size_t n = utf8At(name, at, c);
        if (n == 0) {  // not UTF-8: the byte itself
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(name[at]));
            out += hex;
            ++at;
            continue;
        }
        switch (c) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0x1B:
                out += "\\E";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
                    out += hex;
                } else if (invisible(c)) {
                    std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
                    out += hex;
                } else {
                    out.append(name.substr(at, n));
                }
        }
        at += n;
    }
    out += '\'';
    return out;
}

std::string fileText(std::string_view text, std::size_t most) {
    std::string shown;
    for (const char c : text.substr(0, most)) shown += c >= 0x20 && c < 0x7f ? c : '?';
    if (text.size() > most) shown += "...";
    return shown;
}

std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace greyloom

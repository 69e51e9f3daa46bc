#pragma once
// File names as messages show them. A name is bytes: it may hold a newline, which would split a
// one-line message, or an escape sequence, which a terminal would obey (retitle the window,
// change its colours). Such a name is shown quoted as the shell reads it back: $'a\nb.bmp'.

#include <filesystem>
#include <string>
#include <string_view>

namespace greyloom {

// `name` unchanged when every character is printable; otherwise $'...' with \n, \t, \E, \\, \',
// \xHH for other control bytes and for bytes that are not UTF-8, and \uHHHH for the invisible
// characters that reorder or hide text (bidirectional controls, zero-width spaces).
std::string displayName(std::string_view name);
inline std::string displayName(const std::filesystem::path& path) {
    return displayName(std::string_view(path.native()));
}
inline std::string displayName(const char* name) { return displayName(std::string_view(name)); }
inline std::string displayName(const std::string& name) {
    return displayName(std::string_view(name));
}

// Text a file holds (a DICOM colour model, a UID, a library's message that may quote one) as a
// message shows it: every byte that is not printable ASCII as '?', so that no escape sequence
// reaches a terminal, and at most `most` characters, a cut marked with "...".
std::string fileText(std::string_view text, std::size_t most = 64);

// `text` with the ASCII letters A-Z made small: for extensions and names compared in any case.
std::string asciiLower(std::string_view text);

}  // namespace greyloom

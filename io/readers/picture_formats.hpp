#pragma once
// The picture formats Greyloom opens, recognised by their first bytes, never by the file's name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace greyloom {

enum class PictureFormat : std::uint8_t { Bmp, Png, Jpeg, Tiff, Gif, Webp, Pnm, Fits, Dicom };
inline constexpr std::size_t kFormatCount = 9;

struct FormatFacts {
    PictureFormat format;
    std::string_view name;    // for messages and `info`: "PNG"
    std::string_view listed;  // in the lists of formats: "PNG", "PBM/PGM/PPM"
    std::string_view filter;  // a Qt name filter: "PNG (*.png)"
    bool pages;               // a file may hold several pages (or frames, or planes)
};

// Every format that opens, BMP first. The desktop entry lists their MIME types
// (data/CMakeLists.txt), and the man pages and AppStream description their listed names, read
// off the table in picture_formats.cpp.
std::span<const FormatFacts> openableFormats();
// Their listed names as a sentence says them: "BMP, PNG, ..., FITS and DICOM"; with
// `libraries`, only those read by the format libraries (every one but BMP and PBM/PGM/PPM).
std::string formatList(bool libraries = false);
const FormatFacts& factsOf(PictureFormat format);

// The number of leading bytes sniffFormat() looks at.
inline constexpr std::size_t kSniffBytes = 132;  // DICOM's "DICM" follows a 128-byte preamble

// The format whose signature `head` starts with; nullopt when none does.
std::optional<PictureFormat> sniffFormat(std::span<const std::uint8_t> head);

}  // namespace greyloom

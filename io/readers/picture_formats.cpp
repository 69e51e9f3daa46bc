#include "io/readers/picture_formats.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace greyloom {
namespace {

constexpr std::array<FormatFacts, kFormatCount> kFormats{{
    {PictureFormat::Bmp, "BMP", "BMP", "Bitmap (*.bmp)", false},
    {PictureFormat::Png, "PNG", "PNG", "PNG (*.png)", false},
    {PictureFormat::Jpeg, "JPEG", "JPEG", "JPEG (*.jpg *.jpeg *.jpe *.jfif)", false},
    {PictureFormat::Tiff, "TIFF", "TIFF", "TIFF (*.tif *.tiff)", true},
    {PictureFormat::Gif, "GIF", "GIF", "GIF (*.gif)", true},
    {PictureFormat::Webp, "WebP", "WebP", "WebP (*.webp)", true},
    {PictureFormat::Pnm, "PNM", "PBM/PGM/PPM", "PBM, PGM, PPM (*.pbm *.pgm *.ppm *.pnm)", false},
    {PictureFormat::Fits, "FITS", "FITS", "FITS (*.fits *.fit *.fts)", true},
    {PictureFormat::Dicom, "DICOM", "DICOM", "DICOM (*.dcm *.dicom)", true},
}};

bool startsWith(std::span<const std::uint8_t> head, std::string_view signature) {
    return head.size() >= signature.size() &&
           std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

bool isPnmSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#';
}

}  // namespace

std::span<const FormatFacts> openableFormats() { return kFormats; }

std::string formatList(bool libraries) {
    std::vector<std::string_view> names;
    for (const FormatFacts& f : kFormats) {
        if (!libraries || (f.format != PictureFormat::Bmp && f.format != PictureFormat::Pnm))
            names.push_back(f.listed);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

const FormatFacts& factsOf(PictureFormat format) {
    return kFormats[static_cast<std::size_t>(format)];
}

std::optional<PictureFormat> sniffFormat(std::span<const std::uint8_t> head) {
    using namespace std::string_view_literals;
    // A DICOM file's 128-byte preamble is free for any use, a TIFF header among them (a file of
    // two formats at once): its signature after the preamble comes first.
    if (head.size() >= 132 && std::memcmp(head.data() + 128, "DICM", 4) == 0)
        return PictureFormat::Dicom;
    if (startsWith(head, "BM"sv)) return PictureFormat::Bmp;
    if (startsWith(head, "\x89PNG\r\n\x1a\n"sv)) return PictureFormat::Png;
    if (startsWith(head, "\xff\xd8\xff"sv)) return PictureFormat::Jpeg;
    if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv)) return PictureFormat::Tiff;
    if (startsWith(head, "GIF87a"sv) || startsWith(head, "GIF89a"sv)) return PictureFormat::Gif;
    if (startsWith(head, "RIFF"sv) && head.size() >= 12 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return PictureFormat::Webp;
    }
    // Every FITS file starts with this card: SIMPLE, padded to eight, "= ".
    if (startsWith(head, "SIMPLE  = "sv)) return PictureFormat::Fits;
    // P1 to P6 and a separator; P7 (PAM) is no format Qt reads.
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        isPnmSpace(head[2])) {
        return PictureFormat::Pnm;
    }
    return std::nullopt;
}

}  // namespace greyloom

/*
 * Passes a gray picture to the PNG or the BMP writer, chosen by the caller or by the name's
 * extension. The refusals below all end in refuseWrite, which throws, so a writer that gets past
 * them can go on without testing a result.
 */
#include "io/writers/picture_writer.hpp"

#include "io/writers/bmp_writer.hpp"
#include "io/writers/png_writer.hpp"
#include "picture/display_name.hpp"

namespace greyloom {

std::optional<WriteFormat> formatOfName(const std::filesystem::path& path) {
    const std::string extension = asciiLower(path.extension().native());
    if (extension == ".bmp") return WriteFormat::Bmp;
    if (extension == ".png") return WriteFormat::Png;
    return std::nullopt;
}

void writePicture(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table, WriteFormat format, Existing existing,
                  std::string_view note) {
    // A name with another extension, or none, still gets a BMP: "scan.tif" is written as one under
    // that name.
    if (format == WriteFormat::FromName) format = formatOfName(path).value_or(WriteFormat::Bmp);
    if (format == WriteFormat::Png) {
        writeGrayPng(path, picture, table, existing, note);
    } else {
        writeGrayBmp(path, picture, table, existing);
    }
}

void refuseWrite(const std::filesystem::path& path, const std::string& why) {
    throw WriteError("cannot write " + displayName(path) + ": " + why);
}

void refuseEmptyPicture(const std::filesystem::path& path, const GrayPicture& picture) {
    if (picture.width < 0 || picture.height < 0)
        refuseWrite(path, "the picture has a negative size");
    if (picture.empty()) refuseWrite(path, "the picture is empty");
}

void refuseIncompletePicture(const std::filesystem::path& path, const GrayPicture& picture) {
    // Counts whole strides, padding included: 3 rows of stride 8 need 24 levels. The height must
    // not be negative here, so refuseEmptyPicture comes first.
    const std::uint64_t imageSize = picture.stride() * static_cast<std::uint64_t>(picture.height);
    if (picture.levels.size() < imageSize) {
        refuseWrite(path, "the picture's pixel data are incomplete");
    }
}

}  // namespace greyloom

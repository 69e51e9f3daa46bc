#pragma once
// Opens a picture of any format Greyloom knows at its own depth, recognised by its first bytes:
// BMP and PBM/PGM/PPM through our own readers, PNG, JPEG, TIFF, GIF and WebP through their own
// libraries. Every input is untrusted: the size in the header is checked against the gray
// picture's limit before anything is decoded, the picture is made only once its first rows have
// decoded, and a file that cannot be decoded completely (truncated, corrupt) raises PictureError
// with the decoder's reason.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/bmp/bmp_reader.hpp"
#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "io/readers/picture_formats.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"
#include "picture/picture_levels.hpp"
#include "picture/read_options.hpp"
#include "picture/source_picture.hpp"

namespace greyloom {

struct PictureInfo {
    PictureFormat format = PictureFormat::Bmp;
    std::int32_t width = 0;   // upright, once the stored orientation is applied
    std::int32_t height = 0;  // for BMP as stored: negative when the rows run top to bottom
    std::string orientation;  // "none", "rotated 90", "mirrored", ... (not BMP)
    SampleDepth depth = SampleDepth::Eight;
    std::uint64_t pages = 1;            // a TIFF's directories, a FITS cube's planes
    std::vector<std::uint32_t> delays;  // an animation's, in ms a page (GIF, WebP)
    std::vector<FileWindow> windows;    // the file's own windows (DICOM)
    bool hounsfield = false;            // its values are Hounsfield units (a CT)
    std::vector<std::string> notices;   // what of the file is ignored, and why
    std::optional<BmpInfo> bmp;
};

// Every reading goes through a ByteSource: a file (ByteSource(path), which names the file when it
// cannot be opened) or bytes already in memory (ByteSource(bytes): standard input, tests,
// fuzzing). A source made on the spot may be passed as it is: readPicture(ByteSource(path), o).

// The header's facts; throws PictureError when the header cannot be read.
PictureInfo readPictureInfo(ByteSource& source);

// The picture at its own depth (SourcePicture): (blue + green + red) / 3 truncated on the
// channels at their depth, gray pictures keep their samples, alpha is ignored; 16-bit files (and
// PGM/PPM with a maximum above 255) at 16 bits, float files as 16-bit steps over their data.
// Page `options.page` of a picture of several; a stored orientation (EXIF, TIFF) is applied, so
// photos stand upright. The picture must fit `options.limit`, and so must what a decoder needs on
// the way; progress and cancelling (ReadCancelled, between bands) as `options` say.
SourcePicture readPicture(ByteSource& source, const ReadOptions& options);

// The counts of the picture's levels at its depth, counted as the rows are decoded: the picture
// is never held (a band of rows at most), so a picture far larger than the memory limit can be
// counted. A float picture, whose levels depend on its whole data, is read first.
SourceCounts countPictureLevels(ByteSource& source, const ReadOptions& options);

// A float picture's scale with the steps its levels stand on (as reading it whole gives them),
// from a reading that finds the span of its samples and holds nothing.
SampleScale readFloatScale(ByteSource& source, const ReadOptions& options);

// The header's facts as its format's reader gives them: the size as stored, the orientation,
// the depth.
StoredFacts readStoredFacts(ByteSource& source);

// Decodes the picture into `sink`, row by row, where its format's reader does so (all but BMP,
// whose reader decodes in bands of its own): false for a BMP, nothing read past its header.
bool decodePicture(ByteSource& source, const ReadOptions& options, GraySink& sink);

inline PictureInfo readPictureInfo(ByteSource&& source) { return readPictureInfo(source); }
inline SourcePicture readPicture(ByteSource&& source, const ReadOptions& options) {
    return readPicture(source, options);
}
inline SourceCounts countPictureLevels(ByteSource&& source, const ReadOptions& options) {
    return countPictureLevels(source, options);
}

}  // namespace greyloom

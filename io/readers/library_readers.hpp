#pragma once
// The readers on the format libraries (PNG, JPEG, TIFF, GIF, WebP) behind one table. The window,
// the tests and the fuzz targets link them in (linked_readers.cpp); greyloom-cli loads them from
// a module the first time a file needs one, so that a run on BMP or PNM pictures starts without
// mapping a dozen libraries it does not use.

#include <array>

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "io/readers/picture_formats.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

// One format's reader: the header's facts, and the whole picture into a sink (the picture, or
// only its counts). A reader that makes the picture and counts its levels faster on its own (our
// BMP's, in bands on every core) gives those two instead of the sink's. All throw PictureError.
struct FormatReader {
    StoredFacts (*facts)(ByteSource& source) = nullptr;
    void (*decode)(ByteSource& source, const ReadOptions& options, GraySink& sink) = nullptr;
    SourcePicture (*read)(ByteSource& source, const ReadOptions& options) = nullptr;
    SourceCounts (*count)(ByteSource& source, const ReadOptions& options) = nullptr;
};

// The rows of the formats the libraries read, by PictureFormat; BMP's and PNM's are empty (our
// own readers, which every program holds).
struct LibraryReaders {
    std::array<FormatReader, kFormatCount> rows;
};

// The readers, however this program has them; throws PictureError when they cannot be had.
const LibraryReaders& libraryReaders();

}  // namespace greyloom

// The module's one entry: the table of its readers.
extern "C" const greyloom::LibraryReaders* greyloom_library_readers();

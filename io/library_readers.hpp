#pragma once
// The readers on the format libraries (PNG, JPEG, TIFF, GIF, WebP) behind one table. The window,
// the tests and the fuzz targets link them in (linked_readers.cpp); greyloom-cli loads them from
// a module the first time a file needs one, so that a run on BMP or PNM pictures starts without
// mapping a dozen libraries it does not use.

#include "io/byte_source.hpp"
#include "io/gray_sink.hpp"
#include "io/picture_formats.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

struct LibraryReaders {
    // The header's facts, and the whole picture into `sink`, for a format the libraries read
    // (not BMP or PNM). Both throw PictureError.
    StoredFacts (*facts)(PictureFormat format, ByteSource& source);
    void (*decode)(PictureFormat format, ByteSource& source, const ReadOptions& options,
                   GraySink& sink);
};

// The readers, however this program has them; throws PictureError when they cannot be had.
const LibraryReaders& libraryReaders();

}  // namespace greyloom

// The module's one entry: the table of its readers.
extern "C" const greyloom::LibraryReaders* greyloom_library_readers();

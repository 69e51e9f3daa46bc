#include "io/readers/library_readers.hpp"

#include "io/readers/dicom_reader.hpp"
#include "io/readers/fits_reader.hpp"
#include "io/readers/gif_reader.hpp"
#include "io/readers/jpeg_reader.hpp"
#include "io/readers/png_reader.hpp"
#include "io/readers/tiff_reader.hpp"
#include "io/readers/webp_reader.hpp"

namespace greyloom {
namespace {

// In PictureFormat's order.
constexpr LibraryReaders kReaders{{{
    {},  // BMP: our own
    {readPngFacts, decodePng},
    {readJpegFacts, decodeJpeg},
    {readTiffFacts, decodeTiff},
    {readGifFacts, decodeGif},
    {readWebpFacts, decodeWebp},
    {},  // PNM: our own
    {readFitsFacts, decodeFits},
    {readDicomFacts, decodeDicom},
}}};

}  // namespace
}  // namespace greyloom

extern "C" const greyloom::LibraryReaders* greyloom_library_readers() {
    return &greyloom::kReaders;
}

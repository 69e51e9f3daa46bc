#include "io/library_readers.hpp"

#include "io/dicom_reader.hpp"
#include "io/fits_reader.hpp"
#include "io/gif_reader.hpp"
#include "io/jpeg_reader.hpp"
#include "io/png_reader.hpp"
#include "io/tiff_reader.hpp"
#include "io/webp_reader.hpp"

namespace greyloom {
namespace {

StoredFacts factsOf(PictureFormat format, ByteSource& source) {
    switch (format) {
        case PictureFormat::Png:
            return readPngFacts(source);
        case PictureFormat::Jpeg:
            return readJpegFacts(source);
        case PictureFormat::Tiff:
            return readTiffFacts(source);
        case PictureFormat::Gif:
            return readGifFacts(source);
        case PictureFormat::Webp:
            return readWebpFacts(source);
        case PictureFormat::Fits:
            return readFitsFacts(source);
        case PictureFormat::Dicom:
            return readDicomFacts(source);
        case PictureFormat::Pnm:
        case PictureFormat::Bmp:
            break;
    }
    throw PictureError("not a format of the picture libraries");
}

void decodeOf(PictureFormat format, ByteSource& source, const ReadOptions& options,
              GraySink& sink) {
    switch (format) {
        case PictureFormat::Png:
            return decodePng(source, options, sink);
        case PictureFormat::Jpeg:
            return decodeJpeg(source, options, sink);
        case PictureFormat::Tiff:
            return decodeTiff(source, options, sink);
        case PictureFormat::Gif:
            return decodeGif(source, options, sink);
        case PictureFormat::Webp:
            return decodeWebp(source, options, sink);
        case PictureFormat::Fits:
            return decodeFits(source, options, sink);
        case PictureFormat::Dicom:
            return decodeDicom(source, options, sink);
        case PictureFormat::Pnm:
        case PictureFormat::Bmp:
            break;
    }
    throw PictureError("not a format of the picture libraries");
}

constexpr LibraryReaders kReaders{factsOf, decodeOf};

}  // namespace
}  // namespace greyloom

extern "C" const greyloom::LibraryReaders* greyloom_library_readers() {
    return &greyloom::kReaders;
}

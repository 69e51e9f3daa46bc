// cfitsio's side of the FITS reader, run only in the helper program greyloom-decode: cfitsio
// is not safe on hostile files (a header of 104 axes crashes it, a damaged compressed tile makes
// it grow a buffer without end).

#include "io/codecs/fits_codec.hpp"

#include <fitsio.h>
// The driver registration lives in cfitsio's second header, which declares no C linkage itself.
extern "C" {
#include <fitsio2.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

// cfitsio reads through a driver of ours, so that a file is read through its ByteSource window
// like every other picture, never held whole, and standard input works alike. Each open file
// is a handle into this table.
struct Stream {
    ByteSource* source = nullptr;
    std::uint64_t at = 0;
};

std::mutex streamsMutex;
std::map<int, Stream> streams;
int nextStream = 1;

constexpr char kPrefix[] = "greyloom://";

Stream* streamOf(int handle) {
    const std::lock_guard lock(streamsMutex);
    const auto it = streams.find(handle);
    return it == streams.end() ? nullptr : &it->second;
}

int driverInit() { return 0; }
int driverCheck(char*, char*, char*) { return 0; }
int driverOpen(char* name, int mode, int* handle) {
    if (mode != READONLY) return READONLY_FILE;
    const int h = std::atoi(name);
    if (streamOf(h) == nullptr) return FILE_NOT_OPENED;
    *handle = h;
    return 0;
}
int driverClose(int) { return 0; }
int driverSize(int handle, LONGLONG* size) {
    const Stream* s = streamOf(handle);
    if (s == nullptr) return READ_ERROR;
    *size = static_cast<LONGLONG>(s->source->size());
    return 0;
}
int driverFlush(int) { return 0; }
int driverSeek(int handle, LONGLONG offset) {
    Stream* s = streamOf(handle);
    if (s == nullptr || offset < 0) return SEEK_ERROR;
    s->at = static_cast<std::uint64_t>(offset);
    return 0;
}
int driverRead(int handle, void* buffer, long nbytes) {
    Stream* s = streamOf(handle);
    if (s == nullptr || nbytes < 0) return READ_ERROR;
    const auto count = static_cast<std::size_t>(nbytes);
    if (s->at > s->source->size() || count > s->source->size() - s->at) return END_OF_FILE;
    try {
        s->source->copy(s->at, static_cast<std::uint8_t*>(buffer), count);
        s->at += count;
    } catch (const PictureError&) {
        return READ_ERROR;
    }
    return 0;
}
int driverWrite(int, void*, long) { return WRITE_ERROR; }

void registerDriver() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::array<char, sizeof kPrefix> prefix{};
        std::memcpy(prefix.data(), kPrefix, sizeof kPrefix);
        fits_register_driver(prefix.data(), driverInit, nullptr, nullptr, nullptr, nullptr,
                             driverCheck, driverOpen, nullptr, nullptr, driverClose, nullptr,
                             driverSize, driverFlush, driverSeek, driverRead, driverWrite);
    });
}

// cfitsio's message for `status`, for a refusal.
std::string reasonOf(int status) {
    std::array<char, FLEN_STATUS> text{};
    fits_get_errstatus(status, text.data());
    fits_clear_errmsg();
    return text.data();
}

// The image HDU of an open FITS file: its size, pages and type.
struct Image : FitsImageFacts {
    int naxis = 0;
    std::array<LONGLONG, 9> naxes{};
};

// An open FITS file on a ByteSource, closed with it.
class FitsFile {
  public:
    explicit FitsFile(ByteSource& source) {
        registerDriver();
        {
            const std::lock_guard lock(streamsMutex);
            handle_ = nextStream++;
            streams[handle_] = Stream{&source, 0};
        }
        const std::string name = kPrefix + std::to_string(handle_);
        int status = 0;
        if (fits_open_file(&file_, name.c_str(), READONLY, &status) != 0) {
            file_ = nullptr;
            forget();
            throw PictureError("not a readable FITS file: " + reasonOf(status));
        }
    }
    ~FitsFile() {
        int status = 0;
        if (file_ != nullptr) fits_close_file(file_, &status);
        forget();
    }
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;
    fitsfile* get() const { return file_; }

  private:
    void forget() {
        const std::lock_guard lock(streamsMutex);
        streams.erase(handle_);
    }
    fitsfile* file_ = nullptr;
    int handle_ = 0;
};

[[noreturn]] void refuse(const std::string& why, int status) {
    throw PictureError("the FITS file " + why + ": " + reasonOf(status));
}

// Moves to the first HDU that holds an image of at least two axes and says what it is; with
// `checkData`, refuses one whose data the file does not hold.
Image findImage(fitsfile* f, std::uint64_t fileSize, bool checkData) {
    constexpr int kMostHdus = 1000;  // a file of endless empty extensions is no picture
    int status = 0;
    for (int hdu = 0; hdu < kMostHdus; ++hdu) {
        if (hdu > 0) {
            int type = 0;
            if (fits_movrel_hdu(f, 1, &type, &status) != 0) {
                if (status == END_OF_FILE) break;
                refuse("has an extension that cannot be read", status);
            }
        }
        int type = 0;
        if (fits_get_hdu_type(f, &type, &status) != 0) refuse("cannot be read", status);
        if (type != IMAGE_HDU) continue;
        Image image;
        int bitpix = 0;
        if (fits_get_img_paramll(f, static_cast<int>(image.naxes.size()), &bitpix, &image.naxis,
                                 image.naxes.data(), &status) != 0)
            refuse("has an image header that cannot be read", status);
        if (image.naxis < 2) continue;
        if (image.naxis > static_cast<int>(image.naxes.size()))
            throw PictureError(
                "the FITS image has " + std::to_string(image.naxis) + " axes; at most 9 are read",
                ErrorKind::Unsupported);
        for (int k = 0; k < image.naxis; ++k) {
            if (image.naxes[static_cast<std::size_t>(k)] <= 0)
                throw PictureError("the FITS image has an axis of no length");
        }
        if (image.naxes[0] > std::numeric_limits<std::int32_t>::max() ||
            image.naxes[1] > std::numeric_limits<std::int32_t>::max())
            throw PictureError("the FITS image is too large to be read", ErrorKind::TooLarge);
        image.width = static_cast<std::int32_t>(image.naxes[0]);
        image.height = static_cast<std::int32_t>(image.naxes[1]);
        for (int k = 2; k < image.naxis; ++k) {
            const auto n = static_cast<std::uint64_t>(image.naxes[static_cast<std::size_t>(k)]);
            if (image.pages > (std::uint64_t{1} << 32) / n)
                throw PictureError("the FITS image has too many planes");
            image.pages *= n;
        }
        // An uncompressed image lies in the file whole: one that claims more than the file holds
        // is refused before anything is allocated for it.
        if (checkData && fits_is_compressed_image(f, &status) == 0) {
            LONGLONG head = 0, data = 0, end = 0;
            if (fits_get_hduaddrll(f, &head, &data, &end, &status) != 0)
                refuse("cannot be read", status);
            // Saturating: the axes may claim far more than 64 bits can count.
            const auto times = [](std::uint64_t a, std::uint64_t b) {
                return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
                           ? std::numeric_limits<std::uint64_t>::max()
                           : a * b;
            };
            const auto start = static_cast<std::uint64_t>(std::max<LONGLONG>(data, 0));
            const std::uint64_t held = fileSize - std::min(fileSize, start);
            const std::uint64_t bytes =
                times(times(times(static_cast<std::uint64_t>(std::abs(bitpix) / 8),
                                  static_cast<std::uint64_t>(image.width)),
                            static_cast<std::uint64_t>(image.height)),
                      image.pages);
            if (bytes > held) {
                throw PictureError("the FITS file is truncated: its image needs " +
                                       byteSizeText(bytes) + " of data, the file holds " +
                                       byteSizeText(held),
                                   ErrorKind::Truncated);
            }
        }
        int equivalent = 0;
        if (fits_get_img_equivtype(f, &equivalent, &status) != 0)
            refuse("has an image type that cannot be read", status);
        LONGLONG blank = 0;
        const bool hasBlank = fits_read_key(f, TLONGLONG, "BLANK", &blank, nullptr, &status) == 0;
        status = 0;
        fits_clear_errmsg();
        image.held = hasBlank                   ? FitsHeld::Float
                     : equivalent == BYTE_IMG   ? FitsHeld::Eight
                     : equivalent == USHORT_IMG ? FitsHeld::Sixteen
                                                : FitsHeld::Float;
        return image;
    }
    throw PictureError("the FITS file holds no image of two or more axes");
}

}  // namespace

FitsImageFacts fitsImageFacts(ByteSource& source) {
    const FitsFile file(source);
    return findImage(file.get(), source.size(), false);
}

FitsImageFacts readFitsPage(ByteSource& source, std::uint64_t page, const FitsRows& rows) {
    const FitsFile file(source);
    fitsfile* f = file.get();
    const Image image = findImage(f, source.size(), true);
    if (!rows.start(image)) return image;
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<std::uint8_t> row(width * fitsSampleBytes(image.held));
    // The first pixel of each row: x, then y, then the page's place along the further axes.
    std::array<LONGLONG, 9> first{};
    first.fill(1);
    std::uint64_t rest = page;
    for (int k = 2; k < image.naxis; ++k) {
        const auto n = static_cast<std::uint64_t>(image.naxes[static_cast<std::size_t>(k)]);
        first[static_cast<std::size_t>(k)] = static_cast<LONGLONG>(rest % n) + 1;
        rest /= n;
    }
    for (std::int32_t k = 0; k < image.height; ++k) {
        const std::int32_t y = rows.upright ? image.height - 1 - k : k;
        first[1] = y + 1;
        int status = 0, anyMissing = 0;
        const auto n = static_cast<LONGLONG>(width);
        switch (image.held) {
            case FitsHeld::Eight:
                fits_read_pixll(f, TBYTE, first.data(), n, nullptr, row.data(), &anyMissing,
                                &status);
                break;
            case FitsHeld::Sixteen:
                fits_read_pixll(f, TUSHORT, first.data(), n, nullptr, row.data(), &anyMissing,
                                &status);
                break;
            case FitsHeld::Float: {
                // Missing samples (BLANK, NaN) come as NaN; not through a null array, on which
                // cfitsio's reading of compressed images crashes.
                float missing = std::numeric_limits<float>::quiet_NaN();
                fits_read_pixll(f, TFLOAT, first.data(), n, &missing, row.data(), &anyMissing,
                                &status);
                break;
            }
        }
        if (status != 0) {
            throw PictureError("the FITS image cannot be read at row " + std::to_string(y + 1) +
                               " (truncated or corrupt): " + reasonOf(status));
        }
        rows.row(row.data());
    }
    return image;
}

}  // namespace greyloom

extern "C" const greyloom::FitsCodec* greyloom_fits_codec() {
    static constexpr greyloom::FitsCodec kCodec{greyloom::fitsImageFacts, greyloom::readFitsPage};
    return &kCodec;
}

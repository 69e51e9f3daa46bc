// libFuzzer target for the BMP reader: any bytes either decode to a well-formed gray picture or
// raise PictureError; nothing else may escape, crash, hang or leak. Every input is read twice, from
// memory and through a file (in bands of rows on several threads), and both paths must agree. The
// file is read through a small window (fuzz/CMakeLists.txt), so that most inputs take several
// windows and the refills are fuzzed.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "io/bmp/bmp_reader.hpp"
#include "io/files/byte_source.hpp"
#include "picture/parallel.hpp"

static_assert(
    greyloom::ByteSource::kFileWindowBytes <= 4096,
    "inputs must be read in several windows: build with a small GREYLOOM_FILE_WINDOW_BYTES");

namespace {

std::optional<greyloom::GrayPicture> decode(std::span<const std::uint8_t> bytes) {
    try {
        return greyloom::decodeBmpAsGray(bytes);
    } catch (const greyloom::PictureError&) {
        return std::nullopt;
    }
}

// Through the file, every picture is cut into bands of rows on a few threads: the bands must give
// what one thread gives from memory.
std::optional<greyloom::GrayPicture> read(const std::string& path) {
    try {
        greyloom::ReadOptions options;
        options.parallelPixels = 1;
        return greyloom::readBmpAsGray(path, options);
    } catch (const greyloom::PictureError&) {
        return std::nullopt;
    }
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// An anonymous in-memory file that holds the current input.
const std::string& inputFile(std::span<const std::uint8_t> bytes) {
    static const int fd = ::memfd_create("bmp-reader-fuzz", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    check(fd >= 0);
    check(::ftruncate(fd, 0) == 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        check(n > 0);
        done += static_cast<std::size_t>(n);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    greyloom::setThreadLimit(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        (void)greyloom::decodeBmpInfo(bytes);
    } catch (const greyloom::PictureError&) {
    }
    const auto picture = decode(bytes);
    if (picture) {
        // A decoded picture is well formed: positive size, every row there, padding zero.
        check(picture->width > 0 && picture->height > 0);
        check(picture->levels.size() ==
              picture->stride() * static_cast<std::size_t>(picture->height));
        for (std::int32_t r = 0; r < picture->height; ++r) {
            for (std::size_t x = static_cast<std::size_t>(picture->width); x < picture->stride();
                 ++x) {
                check(picture->row(r)[x] == 0);
            }
        }
    }
    const auto fromFile = read(inputFile(bytes));
    check(picture.has_value() == fromFile.has_value());
    if (picture) check(picture->levels == fromFile->levels && picture->width == fromFile->width);
    return 0;
}

#pragma once
// One limit on the memory a picture may take once decoded, shared by every reader: the gray
// picture (stride x height bytes) is checked against it before anything large is allocated, so
// a small file that describes a huge picture is refused at once with a reason the user can act
// on. Qt-free, so that any reader, the window and the command line can use it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace greyloom {

struct MemoryLimit {
    std::uint64_t bytes = 0;
    // How the user changes the limit, named at the end of a refusal: "--max-memory".
    std::string setting;
};

// Half of the machine's physical memory (sysconf), named "--max-memory".
std::uint64_t physicalMemoryBytes();
MemoryLimit defaultMemoryLimit();

// The bytes of the gray picture for width x height pixels: rows padded to 4 bytes.
std::uint64_t grayPictureBytes(std::uint64_t width, std::uint64_t height);

// Throws PictureError when a width x height gray picture does not fit `limit`:
// "a picture of 65536 x 65519 pixels needs 4.0 GB; the limit is 2.0 GB (--max-memory)".
void checkPictureFits(std::uint64_t width, std::uint64_t height, const MemoryLimit& limit);
// The same for a picture that needs `needed` bytes (a deeper one).
void checkPictureFits(std::uint64_t width, std::uint64_t height, std::uint64_t needed,
                      const MemoryLimit& limit);

// The limit as refusals end with it: "2.0 GB (--max-memory)".
std::string limitText(const MemoryLimit& limit);

// "512 bytes", "1.5 KB", "4.0 GB": binary units (1 KB = 1024 bytes), one decimal.
std::string byteSizeText(std::uint64_t bytes);

// "1048576", "512K", "64M", "8G", "1T" (binary units, case-insensitive, an optional trailing
// "B" or "iB": "8GB", "8GiB"); a whole number of at least 1 byte. Nothing on overflow or junk.
std::optional<std::uint64_t> parseByteSize(std::string_view text);

}  // namespace greyloom

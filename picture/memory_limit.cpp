#include "picture/memory_limit.hpp"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "picture/picture_error.hpp"

namespace greyloom {

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

MemoryLimit defaultMemoryLimit() {
    std::uint64_t half = physicalMemoryBytes() / 2;
    // A system that does not say how much memory it has: 1 GB is safe almost anywhere.
    if (half == 0) half = std::uint64_t{1} << 30;
    return MemoryLimit{half, "--max-memory"};
}

std::uint64_t grayPictureBytes(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t stride = width > kMax - 3 ? kMax : (width + 3) & ~std::uint64_t{3};
    if (height != 0 && stride > kMax / height) return kMax;
    return stride * height;
}

void checkPictureFits(std::uint64_t width, std::uint64_t height, const MemoryLimit& limit) {
    checkPictureFits(width, height, grayPictureBytes(width, height), limit);
}

void checkPictureFits(std::uint64_t width, std::uint64_t height, std::uint64_t needed,
                      const MemoryLimit& limit) {
    if (needed <= limit.bytes) return;
    std::string message = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels needs " + byteSizeText(needed) + "; the limit is " +
                          limitText(limit);
    throw PictureError(message, ErrorKind::TooLarge);
}

std::string limitText(const MemoryLimit& limit) {
    std::string text = byteSizeText(limit.bytes);
    if (!limit.setting.empty()) text += " (" + limit.setting + ")";
    return text;
}

std::string byteSizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Rounded to one decimal the value must stay below 1024 to keep its unit.
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::optional<std::uint64_t> parseByteSize(std::string_view text) {
    std::uint64_t number = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(begin, end, number);
    if (text.empty() || ec != std::errc{} || stop == begin) return std::nullopt;
    std::string suffix;
    for (const char* p = stop; p != end; ++p) {
        suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    unsigned shift = 0;
    if (!suffix.empty()) {
        static constexpr char kLetters[] = "KMGTPE";
        const std::string_view letters(kLetters);
        const std::size_t at = letters.find(suffix[0]);
        if (at != std::string_view::npos) {
            shift = 10 * static_cast<unsigned>(at + 1);
            suffix.erase(0, 1);
            if (suffix == "IB" || suffix == "B") suffix.clear();
        } else if (suffix == "B") {
            suffix.clear();
        }
        if (!suffix.empty()) return std::nullopt;
    }
    if (number == 0 ||
        (shift != 0 && number > (std::numeric_limits<std::uint64_t>::max() >> shift)))
        return std::nullopt;
    return number << shift;
}

}  // namespace greyloom

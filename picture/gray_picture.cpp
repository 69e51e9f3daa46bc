#include "picture/gray_picture.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <string>

#include "picture/picture_error.hpp"

namespace greyloom {

GrayPicture allocateGrayPicture(std::int32_t width, std::int32_t height) {
    GrayPicture picture;
    picture.width = width;
    picture.height = height;
    const std::size_t bytes = picture.stride() * static_cast<std::size_t>(height);
    try {
        picture.levels.reserve(bytes);
        // Large pictures get huge pages where the system offers them, which saves most of the
        // page faults of a first touch.
#ifdef MADV_HUGEPAGE
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        if (bytes >= 2 * kHuge) {
            std::uint8_t* data = picture.levels.data();
            const auto misalignment = reinterpret_cast<std::uintptr_t>(data) % kHuge;
            std::uint8_t* first = data + (misalignment == 0 ? 0 : kHuge - misalignment);
            const std::size_t whole =
                (bytes - static_cast<std::size_t>(first - data)) / kHuge * kHuge;
            if (whole != 0) ::madvise(first, whole, MADV_HUGEPAGE);
        }
#endif
        picture.levels.resize(bytes);
    } catch (const std::bad_alloc&) {
        throw PictureError("not enough memory for a gray picture of " + std::to_string(width) +
                               " x " + std::to_string(height) + " pixels",
                           ErrorKind::TooLarge);
    }
    return picture;
}

}  // namespace greyloom

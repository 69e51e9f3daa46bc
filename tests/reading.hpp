#pragma once
// Pictures read as the window first shows them: their gray levels through the default display
// range (an 8-bit picture's levels as they are).

#include <cstdint>
#include <filesystem>
#include <span>

#include "io/files/byte_source.hpp"
#include "io/readers/picture_reader.hpp"
#include "mapping/display_range.hpp"
#include "picture/memory_limit.hpp"

namespace greyloom::testing_support {

inline ReadOptions withLimit(const MemoryLimit& limit) {
    ReadOptions options;
    options.limit = limit;
    return options;
}

inline GrayPicture readGray(const std::filesystem::path& path,
                            const MemoryLimit& limit = defaultMemoryLimit()) {
    return grayAtDefaultRange(readPicture(ByteSource(path), withLimit(limit)));
}

inline GrayPicture decodeGray(std::span<const std::uint8_t> bytes,
                              const MemoryLimit& limit = defaultMemoryLimit()) {
    return grayAtDefaultRange(readPicture(ByteSource(bytes), withLimit(limit)));
}

}  // namespace greyloom::testing_support

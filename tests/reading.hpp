#pragma once
// Reading pictures in tests: as the window first shows them (their gray levels through the
// default display range, an 8-bit picture's levels as they are) or at their own depth, and their
// levels and values in the forms the tests compare.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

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

// A page (from 0) at its own depth.
inline SourcePicture readSource(std::span<const std::uint8_t> bytes, std::uint64_t page = 0) {
    ReadOptions options;
    options.page = page;
    return readPicture(ByteSource(bytes), options);
}

// The bytes are refused with `reason` among the words, and soon: a hostile file never hangs a read.
inline void expectRefusedSoon(std::span<const std::uint8_t> bytes, const std::string& reason) {
    const auto started = std::chrono::steady_clock::now();
    try {
        readSource(bytes);
        ADD_FAILURE() << "accepted";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// The rows of levels, top row first, without their padding.
using Levels = std::vector<std::vector<std::uint8_t>>;
inline Levels rowLevels(const GrayPicture& p) {
    Levels rows;
    for (std::int32_t y = 0; y < p.height; ++y) rows.emplace_back(p.row(y), p.row(y) + p.width);
    return rows;
}

// Every pixel's level at the picture's depth, and its value in the file's units, row by row.
inline std::vector<int> sourceLevels(const SourcePicture& p) {
    std::vector<int> levels;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) levels.push_back(static_cast<int>(p.level(x, y)));
    return levels;
}
inline std::vector<double> sourceValues(const SourcePicture& p) {
    std::vector<double> values;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) values.push_back(p.scale.valueOf(p.level(x, y)));
    return values;
}

}  // namespace greyloom::testing_support

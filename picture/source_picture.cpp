#include "picture/source_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "picture/memory_limit.hpp"
#include "picture/parallel.hpp"
#include "picture/picture_error.hpp"
#include "picture/picture_levels.hpp"

namespace greyloom {

double SampleScale::valueOf(std::int64_t level) const {
    if (depth == SampleDepth::Float) return minimum + static_cast<double>(level) * step;
    return static_cast<double>(level);
}

std::int64_t SampleScale::levelOf(double value) const {
    const double level = depth == SampleDepth::Float ? (value - minimum) / step : value;
    // Far beyond any level a range needs; keeps the conversion defined.
    constexpr double kFar = 1e12;
    return static_cast<std::int64_t>(std::llround(std::clamp(level, -kFar, kFar)));
}

std::string SampleScale::depthName() const {
    switch (depth) {
        case SampleDepth::Eight:
            return "8-bit";
        case SampleDepth::Sixteen:
            return "16-bit";
        case SampleDepth::Float:
            return "32-bit float";
    }
    return "8-bit";
}

std::string SampleScale::valueText(std::int64_t level) const {
    if (depth != SampleDepth::Float) return std::to_string(level);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", valueOf(level));
    return text.data();
}

SourcePicture SourcePicture::eightBit(GrayPicture picture) {
    SourcePicture source;
    source.gray = std::move(picture);
    return source;
}

std::uint32_t SourcePicture::level(std::int32_t x, std::int32_t y) const {
    if (isDeep()) return deep.rows().row(y)[x];
    return gray.row(y)[x];
}

std::uint64_t sourcePictureBytes(std::uint64_t width, std::uint64_t height, SampleDepth depth) {
    switch (depth) {
        case SampleDepth::Eight:
            return grayPictureBytes(width, height);
        case SampleDepth::Sixteen:
            return width * height * 2;
        case SampleDepth::Float:
            return width * height * 6;
    }
    return grayPictureBytes(width, height);
}

namespace {

constexpr std::size_t kPixelsPerPiece = std::size_t{1} << 20;

std::size_t rowsPerPiece(std::int32_t width) {
    return std::max<std::size_t>(1, kPixelsPerPiece / (static_cast<std::size_t>(width) + 1));
}

}  // namespace

std::string regionRefusal(std::int32_t width, std::int32_t height, const PictureRegion& r) {
    if (r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
        std::int64_t{r.x} + r.width <= width && std::int64_t{r.y} + r.height <= height)
        return {};
    std::string why = "the region ";
    why += std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
    why += " lies beyond the picture, whose pixels are 0.." + std::to_string(width - 1) +
           " across and 0.." + std::to_string(height - 1) + " down (" + std::to_string(width) +
           " x " + std::to_string(height) + ")";
    return why;
}

SourcePicture croppedTo(const SourcePicture& picture, const PictureRegion& r) {
    SourcePicture out;
    out.scale = picture.scale;
    if (picture.isDeep()) {
        out.deep.width = r.width;
        out.deep.height = r.height;
        out.deep.levels.resize(static_cast<std::size_t>(r.width) *
                               static_cast<std::size_t>(r.height));
        for (std::int32_t y = 0; y < r.height; ++y) {
            const std::uint16_t* from = picture.deep.rows().row(r.y + y) + r.x;
            std::copy_n(from, r.width,
                        out.deep.levels.data() +
                            static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width));
        }
        return out;
    }
    out.gray = allocateGrayPicture(r.width, r.height);
    for (std::int32_t y = 0; y < r.height; ++y)
        std::copy_n(picture.gray.row(r.y + y) + r.x, r.width, out.gray.row(y));
    return out;
}

LevelCounts countSourceLevels(const SourcePicture& picture, const PictureRegion& r) {
    if (!picture.isDeep()) {
        const std::size_t stride = picture.gray.stride();
        const std::size_t first =
            static_cast<std::size_t>(r.y) * stride + static_cast<std::size_t>(r.x);
        const std::size_t bytes =
            static_cast<std::size_t>(r.height - 1) * stride + static_cast<std::size_t>(r.width);
        const Histogram h = countLevels({picture.gray.levels.data() + first, bytes},
                                        static_cast<std::size_t>(r.width),
                                        static_cast<std::size_t>(r.height), stride);
        return {h.begin(), h.end()};
    }
    LevelCounts counts(65536, 0);
    for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
        const std::uint16_t* row = picture.deep.rows().row(y) + r.x;
        for (std::int32_t x = 0; x < r.width; ++x) ++counts[row[x]];
    }
    return counts;
}

LevelCounts countSourceLevels(const SourcePicture& picture) {
    if (!picture.isDeep()) {
        const Histogram h = countLevels(picture.gray);
        return {h.begin(), h.end()};
    }
    const DeepRows rows = picture.deep.rows();
    const auto total = static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height);
    LevelCounts sum(65536, 0);
    if (total == 0) return sum;
    // 32-bit counts per piece: a piece holds far fewer than 2^32 pixels.
    constexpr std::size_t kPiece = std::size_t{1} << 24;
    std::vector<std::vector<std::uint32_t>> partial(pieceCount(total, kPiece));
    runPieces(total, partial.size(), [&](std::size_t begin, std::size_t end, std::size_t piece) {
        std::vector<std::uint32_t>& counts = partial[piece];
        counts.assign(65536, 0);
        for (std::size_t i = begin; i < end; ++i) ++counts[rows.data[i]];
    });
    for (const auto& counts : partial) {
        for (std::size_t v = 0; v < sum.size(); ++v) sum[v] += counts[v];
    }
    return sum;
}

GrayPicture grayThrough(const SourcePicture& picture, std::span<const std::uint8_t> toGray) {
    GrayPicture out = allocateGrayPicture(picture.width(), picture.height());
    const auto width = static_cast<std::size_t>(out.width);
    parallelFor(static_cast<std::size_t>(out.height), rowsPerPiece(out.width),
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    for (std::size_t r = begin; r < end; ++r) {
                        const auto y = static_cast<std::int32_t>(r);
                        std::uint8_t* row = out.row(y);
                        if (picture.isDeep()) {
                            const std::uint16_t* in = picture.deep.rows().row(y);
                            for (std::size_t x = 0; x < width; ++x) row[x] = toGray[in[x]];
                        } else {
                            const std::uint8_t* in = picture.gray.row(y);
                            for (std::size_t x = 0; x < width; ++x) row[x] = toGray[in[x]];
                        }
                    }
                });
    return out;
}

}  // namespace greyloom

#include "io/gray_sink.hpp"

#include <algorithm>
#include <cmath>

#include "io/bmp_header.hpp"
#include "picture/memory_limit.hpp"

namespace greyloom {

Orientation Orientation::fromExif(unsigned value) {
    switch (value) {
        case 2:
            return {true, false, false};
        case 3:
            return {true, true, false};
        case 4:
            return {false, true, false};
        case 5:
            return {false, true, true};
        case 6:
            return {false, false, true};
        case 7:
            return {true, false, true};
        case 8:
            return {true, true, true};
        default:
            return {};
    }
}

std::string Orientation::name() const {
    if (!rotate90) {
        if (mirror && flip) return "rotated 180";
        if (mirror) return "mirrored";
        if (flip) return "flipped";
        return "none";
    }
    if (mirror && flip) return "rotated 270";
    if (mirror) return "mirrored, rotated 90";
    if (flip) return "flipped, rotated 90";
    return "rotated 90";
}

void checkGraySize(const StoredFacts& facts, const MemoryLimit& limit) {
    const auto width =
        static_cast<std::uint64_t>(facts.orientation.uprightWidth(facts.width, facts.height));
    const auto height =
        static_cast<std::uint64_t>(facts.orientation.uprightHeight(facts.width, facts.height));
    const std::uint64_t grayBytes = grayPictureBytes(width, height);
    if (grayBytes > bmp::kMaxGrayBytes) {
        throw PictureError("the picture is too big to hold: " + std::to_string(facts.width) +
                           " x " + std::to_string(facts.height) + " pixels need " +
                           std::to_string(grayBytes) + " bytes, more than the limit of " +
                           std::to_string(bmp::kMaxGrayBytes));
    }
    checkPictureFits(width, height, limit);
}

std::uint8_t reduceFloat(float v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

std::span<const std::uint8_t> GraySink::reduced(std::span<const std::uint16_t> samples) {
    reduced_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), reduced_.begin(),
                   [](std::uint16_t v) { return reduce16(v); });
    return reduced_;
}

void GraySink::putRow(std::int32_t y, std::span<const std::uint16_t> samples) {
    putRow(y, reduced(samples));
}

void GraySink::putRow(std::int32_t y, std::span<const float> samples) {
    reduced_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), reduced_.begin(), reduceFloat);
    putRow(y, std::span<const std::uint8_t>(reduced_));
}

void GraySink::putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                         std::span<const std::uint16_t> samples) {
    putPixels(y, first, step, reduced(samples));
}

std::uint64_t PictureBuilder::heldBytes(const StoredFacts& f) const {
    return grayPictureBytes(static_cast<std::uint64_t>(f.width),
                            static_cast<std::uint64_t>(f.height));
}

void PictureBuilder::start(std::int32_t storedWidth, std::int32_t storedHeight,
                           Orientation orientation) {
    storedWidth_ = storedWidth;
    storedHeight_ = storedHeight;
    orientation_ = orientation;
    const std::uint64_t bytes = grayPictureBytes(static_cast<std::uint64_t>(storedWidth),
                                                 static_cast<std::uint64_t>(storedHeight));
    bytesPerRow_ = storedHeight > 0 ? bytes / static_cast<std::uint64_t>(storedHeight) : 0;
    watch_.setTotal(bytes);
    watch_.advance(0);
}

void PictureBuilder::ensurePicture() {
    if (picture_) return;
    picture_ = allocateGrayPicture(orientation_.uprightWidth(storedWidth_, storedHeight_),
                                   orientation_.uprightHeight(storedWidth_, storedHeight_));
}

void PictureBuilder::store(std::int32_t storedY, std::int32_t storedX, std::uint8_t level) {
    const std::int32_t x = orientation_.mirror ? storedWidth_ - 1 - storedX : storedX;
    const std::int32_t y = orientation_.flip ? storedHeight_ - 1 - storedY : storedY;
    // A quarter turn clockwise: (x, y) of a w x h picture goes to (h - 1 - y, x).
    if (orientation_.rotate90) {
        picture_->row(x)[storedHeight_ - 1 - y] = level;
    } else {
        picture_->row(y)[x] = level;
    }
}

void PictureBuilder::putRow(std::int32_t y, std::span<const std::uint8_t> levels) {
    ensurePicture();
    const auto width = static_cast<std::size_t>(storedWidth_);
    if (!orientation_.rotate90) {
        const std::int32_t row = orientation_.flip ? storedHeight_ - 1 - y : y;
        std::uint8_t* out = picture_->row(row);
        if (orientation_.mirror) {
            std::reverse_copy(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(width),
                              out);
        } else {
            std::copy_n(levels.begin(), width, out);
        }
    } else {
        for (std::int32_t x = 0; x < storedWidth_; ++x)
            store(y, x, levels[static_cast<std::size_t>(x)]);
    }
    watch_.advance(bytesPerRow_);
}

void PictureBuilder::putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                               std::span<const std::uint8_t> levels) {
    ensurePicture();
    std::int32_t x = first;
    for (const std::uint8_t level : levels) {
        store(y, x, level);
        x += step;
    }
    // Progress by the share of the row's pixels.
    watch_.advance(bytesPerRow_ * levels.size() / static_cast<std::uint64_t>(storedWidth_));
}

void PictureBuilder::finish() { watch_.finish(); }

GrayPicture PictureBuilder::take() {
    if (!picture_) throw PictureError("the picture has no pixels");
    GrayPicture picture = std::move(*picture_);
    picture_.reset();
    return picture;
}

void LevelCounting::start(std::int32_t storedWidth, std::int32_t storedHeight, Orientation) {
    storedWidth_ = storedWidth;
    watch_.setTotal(static_cast<std::uint64_t>(storedWidth) *
                    static_cast<std::uint64_t>(storedHeight));
    watch_.advance(0);
}

void LevelCounting::putRow(std::int32_t, std::span<const std::uint8_t> levels) {
    for (std::int32_t x = 0; x < storedWidth_; ++x) ++counts_[levels[static_cast<std::size_t>(x)]];
    watch_.advance(static_cast<std::uint64_t>(storedWidth_));
}

void LevelCounting::putPixels(std::int32_t, std::int32_t, std::int32_t,
                              std::span<const std::uint8_t> levels) {
    for (const std::uint8_t level : levels) ++counts_[level];
    watch_.advance(levels.size());
}

}  // namespace greyloom

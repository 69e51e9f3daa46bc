#include "io/readers/gray_sink.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "io/bmp/bmp_header.hpp"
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
    checkBmpSize(facts);
    const auto width =
        static_cast<std::uint64_t>(facts.orientation.uprightWidth(facts.width, facts.height));
    const auto height =
        static_cast<std::uint64_t>(facts.orientation.uprightHeight(facts.width, facts.height));
    checkPictureFits(width, height, sourcePictureBytes(width, height, facts.depth), limit);
}

void checkBmpSize(const StoredFacts& facts) {
    const auto width =
        static_cast<std::uint64_t>(facts.orientation.uprightWidth(facts.width, facts.height));
    const auto height =
        static_cast<std::uint64_t>(facts.orientation.uprightHeight(facts.width, facts.height));
    const std::uint64_t grayBytes = grayPictureBytes(width, height);
    if (grayBytes > bmp::kMaxGrayBytes) {
        throw PictureError("the picture is too big to hold: " + std::to_string(facts.width) +
                               " x " + std::to_string(facts.height) + " pixels need " +
                               std::to_string(grayBytes) + " bytes, more than the limit of " +
                               std::to_string(bmp::kMaxGrayBytes),
                           ErrorKind::TooLarge);
    }
}

void setFloatSteps(SampleScale& scale, const FloatSpan& span, bool descending) {
    const float lo = span.any ? span.low : 0, hi = span.any ? span.high : 0;
    const double extent = static_cast<double>(hi) - static_cast<double>(lo);
    scale.minimum = descending ? hi : lo;
    const double step = extent > 0 && !(span.whole && extent <= 65535.0) ? extent / 65535.0 : 1.0;
    scale.step = step * (descending ? -1 : 1);
}

SampleScale scaleOf(const StoredFacts& facts) {
    SampleScale scale;
    scale.depth = facts.depth;
    scale.fullMax = facts.depth == SampleDepth::Eight ? 255 : facts.fullMax;
    scale.autoRangeFirst = facts.autoRange;
    if (facts.window) {
        scale.hasWindow = true;
        scale.windowLow = facts.window->first;
        scale.windowHigh = facts.window->second;
        scale.windowSigmoid = !facts.windows.empty() && facts.windows.front().function == "SIGMOID";
        if (!facts.windows.empty() && facts.windows.front().function == "LUT")
            scale.windowLut = facts.windows.front().lut;
    }
    return scale;
}

std::uint64_t PictureBuilder::heldBytes(const StoredFacts& f) const {
    return sourcePictureBytes(static_cast<std::uint64_t>(f.width),
                              static_cast<std::uint64_t>(f.height), f.depth);
}

void PictureBuilder::start(const StoredFacts& facts) {
    facts_ = facts;
    if (preview_ != nullptr && !facts.orientation.rotate90 && facts.depth != SampleDepth::Float &&
        facts.width > 0 && facts.height > 0) {
        const std::int64_t w = facts.width, h = facts.height, side = ReadPreview::kSide;
        std::int64_t tw = std::min(w, side), th = std::max<std::int64_t>(1, tw * h / w);
        if (h > w) {
            th = std::min(h, side);
            tw = std::max<std::int64_t>(1, th * w / h);
        }
        const std::lock_guard hold(preview_->lock);
        preview_->width = static_cast<std::int32_t>(tw);
        preview_->height = static_cast<std::int32_t>(th);
        preview_->deep = facts.depth != SampleDepth::Eight;
        preview_->levels.assign(static_cast<std::size_t>(tw * th), 0);
        ++preview_->version;
    } else {
        preview_ = nullptr;
    }
    const std::uint64_t bytes = heldBytes(facts);
    bytesPerRow_ = facts.height > 0 ? bytes / static_cast<std::uint64_t>(facts.height) : 0;
    watch_.addTotal(bytes);
    watch_.advance(0);
}

void PictureBuilder::ensurePicture() {
    if (picture_) return;
    const std::int32_t width = facts_.orientation.uprightWidth(facts_.width, facts_.height);
    const std::int32_t height = facts_.orientation.uprightHeight(facts_.width, facts_.height);
    SourcePicture picture;
    picture.scale = scaleOf(facts_);
    if (facts_.depth == SampleDepth::Eight) {
        picture.gray = allocateGrayPicture(width, height);
    } else {
        const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        try {
            picture.deep.levels.assign(pixels, 0);
            if (facts_.depth == SampleDepth::Float) floats_.assign(pixels, 0.0f);
        } catch (const std::bad_alloc&) {
            throw PictureError("not enough memory for a picture of " + std::to_string(width) +
                                   " x " + std::to_string(height) + " pixels at " +
                                   picture.scale.depthName(),
                               ErrorKind::TooLarge);
        }
        picture.deep.width = width;
        picture.deep.height = height;
    }
    picture_ = std::move(picture);
}

template <class Level>
void PictureBuilder::placeRow(Level* data, std::size_t stride, std::int32_t y,
                              std::span<const Level> levels) {
    const auto width = static_cast<std::size_t>(facts_.width);
    const Orientation o = facts_.orientation;
    if (!o.rotate90) {
        const std::int32_t row = o.flip ? facts_.height - 1 - y : y;
        Level* out = data + static_cast<std::size_t>(row) * stride;
        if (o.mirror) {
            std::reverse_copy(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(width),
                              out);
        } else {
            std::copy_n(levels.begin(), width, out);
        }
        return;
    }
    placePixels(data, stride, y, 0, 1, levels.first(width));
}

template <class Level>
void PictureBuilder::placePixels(Level* data, std::size_t stride, std::int32_t storedY,
                                 std::int32_t first, std::int32_t step,
                                 std::span<const Level> levels) {
    const Orientation o = facts_.orientation;
    const std::int32_t y = o.flip ? facts_.height - 1 - storedY : storedY;
    std::int32_t storedX = first;
    for (const Level level : levels) {
        const std::int32_t x = o.mirror ? facts_.width - 1 - storedX : storedX;
        // A quarter turn clockwise: (x, y) of a w x h picture goes to (h - 1 - y, x).
        if (o.rotate90) {
            data[static_cast<std::size_t>(x) * stride +
                 static_cast<std::size_t>(facts_.height - 1 - y)] = level;
        } else {
            data[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = level;
        }
        storedX += step;
    }
}

template <class Level>
void PictureBuilder::previewRow(std::int32_t y, std::span<const Level> levels) {
    const std::int64_t h = facts_.height, w = facts_.width;
    const std::int64_t row = facts_.orientation.flip ? h - 1 - y : y;
    const std::int64_t th = preview_->height, tw = preview_->width;
    // Preview row t shows upright row t x h / th (rounded down): the first t at or past this row.
    const std::int64_t t = (row * th + h - 1) / h;
    if (t >= th || t * h / th != row) return;
    const std::lock_guard hold(preview_->lock);
    std::uint16_t* out = preview_->levels.data() + t * tw;
    for (std::int64_t x = 0; x < tw; ++x) {
        std::int64_t from = x * w / tw;
        if (facts_.orientation.mirror) from = w - 1 - from;
        out[x] = levels[static_cast<std::size_t>(from)];
    }
    ++preview_->version;
}

template <class Level>
void PictureBuilder::putAny(std::int32_t y, std::int32_t first, std::int32_t step,
                            std::span<const Level> levels) {
    ensurePicture();
    SourcePicture& p = *picture_;
    const bool whole = step == 0;
    // Every reader sends rows at the depth it declared.
    if ((facts_.depth == SampleDepth::Eight) != std::is_same_v<Level, std::uint8_t>)
        throw PictureError("the decoder gave samples of another depth than the picture's");
    if constexpr (std::is_same_v<Level, std::uint8_t>) {
        if (whole) {
            placeRow(p.gray.levels.data(), p.gray.stride(), y, levels);
            if (preview_ != nullptr) previewRow(y, levels);
        } else {
            placePixels(p.gray.levels.data(), p.gray.stride(), y, first, step, levels);
        }
    } else {
        const auto stride = static_cast<std::size_t>(p.deep.width);
        if (whole) {
            placeRow(p.deep.levels.data(), stride, y, levels);
            if (preview_ != nullptr) previewRow(y, levels);
        } else {
            placePixels(p.deep.levels.data(), stride, y, first, step, levels);
        }
    }
    const std::uint64_t advance =
        whole ? bytesPerRow_
              : bytesPerRow_ * levels.size() / static_cast<std::uint64_t>(facts_.width);
    watch_.advance(advance);
}

void PictureBuilder::putRow(std::int32_t y, std::span<const std::uint8_t> levels) {
    putAny(y, 0, 0, levels);
}

void PictureBuilder::putRow(std::int32_t y, std::span<const std::uint16_t> levels) {
    putAny(y, 0, 0, levels);
}

void PictureBuilder::putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                               std::span<const std::uint8_t> levels) {
    putAny(y, first, step, levels);
}

void PictureBuilder::putPixels(std::int32_t y, std::int32_t first, std::int32_t step,
                               std::span<const std::uint16_t> levels) {
    putAny(y, first, step, levels);
}

void PictureBuilder::putRow(std::int32_t y, std::span<const float> samples) {
    if (facts_.depth != SampleDepth::Float) {
        throw PictureError("the picture declared whole-number samples and gave floats");
    }
    ensurePicture();
    placeRow(floats_.data(), static_cast<std::size_t>(picture_->deep.width), y, samples);
    watch_.advance(bytesPerRow_);
}

void PictureBuilder::quantizeFloats() {
    SampleScale& scale = picture_->scale;
    FloatSpan span;
    for (const float v : floats_) span.add(v);
    setFloatSteps(scale, span, facts_.descending);
    std::uint64_t nonFinite = 0;
    std::uint16_t* out = picture_->deep.levels.data();
    for (std::size_t i = 0; i < floats_.size(); ++i) {
        const float v = floats_[i];
        if (!std::isfinite(v)) ++nonFinite;
        out[i] = floatLevel(v, scale);
    }
    scale.nonFinite = nonFinite;
    floats_ = {};
}

void PictureBuilder::finish() {
    if (picture_ && facts_.depth == SampleDepth::Float) quantizeFloats();
    watch_.finish();
}

SourcePicture PictureBuilder::take() {
    if (!picture_) throw PictureError("the picture has no pixels");
    SourcePicture picture = std::move(*picture_);
    picture_.reset();
    return picture;
}

void LevelCounting::start(const StoredFacts& facts) {
    if ((facts.depth == SampleDepth::Float) != floatSteps_.has_value()) {
        throw PictureError("a float picture is counted on the steps of its span, and only it");
    }
    storedWidth_ = facts.width;
    counts_.scale = floatSteps_ ? *floatSteps_ : scaleOf(facts);
    counts_.counts.assign(counts_.scale.levelCount(), 0);
    watch_.addTotal(static_cast<std::uint64_t>(facts.width) *
                    static_cast<std::uint64_t>(facts.height));
    watch_.advance(0);
}

template <class Level>
void LevelCounting::count(std::span<const Level> levels) {
    if (counts_.scale.deep() == std::is_same_v<Level, std::uint8_t>)
        throw PictureError("the decoder gave samples of another depth than the picture's");
    for (const Level level : levels) ++counts_.counts[level];
    watch_.advance(levels.size());
}

void LevelCounting::putRow(std::int32_t, std::span<const std::uint8_t> levels) {
    count(levels.first(static_cast<std::size_t>(storedWidth_)));
}

void LevelCounting::putRow(std::int32_t, std::span<const std::uint16_t> levels) {
    count(levels.first(static_cast<std::size_t>(storedWidth_)));
}

void LevelCounting::putRow(std::int32_t, std::span<const float> samples) {
    if (!floatSteps_) throw PictureError("the decoder gave floats for a picture of whole numbers");
    for (const float v : samples.first(static_cast<std::size_t>(storedWidth_))) {
        ++counts_.counts[floatLevel(v, counts_.scale)];
        if (!std::isfinite(v)) ++counts_.scale.nonFinite;
    }
    watch_.advance(static_cast<std::uint64_t>(storedWidth_));
}

void FloatSpanning::start(const StoredFacts& facts) {
    if (facts.depth != SampleDepth::Float) wrongDepth();
    facts_ = facts;
    watch_.addTotal(static_cast<std::uint64_t>(facts.width) *
                    static_cast<std::uint64_t>(facts.height));
    watch_.advance(0);
}

void FloatSpanning::putRow(std::int32_t, std::span<const float> samples) {
    for (const float v : samples.first(static_cast<std::size_t>(facts_.width))) span_.add(v);
    watch_.advance(static_cast<std::uint64_t>(facts_.width));
}

void FloatSpanning::wrongDepth() {
    throw PictureError("the decoder gave whole numbers for a float picture");
}

void LevelCounting::putPixels(std::int32_t, std::int32_t, std::int32_t,
                              std::span<const std::uint8_t> levels) {
    count(levels);
}

void LevelCounting::putPixels(std::int32_t, std::int32_t, std::int32_t,
                              std::span<const std::uint16_t> levels) {
    count(levels);
}

}  // namespace greyloom

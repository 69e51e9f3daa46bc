#include "view/gray_zoom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace greyloom {

namespace {

std::int32_t coveredCount(std::int32_t size, double zoom) {
    // Pixel s is covered when s + 0.5 < size * zoom; a picture narrower than a screen pixel still
    // gets one.
    if (size <= 0) return 0;
    return std::max(1, static_cast<std::int32_t>(std::ceil(size * zoom - 0.5)));
}

// The picture pixel under the centre of each screen pixel of [begin, end), for zoom >= 1.
std::vector<std::int32_t> nearestIndices(std::int32_t begin, std::int32_t end, std::int32_t origin,
                                         double zoom, std::int32_t size) {
    std::vector<std::int32_t> indices;
    indices.reserve(static_cast<std::size_t>(end - begin));
    for (std::int32_t s = begin; s < end; ++s) {
        const auto i = static_cast<std::int32_t>(std::floor((s + 0.5 - origin) / zoom));
        indices.push_back(std::clamp(i, 0, size - 1));
    }
    return indices;
}

// For each screen pixel of [begin, end), the level pixels its span covers along one axis and the
// share of the span each covers.
struct AreaTaps {
    std::vector<std::int32_t> first;  // first level pixel of screen pixel s - begin
    std::vector<std::size_t> start;   // its weights are weights[start[i]] to weights[start[i + 1]]
    std::vector<float> weights;
};

// `step`: level pixels per screen pixel (at least 1); `limit`: the picture's edge in level pixels,
// which may cut the level's last pixel short.
AreaTaps areaTaps(std::int32_t begin, std::int32_t end, std::int32_t origin, double step,
                  double limit, std::int32_t size) {
    AreaTaps taps;
    const auto n = static_cast<std::size_t>(end - begin);
    taps.first.reserve(n);
    taps.start.reserve(n + 1);
    taps.weights.reserve(n * (static_cast<std::size_t>(step) + 2));
    for (std::int32_t s = begin; s < end; ++s) {
        const double a = std::max(0.0, (s - origin) * step);
        const double b = std::min(limit, (s + 1 - origin) * step);
        const std::int32_t i0 = std::clamp(static_cast<std::int32_t>(std::floor(a)), 0, size - 1);
        const std::int32_t i1 = std::clamp(static_cast<std::int32_t>(std::ceil(b)), i0 + 1, size);
        taps.first.push_back(i0);
        taps.start.push_back(taps.weights.size());
        if (b <= a) {  // rounding at the picture's edge: the nearest pixel
            taps.weights.push_back(1.0f);
            continue;
        }
        for (std::int32_t i = i0; i < i1; ++i) {
            const double covered = std::min(b, i + 1.0) - std::max(a, static_cast<double>(i));
            taps.weights.push_back(static_cast<float>(std::max(0.0, covered) / (b - a)));
        }
    }
    taps.start.push_back(taps.weights.size());
    return taps;
}

template <class Level>
void renderNearest(const BasicLevelRows<Level>& level, const ScreenPlacement& p,
                   const ScreenRect& area, Level* out, std::size_t outStride) {
    const std::vector<std::int32_t> columns =
        nearestIndices(area.left, area.right, p.originX, p.zoom, level.width);
    const std::vector<std::int32_t> rows =
        nearestIndices(area.top, area.bottom, p.originY, p.zoom, level.height);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const Level* source = level.row(rows[y]);
        Level* target = out + y * outStride;
        for (std::size_t x = 0; x < columns.size(); ++x)
            target[x] = source[static_cast<std::size_t>(columns[x])];
    }
}

template <class Level>
void renderArea(const BasicLevelRows<Level>& level, double scale, std::int32_t pictureWidth,
                std::int32_t pictureHeight, const ScreenPlacement& p, const ScreenRect& area,
                Level* out, std::size_t outStride) {
    const double step = 1.0 / (p.zoom * scale);
    const AreaTaps columns =
        areaTaps(area.left, area.right, p.originX, step, pictureWidth / scale, level.width);
    const AreaTaps rows =
        areaTaps(area.top, area.bottom, p.originY, step, pictureHeight / scale, level.height);
    const std::size_t width = columns.first.size();
    std::vector<float> sums(width);
    for (std::size_t y = 0; y < rows.first.size(); ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::size_t t = rows.start[y]; t < rows.start[y + 1]; ++t) {
            const float rowWeight = rows.weights[t];
            const Level* source =
                level.row(rows.first[y] + static_cast<std::int32_t>(t - rows.start[y]));
            for (std::size_t x = 0; x < width; ++x) {
                const Level* from = source + columns.first[x];
                const float* weight = columns.weights.data() + columns.start[x];
                const std::size_t count = columns.start[x + 1] - columns.start[x];
                float sum = 0;
                for (std::size_t i = 0; i < count; ++i) sum += weight[i] * from[i];
                sums[x] += rowWeight * sum;
            }
        }
        Level* target = out + y * outStride;
        constexpr auto kTop = static_cast<float>(std::numeric_limits<Level>::max());
        for (std::size_t x = 0; x < width; ++x)
            target[x] = static_cast<Level>(std::min(kTop, sums[x] + 0.5f));
    }
}

}  // namespace

ScreenRect coveredPixels(std::int32_t width, std::int32_t height, const ScreenPlacement& p) {
    return {p.originX, p.originY, p.originX + coveredCount(width, p.zoom),
            p.originY + coveredCount(height, p.zoom)};
}

void renderZoomed(const GrayPicture& picture, std::span<const GrayLevels> reductions,
                  const ScreenPlacement& placement, const ScreenRect& area, std::uint8_t* out,
                  std::size_t outStride) {
    renderZoomed(picture.rows(), reductions, placement, area, out, outStride);
}

template <class Level>
void renderZoomed(const BasicLevelRows<Level>& picture,
                  std::span<const BasicGrayLevels<Level>> reductions,
                  const ScreenPlacement& placement, const ScreenRect& area, Level* out,
                  std::size_t outStride) {
    if (area.empty() || picture.width <= 0 || picture.height <= 0) return;
    BasicLevelRows<Level> level = picture;
    if (placement.zoom >= 1) {
        renderNearest(level, placement, area, out, outStride);
        return;
    }
    // The coarsest reduction still at least as fine as the screen: halving k is used while
    // zoom * 2^k <= 1, so each screen pixel spans one to two of its pixels.
    std::size_t k = 0;
    double scale = 1;
    while (k < reductions.size() && placement.zoom * scale * 2 <= 1 + 1e-9) {
        const BasicGrayLevels<Level>& r = reductions[k];
        level = r.rows();
        ++k;
        scale *= 2;
    }
    renderArea(level, scale, picture.width, picture.height, placement, area, out, outStride);
}

template void renderZoomed(const LevelRows&, std::span<const GrayLevels>, const ScreenPlacement&,
                           const ScreenRect&, std::uint8_t*, std::size_t);
template void renderZoomed(const DeepRows&, std::span<const DeepLevels>, const ScreenPlacement&,
                           const ScreenRect&, std::uint16_t*, std::size_t);

}  // namespace greyloom

#pragma once
// Paint work split across the cores: a repaint's per-pixel work in bands of rows on Qt's thread
// pool, whose threads stay started between repaints.

#include <QThreadPool>
#include <algorithm>
#include <latch>
#include <utility>

namespace greyloom {

// About a tenth of a millisecond of lookups: enough to be worth a thread. A larger area gets
// proportionally more bands, so its repaint takes about as long as a smaller one's.
inline constexpr qint64 kPixelsPerBand = 128 * 1024;

// Runs convert(firstRow, endRow) over `rows` rows, split in bands on Qt's thread pool with this
// thread taking the first band, and returns when all bands are done.
template <typename Convert>
void forBands(int rows, qint64 pixels, const Convert& convert) {
    if (rows <= 0) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    const auto bands = static_cast<int>(
        std::clamp<qint64>(pixels / kPixelsPerBand, 1, std::min(rows, pool->maxThreadCount() + 1)));
    const auto band = [&](int b) { return std::pair(rows * b / bands, rows * (b + 1) / bands); };
    std::latch done(bands - 1);
    for (int b = 1; b < bands; ++b) {
        const auto task = [&convert, &done, range = band(b)] {
            convert(range.first, range.second);
            done.count_down();
        };
        if (!pool->tryStart(task)) task();  // a busy pool: do it here
    }
    const auto first = band(0);
    convert(first.first, first.second);
    done.wait();
}

}  // namespace greyloom

#include "io/writers/bmp_stream.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "io/bmp/bmp_reader.hpp"
#include "io/writers/bmp_writer.hpp"
#include "picture/gray_picture.hpp"
#include "picture/memory_limit.hpp"
#include "picture/parallel.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

// A band of the output: big enough for every core to share its decoding, small enough that the
// first one is soon ready to be written. On one core a band is decoded and written in turn,
// small enough to stay in the cache between the two.
constexpr std::size_t kBandBytes = std::size_t{2} << 20;
constexpr std::size_t kOneCoreBandBytes = std::size_t{256} << 10;

// A band's buffer. Two of kBandBytes are kept from one conversion for the next, as the threads
// are: freeing memory that every core has touched costs a round of TLB shootdowns (0.4 ms of a
// 24 MP BMP's 9 ms), and a batch's next file finds the pages touched already. Larger buffers
// (rows of more than a band) and those of conversions beside them come and go.
class BandBuffer {
  public:
    explicit BandBuffer(std::size_t bytes) : keepable_(bytes <= kBandBytes) {
        if (keepable_) {
            const std::lock_guard lock(keptMutex());
            if (!kept().empty()) {
                data_ = std::move(kept().back());
                kept().pop_back();
                return;
            }
        }
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(std::max(bytes, kBandBytes));
    }
    ~BandBuffer() {
        if (!keepable_) return;
        const std::lock_guard lock(keptMutex());
        if (kept().size() < 2) kept().push_back(std::move(data_));
    }
    BandBuffer(const BandBuffer&) = delete;
    BandBuffer& operator=(const BandBuffer&) = delete;
    std::uint8_t* get() const { return data_.get(); }

  private:
    // Never destroyed: they go with the process.
    static std::mutex& keptMutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<std::unique_ptr<std::uint8_t[]>>& kept() {
        static auto* k = new std::vector<std::unique_ptr<std::uint8_t[]>>;
        return *k;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    bool keepable_;
};

}  // namespace

bool convertBmpStreaming(ByteSource& input, const std::filesystem::path& output,
                         const ColorTable& table, const ReadOptions& options, Existing existing) {
    std::optional<BmpBandReader> reader = BmpBandReader::open(input, options);
    if (!reader) return false;
    const std::int32_t width = reader->width(), height = reader->height();
    const std::size_t stride = GrayPicture::strideFor(width);
    const auto rows = static_cast<std::size_t>(height);
    // One core to run on (not merely one thread asked for, beside which a writer thread runs on
    // another core): the bands are decoded and written in turn.
    const bool oneCore = usableCores() == 1;
    const std::size_t band =
        std::clamp<std::size_t>((oneCore ? kOneCoreBandBytes : kBandBytes) / stride, 1, rows);
    const std::size_t bands = (rows + band - 1) / band;
    // A band, or two decoded and written in turn, are all that is held, whatever the picture's
    // size.
    const std::size_t count = oneCore || bands == 1 ? 1 : 2;
    const std::uint64_t held = count * std::uint64_t{band} * stride;
    if (held > options.limit.bytes) {
        throw PictureError("converting the picture band by band needs " + byteSizeText(held) +
                               "; the limit is " + limitText(options.limit),
                           ErrorKind::TooLarge);
    }
    if (count == 2) reader->prepare(band);
    BmpRowWriter writer(output, width, height, table, existing);
    // Not zero-filled: that would touch every page on this thread before any work starts; the
    // decoding threads touch them first. Only the row padding the file needs is zeroed here.
    std::array<std::optional<BandBuffer>, 2> buffers;
    for (std::size_t i = 0; i < count; ++i) {
        const BandBuffer& b = buffers[i].emplace(band * stride);
        if (stride > static_cast<std::size_t>(width)) {
            for (std::size_t r = 0; r < band; ++r)
                std::fill(b.get() + r * stride + static_cast<std::size_t>(width),
                          b.get() + (r + 1) * stride, std::uint8_t{0});
        }
    }
    const bool topDown = reader->topDown();
    // The rows of band [first, first + n) in the file's order, from `buffer`.
    std::vector<std::span<const std::uint8_t>> out;
    const auto bandRows = [&](const std::uint8_t* buffer, std::size_t n) {
        out.resize(n);
        for (std::size_t r = 0; r < n; ++r)
            out[r] = {buffer + (topDown ? n - 1 - r : r) * stride, stride};
        return std::span<const std::span<const std::uint8_t>>(out);
    };
    const auto decodeBand = [&](std::size_t first, std::size_t n, std::uint8_t* buffer) {
        if (topDown) {
            reader->decode(rows - first - n, rows - first, buffer, stride);
        } else {
            reader->decode(first, first + n, buffer, stride);
        }
    };
    if (count == 1) {
        for (std::size_t first = 0; first < rows; first += band) {
            const std::size_t n = std::min(band, rows - first);
            decodeBand(first, n, buffers[0]->get());
            writer.write(bandRows(buffers[0]->get(), n));
        }
        reader->finish();
        writer.commit();
        return true;
    }
    // One thread writes the bands in turn while the pool decodes the next into the other buffer.
    struct Handoff {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t ready = 0;    // bands decoded
        std::size_t written = 0;  // bands written
        std::exception_ptr failure;
    } h;
    std::thread writerThread([&] {
        for (std::size_t k = 0; k < bands; ++k) {
            {
                std::unique_lock lock(h.mutex);
                h.changed.wait(lock, [&] { return h.ready > k || h.failure; });
                if (h.failure) return;
            }
            const std::size_t n = std::min(band, rows - k * band);
            try {
                writer.write(bandRows(buffers[k % 2]->get(), n));
            } catch (...) {
                const std::lock_guard lock(h.mutex);
                h.failure = std::current_exception();
                h.changed.notify_all();
                return;
            }
            const std::lock_guard lock(h.mutex);
            h.written = k + 1;
            h.changed.notify_all();
        }
    });
    try {
        for (std::size_t first = 0, k = 0; first < rows; first += band, ++k) {
            // Output rows [first, first + n) in the file's order, the bottom row first.
            const std::size_t n = std::min(band, rows - first);
            {
                // The buffer is free once the band two before is written.
                std::unique_lock lock(h.mutex);
                h.changed.wait(lock, [&] { return h.written + 2 > k || h.failure; });
                if (h.failure) break;
            }
            decodeBand(first, n, buffers[k % 2]->get());
            const std::lock_guard lock(h.mutex);
            h.ready = k + 1;
            h.changed.notify_all();
        }
    } catch (...) {
        // The writer stops too before the fault goes on.
        {
            const std::lock_guard lock(h.mutex);
            if (!h.failure) h.failure = std::current_exception();
            h.changed.notify_all();
        }
        writerThread.join();
        throw;
    }
    writerThread.join();
    if (h.failure) std::rethrow_exception(h.failure);
    reader->finish();
    writer.commit();
    return true;
}

}  // namespace greyloom

// Opening speed of the BMP reader: readBmpAsGray on 24-megapixel (6000 x 4000) pictures of several
// forms, written once into a temporary folder. Reported in bytes of input per second. The files
// stay in the page cache, so this measures the reader, not the disk.
//
//   build/bench/bmp_reader_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bmp_file.hpp"
#include "io/bmp/bmp_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace greyloom::bench;

// At 6000 pixels a row fills whole bytes in every form. Only the 1-bit form needs padding, since
// its 750 bytes are rounded up to 752.
constexpr std::int32_t kWidth = 6000;
constexpr std::int32_t kHeight = 4000;

// A cheap, fixed pseudo-random sequence: pictures with detail, the same on every run.
struct Noise {
    // Plain aggregate, so Noise{99} starts another sequence, while a default one repeats the same
    // bytes each time.
    std::uint32_t state = 12345;
    std::uint8_t next() {
        // The unsigned product wraps modulo 2^32, which the sequence relies on. The top byte is
        // returned because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    }
};

enum class Form { Rgb24, Rgb32, Rgb565, Pal8, Pal4, Pal1, Rle8, Rle4, Rle8Short };

bool isRle(Form form) {
    return form == Form::Rle8 || form == Form::Rle4 || form == Form::Rle8Short;
}

// One row of palette indices as in a drawing with texture: flat stretches of 8 to 55 pixels
// alternate with noisy ones.
void drawingRow(std::vector<std::uint8_t>& row, std::int32_t y, std::uint32_t levels,
                Noise& noise) {
    std::size_t x = 0;
    // Odd rows start with a flat stretch and even rows with a noisy one.
    bool flat = (y & 1) != 0;
    while (x < row.size()) {
        // Gives 8 to 55, as the remainder is at most 47. The inner loop cuts the last stretch at
        // the end of the row.
        const std::size_t len = 8 + noise.next() % 48;
        // The flat value steps every 64 pixels and every 32 rows: x = 640, y = 64 gives 10 + 2 =
        // 12.
        const auto base =
            static_cast<std::uint8_t>((x / 64 + static_cast<std::size_t>(y) / 32) % levels);
        for (std::size_t i = 0; i < len && x < row.size(); ++i, ++x) {
            // The remainder keeps indices below `levels`. With 16 levels they must fit in four
            // bits, because encodeRleRow packs two of them into a byte without masking.
            row[x] = flat ? base : static_cast<std::uint8_t>((base ^ noise.next()) % levels);
        }
        flat = !flat;
    }
}

// Stored pixels: smooth gradients with noise for the uncompressed forms; drawings for RLE; and,
// as the hardest case for RLE, random runs of 1 to 16 pixels and literals of 3 to 34.
Bytes pixelsOf(Form form) {
    Noise noise;
    Bytes out;
    if (form == Form::Rle8 || form == Form::Rle4) {
        std::vector<std::uint8_t> row(kWidth);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            drawingRow(row, y, form == Form::Rle4 ? 16 : 256, noise);
            encodeRleRow(row, form == Form::Rle4, out);
        }
        // The end-of-bitmap code, written once after the last row's own end-of-line code.
        out.insert(out.end(), {0, 1});
        return out;
    }
    if (form == Form::Rle8Short) {
        for (std::int32_t y = 0; y < kHeight; ++y) {
            std::int32_t x = 0;
            while (x < kWidth) {
                const std::int32_t left = kWidth - x;
                // 160 of the 256 byte values choose a run, so about five in eight codes are runs
                // and the others are literals.
                if (noise.next() < 160) {
                    const std::int32_t run = std::min(left, 1 + (noise.next() & 15));
                    out.push_back(static_cast<std::uint8_t>(run));
                    out.push_back(noise.next());
                    x += run;
                } else if (left >= 3) {
                    // A literal needs at least three pixels: after a zero byte, the counts 0, 1
                    // and 2 mean end of line, end of bitmap and a position jump.
                    const std::int32_t literal = std::min(left, 3 + (noise.next() & 31));
                    out.push_back(0);
                    out.push_back(static_cast<std::uint8_t>(literal));
                    for (std::int32_t i = 0; i < literal; ++i) out.push_back(noise.next());
                    // Literal data is padded to an even number of bytes, so five indices are
                    // followed by one zero.
                    if (literal & 1) out.push_back(0);
                    x += literal;
                } else {
                    // One or two pixels are too few for a literal, so they end the row as a run of
                    // one value.
                    out.push_back(static_cast<std::uint8_t>(left));
                    out.push_back(noise.next());
                    x += left;
                }
            }
            out.push_back(0);
            out.push_back(0);
        }
        out.push_back(0);
        out.push_back(1);
        return out;
    }
    const std::uint32_t bits = form == Form::Rgb24    ? 24
                               : form == Form::Rgb32  ? 32
                               : form == Form::Rgb565 ? 16
                               : form == Form::Pal8   ? 8
                               : form == Form::Pal4   ? 4
                                                      : 1;
    // Rows are padded to a multiple of four bytes. For 1 bit: (6000 + 31) / 32 = 188 words, or 752
    // bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(kWidth) * bits + 31) / 32 * 4;
    out.resize(rowBytes * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = out.data() + rowBytes * static_cast<std::size_t>(y);
        // Only the bytes that hold pixels are filled; the padding keeps the zeros from resize.
        for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * bits / 8; ++i) {
            // The gradient rises by one every 24 bytes and every 24 rows, wraps at 256, and
            // carries noise of 0 to 7.
            row[i] = static_cast<std::uint8_t>((i + static_cast<std::size_t>(y)) / 24 +
                                               (noise.next() & 7));
        }
    }
    return out;
}

Bytes fileOf(Form form) {
    const bool rle = isRle(form);
    // For the uncompressed forms this must agree with the depth chosen in pixelsOf, or the header
    // would describe rows of another length.
    const std::uint16_t bits = form == Form::Rgb24    ? 24
                               : form == Form::Rgb32  ? 32
                               : form == Form::Rgb565 ? 16
                               : form == Form::Pal8 || form == Form::Rle8 || form == Form::Rle8Short
                                   ? 8
                               : form == Form::Pal4 || form == Form::Rle4 ? 4
                                                                          : 1;
    // Rle4 has to be tested before `rle`, which is true for it as well. The BMP codes are 0 for
    // plain, 1 for RLE8, 2 for RLE4 and 3 for bit fields.
    const std::uint32_t compression = form == Form::Rle4     ? 2
                                      : rle                  ? 1
                                      : form == Form::Rgb565 ? 3
                                                             : 0;
    const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
    // Built before the headers because they store the size of the pixel data, which for RLE is
    // known only after encoding.
    const Bytes pixels = pixelsOf(form);
    const std::vector<std::uint32_t> masks =
        form == Form::Rgb565 ? std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}
                             : std::vector<std::uint32_t>{};
    Bytes b =
        bmpHeaders(static_cast<std::uint32_t>(kWidth), static_cast<std::uint32_t>(kHeight), bits,
                   compression, colours, static_cast<std::uint32_t>(pixels.size()), masks);
    Noise noise{99};
    // Each entry is three noise bytes and a zero. The loop does not run for the 16, 24 and 32-bit
    // forms, which have no palette.
    for (std::uint32_t i = 0; i < colours; ++i) {
        for (int c = 0; c < 3; ++c) b.push_back(noise.next());
        b.push_back(0);
    }
    // The pixels must follow the palette directly, since the offset in the header counts only
    // headers, masks and palette: 14 + 40 + 12 = 66 for Rgb565.
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// The folder with one file per form, made on first use and removed at exit.
class Pictures {
  public:
    static const Pictures& get() {
        // A local static, so no folder is made until a benchmark asks for a picture, and the
        // destructor runs at normal exit.
        static const Pictures pictures;
        return pictures;
    }
    fs::path pathOf(Form form) const {
        const fs::path path = folder_ / (std::to_string(static_cast<int>(form)) + ".bmp");
        // The library may call a benchmark function several times while it settles the iteration
        // count; later calls reuse the file.
        if (!fs::exists(path)) {
            const Bytes bytes = fileOf(form);
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out) throw std::runtime_error("cannot write " + path.string());
        }
        return path;
    }
    ~Pictures() {
        // The overload with an error code reports failure without throwing, which would end the
        // program if it left a destructor.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

  private:
    Pictures() {
        std::string name = (fs::temp_directory_path() / "greyloom-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // `name` holds the real path afterwards.
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = name;
    }
    fs::path folder_;
};

void readAsGray(benchmark::State& state, Form form) {
    // The file is generated here, outside the timed loop.
    const fs::path path = Pictures::get().pathOf(form);
    const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
    (void)greyloom::readBmpAsGray(path);  // warm the page cache
    for (auto _ : state) {
        // The picture is destroyed within each iteration, so releasing its memory is timed too.
        greyloom::GrayPicture picture = greyloom::readBmpAsGray(path);
        benchmark::DoNotOptimize(picture.levels.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    // Bytes per second counts the stored size, which for RLE varies with the content. This rate
    // counts 24 megapixels per iteration, so it compares the forms directly.
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                           benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

// Rates are based on wall-clock time, not on the CPU time of the calling thread.
BENCHMARK_CAPTURE(readAsGray, rgb24, Form::Rgb24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, rgb32, Form::Rgb32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, rgb16_565, Form::Rgb565)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, pal8, Form::Pal8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, pal4, Form::Pal4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, pal1, Form::Pal1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, rle8, Form::Rle8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, rle4, Form::Rle4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readAsGray, rle8_short_runs, Form::Rle8Short)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

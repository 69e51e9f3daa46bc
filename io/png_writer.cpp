#include "io/png_writer.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "io/atomic_file.hpp"
#include "io/picture_writer.hpp"

namespace greyloom {
namespace {

// The deflate output goes out as IDAT chunks of this size; the rows go in one by one.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// Photos compress about as well at 6 as at 9, in a fraction of the time.
constexpr int kCompressionLevel = 6;

void put32be(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Length, type, data and the CRC of type and data.
void writeChunk(AtomicFile& file, const char (&type)[5], std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> head;
    put32be(head, static_cast<std::uint32_t>(data.size()));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    // zlib takes a null buffer as a request for the initial value: empty data add nothing.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::vector<std::uint8_t> tail;
    put32be(tail, static_cast<std::uint32_t>(crc));
    const std::array<std::span<const std::uint8_t>, 3> pieces{head, data, tail};
    file.writeGather(pieces);
}

// A zlib stream whose output is written as IDAT chunks as it fills.
class IdatStream {
  public:
    IdatStream(AtomicFile& file, const std::filesystem::path& path)
        : file_(file), path_(path), out_(kChunkBytes) {
        if (deflateInit(&z_, kCompressionLevel) != Z_OK) refuseWrite(path_, "cannot start zlib");
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
    }
    ~IdatStream() { deflateEnd(&z_); }
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    void add(std::span<const std::uint8_t> bytes) { pump(bytes, Z_NO_FLUSH); }
    void finish() { pump({}, Z_FINISH); }

  private:
    void pump(std::span<const std::uint8_t> bytes, int flush) {
        // zlib does not write through next_in.
        z_.next_in = const_cast<Bytef*>(bytes.data());
        z_.avail_in = static_cast<uInt>(bytes.size());
        for (;;) {
            const int status = deflate(&z_, flush);
            if (status == Z_STREAM_ERROR) refuseWrite(path_, "zlib failed");
            if (z_.avail_out == 0) emit();
            if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_in == 0) break;
        }
        if (flush == Z_FINISH) emit();
    }
    void emit() {
        const std::size_t n = out_.size() - z_.avail_out;
        if (n > 0) writeChunk(file_, "IDAT", std::span<const std::uint8_t>(out_.data(), n));
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
    }

    AtomicFile& file_;
    const std::filesystem::path& path_;
    std::vector<std::uint8_t> out_;
    z_stream z_{};
};

}  // namespace

void writeGrayPng(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table) {
    refuseEmptyPicture(path, picture);
    refuseIncompletePicture(path, picture);

    AtomicFile file(path);
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                            '\r', '\n', 0x1A, '\n'};
    file.write(kSignature);

    std::vector<std::uint8_t> ihdr;
    put32be(ihdr, static_cast<std::uint32_t>(picture.width));
    put32be(ihdr, static_cast<std::uint32_t>(picture.height));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});  // 8-bit indices into a palette, not interlaced
    writeChunk(file, "IHDR", ihdr);

    std::vector<std::uint8_t> palette;
    for (const ColorEntry& e : table) palette.insert(palette.end(), {e.red, e.green, e.blue});
    writeChunk(file, "PLTE", palette);

    {
        IdatStream idat(file, path);
        // Each row is led by its filter type; none (0) suits palette pictures best.
        static constexpr std::array<std::uint8_t, 1> kNoFilter{0};
        const auto width = static_cast<std::size_t>(picture.width);
        const LevelRows rows = picture.rows();
        for (std::int32_t r = 0; r < picture.height; ++r) {
            idat.add(kNoFilter);
            idat.add(rows.rowBytes(r, width));
        }
        idat.finish();
    }
    writeChunk(file, "IEND", {});
    file.commit();
}

}  // namespace greyloom

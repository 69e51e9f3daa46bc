#include "io/writers/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "io/files/atomic_file.hpp"
#include "io/writers/picture_writer.hpp"
#include "picture/parallel.hpp"

namespace greyloom {
namespace {

// The deflate output goes out as IDAT chunks of this size; the rows go in one by one.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// Photos compress about as well at 6 as at 9, in a fraction of the time.
constexpr int kCompressionLevel = 6;
// Rows are compressed in pieces of about this many bytes, on every core; each piece starts from
// the 32 KiB before it, so the stream is hardly larger than a single one.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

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

// IDAT chunks of kChunkBytes, filled from the compressed stream as it comes.
class IdatChunks {
  public:
    explicit IdatChunks(AtomicFile& file) : file_(file) { buffer_.reserve(kChunkBytes); }
    void add(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kChunkBytes - buffer_.size());
            buffer_.insert(buffer_.end(), bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(n));
            bytes = bytes.subspan(n);
            if (buffer_.size() == kChunkBytes) flush();
        }
    }
    void flush() {
        if (!buffer_.empty()) writeChunk(file_, "IDAT", buffer_);
        buffer_.clear();
    }

  private:
    AtomicFile& file_;
    std::vector<std::uint8_t> buffer_;
};

// One piece of the stream: rows [first, end) with their filter bytes, compressed as raw deflate
// data that continues the pieces before it (their last 32 KiB are its dictionary) and ends on a
// byte boundary (a sync flush), or ends the stream.
struct Piece {
    std::vector<std::uint8_t> compressed;
    uLong adler = 1;
    std::size_t length = 0;
};

// Rows [first, end) of the picture as the PNG filters them: a 0 (no filter) before each row.
void filteredRows(const GrayPicture& picture, std::int32_t first, std::int32_t end,
                  std::vector<std::uint8_t>& out) {
    const auto width = static_cast<std::size_t>(picture.width);
    out.clear();
    for (std::int32_t r = first; r < end; ++r) {
        out.push_back(0);
        const std::uint8_t* row = picture.row(r);
        out.insert(out.end(), row, row + width);
    }
}

Piece compressPiece(const GrayPicture& picture, std::int32_t first, std::int32_t end, bool last,
                    const std::filesystem::path& path) {
    Piece piece;
    std::vector<std::uint8_t> input;
    filteredRows(picture, first, end, input);
    piece.length = input.size();
    piece.adler = adler32_z(1, input.data(), input.size());
    z_stream z{};
    if (deflateInit2(&z, kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        refuseWrite(path, "cannot start zlib");
    if (first > 0) {
        // The data just before this piece, as the one stream would have had them in its window.
        constexpr std::size_t kWindow = std::size_t{32} << 10;
        const auto rowBytes = static_cast<std::size_t>(picture.width) + 1;
        const auto rows = static_cast<std::int32_t>(std::min<std::size_t>(
            static_cast<std::size_t>(first), (kWindow + rowBytes - 1) / rowBytes));
        std::vector<std::uint8_t> before;
        filteredRows(picture, first - rows, first, before);
        const std::size_t keep = std::min(before.size(), kWindow);
        deflateSetDictionary(&z, before.data() + (before.size() - keep), static_cast<uInt>(keep));
    }
    piece.compressed.resize(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = piece.compressed.data();
    z.avail_out = static_cast<uInt>(piece.compressed.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
    piece.compressed.resize(piece.compressed.size() - z.avail_out);
    deflateEnd(&z);
    if (!done) refuseWrite(path, "zlib failed");
    return piece;
}

}  // namespace

void deflateRows(const GrayPicture& picture, std::size_t pieceBytes,
                 const std::filesystem::path& path,
                 const std::function<void(std::span<const std::uint8_t>)>& emit) {
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) + 1;
    const auto rowsPerPiece = static_cast<std::int32_t>(std::clamp<std::size_t>(
        pieceBytes / rowBytes, 1, static_cast<std::size_t>(picture.height)));
    const auto pieces =
        static_cast<std::size_t>((picture.height + rowsPerPiece - 1) / rowsPerPiece);
    // The zlib header of a default window at level 6.
    static constexpr std::array<std::uint8_t, 2> kHeader{0x78, 0x9C};
    emit(kHeader);
    uLong adler = 1;
    // A few pieces per thread at a time, written in order as soon as they are all done.
    const std::size_t group = std::max<std::size_t>(1, threadLimit());
    for (std::size_t g = 0; g < pieces; g += group) {
        const std::size_t n = std::min(group, pieces - g);
        std::vector<Piece> done(n);
        runPieces(n, n, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t k = begin; k < end; ++k) {
                const auto first = static_cast<std::int32_t>(g + k) * rowsPerPiece;
                const std::int32_t last = std::min(picture.height, first + rowsPerPiece);
                done[k] = compressPiece(picture, first, last, g + k + 1 == pieces, path);
            }
        });
        for (const Piece& piece : done) {
            emit(piece.compressed);
            adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length));
        }
    }
    std::array<std::uint8_t, 4> trailer{};
    for (int i = 0; i < 4; ++i)
        trailer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
    emit(trailer);
}

void writeGrayPng(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table, Existing existing, std::string_view note) {
    refuseEmptyPicture(path, picture);
    refuseIncompletePicture(path, picture);

    AtomicFile file(path, existing);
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
    if (!note.empty()) {
        std::vector<std::uint8_t> text{'G', 'r', 'e', 'y', 'l', 'o', 'o', 'm', 0};
        text.insert(text.end(), note.begin(), note.end());
        writeChunk(file, "tEXt", text);
    }

    {
        IdatChunks idat(file);
        deflateRows(picture, kPieceBytes, path,
                    [&](std::span<const std::uint8_t> bytes) { idat.add(bytes); });
        idat.flush();
    }
    writeChunk(file, "IEND", {});
    file.commit();
}

}  // namespace greyloom

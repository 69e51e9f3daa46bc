#include "io/writers/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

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

// Where row r of the picture is (width levels), for the rows the deflater asks for.
using RowAt = std::function<const std::uint8_t*(std::int32_t)>;

// Rows [first, end) as the PNG filters them: a 0 (no filter) before each row.
void filteredRows(const RowAt& rowAt, std::size_t width, std::int32_t first, std::int32_t end,
                  std::vector<std::uint8_t>& out) {
    out.clear();
    for (std::int32_t r = first; r < end; ++r) {
        out.push_back(0);
        const std::uint8_t* row = rowAt(r);
        out.insert(out.end(), row, row + width);
    }
}

// The rows before a piece that fill the 32 KiB window it starts from.
std::int32_t dictionaryRows(std::size_t width, std::int32_t first) {
    constexpr std::size_t kWindow = std::size_t{32} << 10;
    const std::size_t rowBytes = width + 1;
    return static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(first),
                                                           (kWindow + rowBytes - 1) / rowBytes));
}

Piece compressPiece(const RowAt& rowAt, std::size_t width, std::int32_t first, std::int32_t end,
                    bool last, const std::filesystem::path& path) {
    Piece piece;
    std::vector<std::uint8_t> input;
    filteredRows(rowAt, width, first, end, input);
    piece.length = input.size();
    piece.adler = adler32_z(1, input.data(), input.size());
    z_stream z{};
    if (deflateInit2(&z, kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        refuseWrite(path, "cannot start zlib");
    if (first > 0) {
        // The data just before this piece, as the one stream would have had them in its window.
        constexpr std::size_t kWindow = std::size_t{32} << 10;
        std::vector<std::uint8_t> before;
        filteredRows(rowAt, width, first - dictionaryRows(width, first), first, before);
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

// The zlib stream of a picture's rows, made as the rows come: pieces of about `pieceBytes`
// compressed apart on every core, a few pieces a thread at a time, each as soon as its rows
// are at hand, and joined into one valid stream. The pieces are the same however the rows come,
// and so is the stream.
class RowDeflater {
  public:
    RowDeflater(std::int32_t width, std::int32_t height, std::size_t pieceBytes,
                std::filesystem::path path, std::function<void(std::span<const std::uint8_t>)> emit)
        : width_(static_cast<std::size_t>(width)),
          height_(height),
          path_(std::move(path)),
          emit_(std::move(emit)) {
        rowsPerPiece_ = static_cast<std::int32_t>(std::clamp<std::size_t>(
            pieceBytes / (width_ + 1), 1, static_cast<std::size_t>(height)));
        pieces_ = static_cast<std::size_t>((height + rowsPerPiece_ - 1) / rowsPerPiece_);
        // The zlib header of a default window at level 6.
        static constexpr std::array<std::uint8_t, 2> kHeader{0x78, 0x9C};
        emit_(kHeader);
    }

    // Rows [0, available) are at `rowAt` (from `neededFrom()` on): the groups of pieces whose
    // rows are all there are compressed and emitted.
    void advance(std::int32_t available, const RowAt& rowAt) {
        const std::size_t group = std::max<std::size_t>(1, threadLimit());
        while (next_ < pieces_) {
            const std::size_t n = std::min(group, pieces_ - next_);
            const std::int32_t end =
                std::min(height_, static_cast<std::int32_t>(next_ + n) * rowsPerPiece_);
            if (end > available) return;
            std::vector<Piece> done(n);
            runPieces(n, n, [&](std::size_t begin, std::size_t stop, std::size_t) {
                for (std::size_t k = begin; k < stop; ++k) {
                    const auto first = static_cast<std::int32_t>(next_ + k) * rowsPerPiece_;
                    const std::int32_t last = std::min(height_, first + rowsPerPiece_);
                    done[k] =
                        compressPiece(rowAt, width_, first, last, next_ + k + 1 == pieces_, path_);
                }
            });
            for (const Piece& piece : done) {
                emit_(piece.compressed);
                adler_ = adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.length));
            }
            next_ += n;
        }
        if (next_ == pieces_ && !ended_) {
            std::array<std::uint8_t, 4> trailer{};
            for (int i = 0; i < 4; ++i)
                trailer[static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(adler_ >> (24 - 8 * i));
            emit_(trailer);
            ended_ = true;
        }
    }

    // The first row the pieces still to come need (their own rows and the window before them).
    std::int32_t neededFrom() const {
        if (next_ >= pieces_) return height_;
        const auto first = static_cast<std::int32_t>(next_) * rowsPerPiece_;
        return first - dictionaryRows(width_, first);
    }
    bool ended() const { return ended_; }

  private:
    std::size_t width_;
    std::int32_t height_;
    std::filesystem::path path_;
    std::function<void(std::span<const std::uint8_t>)> emit_;
    std::int32_t rowsPerPiece_ = 1;
    std::size_t pieces_ = 0;
    std::size_t next_ = 0;  // the first piece not yet emitted
    uLong adler_ = 1;
    bool ended_ = false;
};

void deflateRows(const GrayPicture& picture, std::size_t pieceBytes,
                 const std::filesystem::path& path,
                 const std::function<void(std::span<const std::uint8_t>)>& emit) {
    RowDeflater deflater(picture.width, picture.height, pieceBytes, path, emit);
    deflater.advance(picture.height, [&](std::int32_t r) { return picture.row(r); });
}

namespace {

// The signature and the chunks before the pixels.
void writeHead(AtomicFile& file, std::int32_t width, std::int32_t height, const ColorTable& table,
               std::string_view note) {
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                            '\r', '\n', 0x1A, '\n'};
    file.write(kSignature);
    std::vector<std::uint8_t> ihdr;
    put32be(ihdr, static_cast<std::uint32_t>(width));
    put32be(ihdr, static_cast<std::uint32_t>(height));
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
}

}  // namespace

void writeGrayPng(const std::filesystem::path& path, const GrayPicture& picture,
                  const ColorTable& table, Existing existing, std::string_view note) {
    refuseEmptyPicture(path, picture);
    refuseIncompletePicture(path, picture);
    AtomicFile file(path, existing);
    writeHead(file, picture.width, picture.height, table, note);
    {
        IdatChunks idat(file);
        deflateRows(picture, kPieceBytes, path,
                    [&](std::span<const std::uint8_t> bytes) { idat.add(bytes); });
        idat.flush();
    }
    writeChunk(file, "IEND", {});
    file.commit();
}

struct PngRowWriter::State {
    State(std::filesystem::path target, Existing existing)
        : path(std::move(target)), file(path, existing), idat(file) {}
    std::filesystem::path path;
    AtomicFile file;
    IdatChunks idat;
    std::optional<RowDeflater> deflater;  // once the chunks before the pixels are written
    // Rows [first, first + rows.size() / width) of the picture, kept until no piece needs them.
    std::vector<std::uint8_t> rows;
    std::int32_t first = 0;
    std::int32_t next = 0;  // rows given
};

PngRowWriter::PngRowWriter(const std::filesystem::path& path, std::int32_t width,
                           std::int32_t height, const ColorTable& table, Existing existing,
                           std::string_view note)
    : width_(width), height_(height) {
    if (width <= 0 || height <= 0) refuseWrite(path, "the picture has no pixels");
    state_ = std::make_unique<State>(path, existing);
    writeHead(state_->file, width, height, table, note);
    State& s = *state_;
    s.deflater.emplace(width, height, kPieceBytes, path,
                       [&s](std::span<const std::uint8_t> bytes) { s.idat.add(bytes); });
}

PngRowWriter::~PngRowWriter() = default;

void PngRowWriter::putRow(std::span<const std::uint8_t> levels) {
    State& s = *state_;
    const auto width = static_cast<std::size_t>(width_);
    if (s.next >= height_ || levels.size() < width)
        refuseWrite(s.path, "a row beyond the picture's, or shorter than its width");
    s.rows.insert(s.rows.end(), levels.begin(),
                  levels.begin() + static_cast<std::ptrdiff_t>(width));
    ++s.next;
    s.deflater->advance(s.next, [&](std::int32_t r) {
        return s.rows.data() + static_cast<std::size_t>(r - s.first) * width;
    });
    // What no piece to come needs is let go.
    const std::int32_t needed = std::min(s.deflater->neededFrom(), s.next);
    if (needed > s.first) {
        s.rows.erase(s.rows.begin(),
                     s.rows.begin() + static_cast<std::ptrdiff_t>(
                                          static_cast<std::size_t>(needed - s.first) * width));
        s.first = needed;
    }
}

void PngRowWriter::commit() {
    State& s = *state_;
    if (s.next != height_ || !s.deflater->ended())
        refuseWrite(s.path, "the picture's rows ended before its last");
    s.idat.flush();
    writeChunk(s.file, "IEND", {});
    s.file.commit();
}

}  // namespace greyloom

#include "io/gif_reader.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "io/gif_check.hpp"
#include "picture/gray_rule.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

struct Input {
    ByteSource* bytes;
    std::uint64_t next;
};

int readBytes(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<Input*>(gif->UserData);
    const std::uint64_t left = in->bytes->size() - std::min(in->next, in->bytes->size());
    auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count)));
    std::size_t done = 0;
    while (done < n) {
        const std::size_t piece = std::min(n - done, in->bytes->maxView());
        std::memcpy(out + done, in->bytes->at(in->next, piece), piece);
        in->next += piece;
        done += piece;
    }
    return static_cast<int>(n);
}

[[noreturn]] void refuse(int error) {
    const char* text = GifErrorString(error);
    throw PictureError(std::string("the GIF picture is truncated or corrupt: ") +
                       (text != nullptr ? text : "unknown error"));
}

// Levels of a colour map's entries; indices past it are black, as in the BMP reader.
std::array<std::uint8_t, 256> levelsOf(const ColorMapObject* map) {
    std::array<std::uint8_t, 256> levels{};
    if (map == nullptr) return levels;
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        const GifColorType& c = map->Colors[i];
        levels[static_cast<std::size_t>(i)] = grayOf(c.Red, c.Green, c.Blue);
    }
    return levels;
}

class Decoder {
  public:
    explicit Decoder(ByteSource& bytes) : input_{&bytes, 0} {
        int error = 0;
        gif_ = DGifOpen(&input_, readBytes, &error);
        if (gif_ == nullptr) refuse(error);
    }
    ~Decoder() { DGifCloseFile(gif_, nullptr); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Up to the first frame's descriptor.
    void findFirstFrame() {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) refuse(gif_->Error);
            if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif_) == GIF_ERROR) refuse(gif_->Error);
                return;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) refuse(gif_->Error);
                while (block != nullptr) {
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) refuse(gif_->Error);
                }
                continue;
            }
            throw PictureError("the GIF picture has no frame");
        }
    }

    StoredFacts facts() {
        findFirstFrame();
        const GifImageDesc& frame = gif_->Image;
        StoredFacts f;
        // A screen of no size (some writers leave it 0) is the frame's extent.
        f.width = gif_->SWidth > 0 ? gif_->SWidth : frame.Left + frame.Width;
        f.height = gif_->SHeight > 0 ? gif_->SHeight : frame.Top + frame.Height;
        return f;
    }

    void decode(const ReadOptions& options, GraySink& sink) {
        const StoredFacts f = facts();
        if (f.width <= 0 || f.height <= 0) throw PictureError("the GIF picture has no pixels");
        sink.checkFits(f, options.limit);
        const GifImageDesc& frame = gif_->Image;
        const std::array<std::uint8_t, 256> frameLevels =
            levelsOf(frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap);
        const std::uint8_t background =
            gif_->SColorMap != nullptr ? levelsOf(gif_->SColorMap)[gif_->SBackGroundColor & 255]
                                       : std::uint8_t{0};
        const auto width = static_cast<std::size_t>(f.width);
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(std::max(frame.Width, 1)));
        std::vector<std::uint8_t> levels(width, background);
        std::vector<bool> done(static_cast<std::size_t>(f.height), false);
        // The part of the frame on the screen.
        const int left = std::clamp(frame.Left, 0, f.width);
        const int right = std::clamp(frame.Left + frame.Width, 0, f.width);
        sink.start(f);
        // Interlaced frames store rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int first = frame.Interlace ? kStart[pass] : 0;
            const int step = frame.Interlace ? kStep[pass] : 1;
            for (int r = first; r < frame.Height; r += step) {
                if (DGifGetLine(gif_, indices.data(), frame.Width) == GIF_ERROR)
                    refuse(gif_->Error);
                const int y = frame.Top + r;
                if (y < 0 || y >= f.height) continue;
                for (int x = left; x < right; ++x)
                    levels[static_cast<std::size_t>(x)] =
                        frameLevels[indices[static_cast<std::size_t>(x - frame.Left)]];
                sink.putRow(y, std::span<const std::uint8_t>(levels));
                done[static_cast<std::size_t>(y)] = true;
            }
        }
        // The screen's rows the frame does not reach, once the frame has shown it is whole.
        std::fill(levels.begin(), levels.end(), background);
        for (std::int32_t y = 0; y < f.height; ++y)
            if (!done[static_cast<std::size_t>(y)])
                sink.putRow(y, std::span<const std::uint8_t>(levels));
        sink.finish();
    }

  private:
    Input input_;
    GifFileType* gif_ = nullptr;
};

}  // namespace

StoredFacts readGifFacts(ByteSource& source) { return Decoder(source).facts(); }

void decodeGif(ByteSource& source, const ReadOptions& options, GraySink& sink) {
    checkGifFirstFrameComplete(source);
    Decoder(source).decode(options, sink);
}

}  // namespace greyloom

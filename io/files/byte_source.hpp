#pragma once
// The bytes of a picture, seen through a window: either a span already in memory (the window is
// the whole span) or a file read with pread() into a buffer of a fixed size, so the file itself is
// never held in memory and never mapped. Reads past the end raise PictureError.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "picture/picture_error.hpp"

namespace greyloom {

class ByteSource {
  public:
    // The buffer of a file source; a view is never longer than this. A build may make it small
    // (the fuzz target does) so that small files, too, are read in several windows.
#ifdef GREYLOOM_FILE_WINDOW_BYTES
    static constexpr std::size_t kFileWindowBytes = GREYLOOM_FILE_WINDOW_BYTES;
#else
    static constexpr std::size_t kFileWindowBytes = std::size_t{256} << 10;
#endif
    static_assert(kFileWindowBytes >= 1024, "headers and palettes must fit one window");

    explicit ByteSource(std::span<const std::uint8_t> bytes);
    // Opens a regular file for reading; throws PictureError naming the file and the reason.
    explicit ByteSource(const std::filesystem::path& path);
    // Another window onto the bytes of `other`, with a buffer of its own: reads through it and
    // through `other` may run on different threads at once. `other` must outlive it.
    // `windowBytes` (1024 up to other's, 0: other's) sizes a file's buffer; given, the buffer
    // is made at once, on this thread.
    struct Sibling {};
    ByteSource(const ByteSource& other, Sibling, std::size_t windowBytes = 0);
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    std::uint64_t size() const { return size_; }
    // The longest view at() can give in one piece.
    std::size_t maxView() const { return maxView_; }
    // A file's descriptor, for a helper process to read it through; -1 for bytes in memory.
    int descriptor() const { return fd_; }
    // The bytes in memory; empty for a file.
    std::span<const std::uint8_t> memory() const {
        return fd_ < 0 ? std::span<const std::uint8_t>(window_, windowSize_)
                       : std::span<const std::uint8_t>();
    }

    // The `count` bytes at `offset`, contiguous and valid until the next call. `count` must not
    // exceed maxView(); bytes past the end of the file raise PictureError.
    const std::uint8_t* at(std::uint64_t offset, std::size_t count) {
        if (offset >= windowStart_ && offset - windowStart_ <= windowSize_ &&
            count <= windowSize_ - (offset - windowStart_)) {
            return window_ + (offset - windowStart_);
        }
        return refill(offset, count);
    }

    // Copies the `count` bytes at `offset` to `out`, window by window, for a decoder that reads
    // into its own buffer; bytes past the end raise PictureError.
    void copy(std::uint64_t offset, std::uint8_t* out, std::size_t count);

    // Tells the system that the `count` bytes at `offset` come next, so that a file's disk
    // reads them while the bytes before are decoded. Only a hint; nothing for bytes in memory.
    void willNeed(std::uint64_t offset, std::uint64_t count) const;

  private:
    const std::uint8_t* refill(std::uint64_t offset, std::size_t count);

    const std::uint8_t* window_ = nullptr;
    std::uint64_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
    std::uint64_t size_ = 0;
    std::size_t maxView_ = 0;
    int fd_ = -1;
    bool ownsFd_ = false;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t bufferSize_ = 0;
    std::filesystem::path path_;
};

}  // namespace greyloom

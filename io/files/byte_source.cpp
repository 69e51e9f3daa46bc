#include "io/files/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "picture/display_name.hpp"

namespace greyloom {

namespace {

std::string systemReason(int error) { return std::strerror(error); }

constexpr std::size_t kFirstReadBytes = std::size_t{16} << 10;

}  // namespace

ByteSource::ByteSource(std::span<const std::uint8_t> bytes)
    : window_(bytes.data()),
      windowSize_(bytes.size()),
      size_(bytes.size()),
      maxView_(std::numeric_limits<std::size_t>::max()) {}

ByteSource::ByteSource(const std::filesystem::path& path) : path_(path) {
    // Non-blocking: opening a named pipe would otherwise wait for a writer, forever if none
    // comes. A pipe is then refused like any file that is not a regular one.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        throw PictureError("cannot open " + displayName(path) + ": " + systemReason(errno),
                           ErrorKind::CannotRead);
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        const int error = errno;
        ::close(fd_);
        throw PictureError("cannot read " + displayName(path) + ": " + systemReason(error),
                           ErrorKind::CannotRead);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd_);
        throw PictureError("cannot read " + displayName(path) + ": not a regular file",
                           ErrorKind::CannotRead);
    }
    // Reads of a regular file do not block anyway; cleared so that a file system that honours
    // the flag (some network ones) does not return EAGAIN.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    ownsFd_ = true;
    size_ = static_cast<std::uint64_t>(status.st_size);
    maxView_ = kFileWindowBytes;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

ByteSource::ByteSource(const ByteSource& other, Sibling, std::size_t windowBytes)
    : size_(other.size_), maxView_(other.maxView_), fd_(other.fd_), path_(other.path_) {
    if (fd_ >= 0 && windowBytes != 0) {
        maxView_ = std::clamp<std::size_t>(windowBytes, 1024, maxView_);
        // Made on the thread that makes the sibling, not on the one that reads through it: a
        // thread's first allocation gives it a malloc arena of its own, system calls that hold
        // the memory map's lock while the other threads fault their pages in.
        bufferSize_ = static_cast<std::size_t>(std::min<std::uint64_t>(maxView_, size_));
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize_);
    }
    if (fd_ < 0) {  // bytes in memory: the whole span is the window
        window_ = other.window_;
        windowStart_ = other.windowStart_;
        windowSize_ = other.windowSize_;
    }
}

ByteSource::~ByteSource() {
    if (ownsFd_) ::close(fd_);
}

void ByteSource::copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, maxView_);
        std::memcpy(out + done, at(offset + done, n), n);
        done += n;
    }
}

void ByteSource::willNeed(std::uint64_t offset, std::uint64_t count) const {
    if (fd_ < 0 || offset >= size_) return;
    ::posix_fadvise(fd_, static_cast<off_t>(offset),
                    static_cast<off_t>(std::min(count, size_ - offset)), POSIX_FADV_WILLNEED);
}

const std::uint8_t* ByteSource::refill(std::uint64_t offset, std::size_t count) {
    if (offset > size_ || count > size_ - offset) {
        throw PictureError("the file ends after " + std::to_string(size_) + " bytes, before the " +
                               std::to_string(count) + " bytes at offset " + std::to_string(offset),
                           ErrorKind::Truncated);
    }
    if (fd_ < 0 || count > maxView_) {
        // A memory source holds everything in its window; only a bug gets here.
        throw PictureError("internal error: a read of " + std::to_string(count) +
                           " bytes does not fit the reader's window");
    }
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(maxView_, size_ - offset));
    if (bufferSize_ < room) {
        // Every byte of it is read into before it is used.
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(room);
        bufferSize_ = room;
    }
    // A file's first read is mostly its header: filling the window would touch its fresh pages,
    // which costs more than reading the bytes after the header a second time. (A sibling's
    // first read is rows.)
    const std::size_t want =
        ownsFd_ && window_ == nullptr ? std::min(room, std::max(count, kFirstReadBytes)) : room;
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ::pread(fd_, buffer_.get() + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PictureError("cannot read " + displayName(path_) + ": " + systemReason(errno),
                               ErrorKind::CannotRead);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < count) {
        throw PictureError(
            "cannot read " + displayName(path_) + ": the file became shorter while it was read",
            ErrorKind::CannotRead);
    }
    window_ = buffer_.get();
    windowStart_ = offset;
    windowSize_ = got;
    return window_;
}

}  // namespace greyloom

#include "files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace greyloom {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = std::size_t{1} << 16;
// Pieces at least this large skip the buffer and go to the kernel as they are.
constexpr std::size_t kDirectWrite = kBufferSize / 2;
constexpr int kMaxSymlinkHops = 40;
constexpr int kMaxNameAttempts = 100;

[[noreturn]] void fail(const fs::path& file, int error, std::string_view what = {}) {
    std::string message = "cannot write " + file.string() + ": ";
    if (!what.empty()) {
        message += what;
        message += " (";
        message += std::strerror(error);
        message += ")";
    } else {
        message += std::strerror(error);
    }
    throw WriteError(message);
}

// The file a write to `target` would land in: a symlink is followed to the file it names, so
// the link stays a link and the file behind it gets the new content.
fs::path resolveLinks(const fs::path& target) {
    fs::path current = target;
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) fail(target, ec.value());
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    fail(target, ELOOP);
}

std::string randomSuffix() {
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the exclusive create below still prevents any clash.
        const auto mix = static_cast<unsigned long>(getpid()) * 2654435761u ^
                         static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&bytes));
        std::memcpy(bytes, &mix, std::min(sizeof mix, sizeof bytes));
    }
    std::string s;
    for (unsigned char b : bytes) s += kDigits[b % (sizeof kDigits - 1)];
    return s;
}

// Writes every byte of `vec`, going on after interrupted and short writes.
void writeAll(int fd, const fs::path& target, std::span<iovec> vec) {
    while (!vec.empty()) {
        const ssize_t n = ::writev(fd, vec.data(), static_cast<int>(vec.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(target, errno);
        }
        if (n == 0) fail(target, EIO);
        // A short write: drop what went out and go on with the rest.
        auto done = static_cast<std::size_t>(n);
        while (!vec.empty() && done >= vec.front().iov_len) {
            done -= vec.front().iov_len;
            vec = vec.subspan(1);
        }
        if (done > 0) {
            vec.front().iov_base = static_cast<std::uint8_t*>(vec.front().iov_base) + done;
            vec.front().iov_len -= done;
        }
    }
}

void syncFolder(const fs::path& folder) {
    // Makes the rename itself durable; the new content is already in place, so a failure here
    // is not worth undoing a finished write for.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    while (::fsync(dir) != 0 && errno == EINTR) {
    }
    ::close(dir);
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    if (target_.empty()) fail(target_, ENOENT);
    const fs::path file = resolveLinks(target_);
    if (!file.has_filename()) fail(target_, EISDIR);

    // Check the existing target before anything is written: the rename would otherwise replace
    // a file the user may not write, or a directory's entry.
    struct stat existing {};
    bool exists = false;
    if (::stat(file.c_str(), &existing) == 0) {
        exists = true;
        if (S_ISDIR(existing.st_mode)) fail(target_, EISDIR);
        if (!S_ISREG(existing.st_mode)) fail(target_, EINVAL, "not a regular file");
        // Nobody may write it: a file marked read-only stays read-only, also for root, whom
        // the access check below would let through.
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            fail(target_, EACCES, "the file is read-only");
        }
        // With the effective ids, as open() would check; also catches a read-only file system
        // and immutable files, without opening the file (which watchers would see as a write).
        if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) fail(target_, errno);
    } else if (errno != ENOENT) {
        fail(target_, errno);
    }

    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // Hidden and next to the target, so the final rename stays within one file system. Long
    // names are cut so that the temporary name still fits the name limit.
    const std::string base = file.filename().string().substr(0, 200);
    // A new file gets 0666 less the umask from the kernel itself; a replaced file starts private
    // and takes the old file's bits below.
    const mode_t createMode = exists ? S_IRUSR | S_IWUSR : 0666;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        fs::path candidate = folder / ("." + base + "." + randomSuffix() + ".tmp");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                              createMode);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(candidate);
            break;
        }
        if (errno != EEXIST) fail(target_, errno);
    }
    if (fd_ < 0) fail(target_, EEXIST, "no free temporary name");

    // The destructor does not run for a constructor that throws: clean up here.
    try {
        file_ = file;
        replacing_ = exists;
        if (exists) {
            // Keep the owner where we may (root replacing a user's file), then the permission
            // bits; chown clears set-id bits, so the mode comes second.
            if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
                [[maybe_unused]] const int ignored =
                    ::fchown(fd_, existing.st_uid, existing.st_gid);
            }
            if (::fchmod(fd_, existing.st_mode & 07777) != 0) fail(target_, errno);
        }
        buffer_.reserve(kBufferSize);
    } catch (...) {
        ::close(fd_);
        ::unlink(temp_.c_str());
        throw;
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) fail(target_, EBADF);
    if (bytes.size() >= kDirectWrite) {
        const std::span<const std::uint8_t> one[] = {bytes};
        writeGather(one);
        return;
    }
    if (buffer_.size() + bytes.size() > kBufferSize) flushBuffer();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void AtomicFile::writeGather(std::span<const std::span<const std::uint8_t>> pieces) {
    if (fd_ < 0) fail(target_, EBADF);
    // Whatever is buffered goes first, as the first piece of the same gather write.
    iovec vec[IOV_MAX];
    std::size_t next = 0;
    bool bufferPending = !buffer_.empty();
    while (bufferPending || next < pieces.size()) {
        std::size_t count = 0;
        if (bufferPending) {
            vec[count++] = iovec{buffer_.data(), buffer_.size()};
            bufferPending = false;
        }
        for (; next < pieces.size() && count < IOV_MAX; ++next) {
            if (pieces[next].empty()) continue;
            // writev only reads through iov_base.
            vec[count++] =
                iovec{const_cast<std::uint8_t*>(pieces[next].data()), pieces[next].size()};
        }
        try {
            writeAll(fd_, target_, std::span<iovec>(vec, count));
        } catch (const WriteError&) {
            abandon();
            throw;
        }
        // Start writing back to the disk now, so the sync in commit() has less left to wait for.
        // Only a hint: its result does not matter.
        if (replacing_) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    buffer_.clear();
}

void AtomicFile::abandon() {
    // After a failed write the content is incomplete: nothing may commit it any more.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void AtomicFile::flushBuffer() {
    if (buffer_.empty()) return;
    writeGather({});
}

void AtomicFile::commit() {
    if (committed_) return;
    if (fd_ < 0) fail(target_, EBADF);
    flushBuffer();
    // The sync guards the file being replaced: without it a crash just after the rename could
    // leave neither the old content nor the new. A new file puts nothing at stake, so it is
    // left to the system's own writeback, as any other program's output is.
    while (replacing_ && ::fsync(fd_) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        // A later sync could report success without the data being on disk.
        abandon();
        fail(target_, error);
    }
    const int fd = fd_;
    fd_ = -1;
    // close() may report a late write error (NFS); EINTR leaves the descriptor closed on Linux.
    if (::close(fd) != 0 && errno != EINTR) fail(target_, errno);
    if (::rename(temp_.c_str(), file_.c_str()) != 0) fail(target_, errno);
    committed_ = true;
    if (replacing_) syncFolder(temp_.parent_path());
}

}  // namespace greyloom

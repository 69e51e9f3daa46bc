#include "io/files/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "io/files/removal_on_signal.hpp"
#include "picture/display_name.hpp"

namespace greyloom {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = std::size_t{1} << 16;
// Pieces at least this large skip the buffer and go to the kernel as they are.
constexpr std::size_t kDirectWrite = kBufferSize / 2;
constexpr int kMaxSymlinkHops = 40;
constexpr int kMaxNameAttempts = 100;

std::atomic<bool> gNamelessTemporaries{true};

[[noreturn]] void fail(const fs::path& file, int error, std::string_view what = {}) {
    std::string message = "cannot write " + displayName(file) + ": ";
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

// The descriptor that names like /dev/stdout, /dev/fd/3 or /proc/self/fd/3 stand for.
std::optional<int> descriptorNamed(const fs::path& path) {
    std::error_code ec;
    const std::string name = fs::absolute(path, ec).lexically_normal().native();
    if (ec) return std::nullopt;
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(::getpid()) + "/fd/"};
    for (const std::string& prefix : prefixes) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stoi(digits);
    }
    return std::nullopt;
}

// Where a write to `target` lands: a symlink is followed to the file it names, so the link stays
// a link and the file behind it gets the new content; a descriptor's name stops the walk, since
// the "link" of /proc/self/fd/N may name a pipe or a deleted file.
struct Destination {
    fs::path file;
    int descriptor = -1;  // >= 0: write to this open descriptor
    bool exists = false;
    // A symlink that names no file: its name is taken, and a new file would appear elsewhere.
    bool dangling = false;
    struct stat status {};
    bool direct = false;  // not a regular file: written straight through
};

Destination inspect(const fs::path& target) {
    if (target.empty()) fail(target, ENOENT, "the file name is empty");
    Destination d;
    fs::path current = target;
    for (int hop = 0;; ++hop) {
        if (hop == kMaxSymlinkHops) fail(target, ELOOP);
        if (const std::optional<int> fd = descriptorNamed(current)) {
            const int flags = ::fcntl(*fd, F_GETFL);
            if (flags < 0) fail(target, errno);
            if ((flags & O_ACCMODE) == O_RDONLY) fail(target, EBADF, "not open for writing");
            d.descriptor = *fd;
            d.direct = true;
            return d;
        }
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) fail(target, ec.value());
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    d.file = current;
    if (!d.file.has_filename()) fail(target, EISDIR);

    if (::stat(d.file.c_str(), &d.status) == 0) {
        d.exists = true;
        if (S_ISDIR(d.status.st_mode)) fail(target, EISDIR);
        if (!S_ISREG(d.status.st_mode)) {
            d.direct = true;
            return d;
        }
        // Nobody may write it: a file marked read-only stays read-only, also for root, whom
        // the access check below would let through.
        if ((d.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            fail(target, EACCES, "the file is read-only");
        }
        // With the effective ids, as open() would check; also catches a read-only file system
        // and immutable files, without opening the file (which watchers would see as a write).
        if (::faccessat(AT_FDCWD, d.file.c_str(), W_OK, AT_EACCESS) != 0) fail(target, errno);
    } else if (errno != ENOENT) {
        fail(target, errno);
    } else {
        d.dangling = d.file != target;
    }
    // The temporary file and the rename both need a folder we may write in.
    const fs::path folder = d.file.has_parent_path() ? d.file.parent_path() : fs::path(".");
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0) {
        if (errno == ENOENT) fail(target, ENOENT, "its folder does not exist");
        fail(target, errno);
    }
    if (!S_ISDIR(folderStatus.st_mode)) fail(target, ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        fail(target, errno, "its folder is not writable");
    }
    return d;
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

// A fresh hidden name beside the target, made by `make` (which returns 0, or the errno of its
// failure): names are tried until one is free. Each is recorded for removal on a signal before
// it exists, so that no signal can come between its creation and its record. `error` is EEXIST
// when every name tried was taken.
struct ClaimedName {
    fs::path path;
    int ticket = -1;
    int error = 0;
};

template <typename Make>
ClaimedName claimFreshName(const fs::path& folder, const std::string& base, Make make) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        fs::path candidate = folder / ("." + base + "." + randomSuffix() + ".tmp");
        const int ticket = removeOnSignal(candidate);
        const int error = make(candidate);
        if (error == 0) return {std::move(candidate), ticket, 0};
        forgetRemoval(ticket);
        if (error != EEXIST) return {{}, -1, error};
    }
    return {{}, -1, EEXIST};
}

// Writes every byte of `vec`, going on after interrupted and short writes.
// At the file's position, or from `at` on.
void writeAll(int fd, const fs::path& target, std::span<iovec> vec, off_t at = -1) {
    while (!vec.empty()) {
        const ssize_t n = at < 0 ? ::writev(fd, vec.data(), static_cast<int>(vec.size()))
                                 : ::pwritev(fd, vec.data(), static_cast<int>(vec.size()), at);
        if (n > 0 && at >= 0) at += n;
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

void checkWritable(const std::filesystem::path& target) { (void)inspect(target); }

bool nameTaken(const fs::path& target) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(target, ec);
    if (ec || !fs::exists(link)) return false;
    if (fs::is_regular_file(link)) return true;
    if (!fs::is_symlink(link)) return false;
    // A link to a regular file, or to nothing; one to a pipe or a device is written through.
    const fs::file_status named = fs::status(target, ec);
    return !fs::exists(named) || fs::is_regular_file(named);
}

bool writtenStraight(const std::filesystem::path& target) {
    try {
        return inspect(target).direct;
    } catch (const WriteError&) {
        return false;
    }
}

void AtomicFile::setNamelessTemporaries(bool nameless) { gNamelessTemporaries = nameless; }

AtomicFile::AtomicFile(std::filesystem::path target, Existing existing)
    : target_(std::move(target)), existing_(existing) {
    const Destination d = inspect(target_);
    if (d.direct) {
        // A pipe, a terminal or a device: there is nothing to replace, so write to it as it is.
        // A descriptor's name writes to that descriptor, at its offset and with its flags.
        fd_ = d.descriptor >= 0 ? ::fcntl(d.descriptor, F_DUPFD_CLOEXEC, 3)
                                : ::open(d.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) fail(target_, errno);
        direct_ = true;
        buffer_.reserve(kBufferSize);
        return;
    }
    file_ = d.file;
    if ((d.exists || d.dangling) && existing_ == Existing::Keep) {
        throw FileExists(displayName(target_) +
                         (d.dangling ? " is a symbolic link to no file" : " exists"));
    }
    replacing_ = d.exists;
    folder_ = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
    // Hidden and next to the target, so the final rename stays within one file system. Long
    // names are cut so that the temporary name still fits the name limit.
    base_ = file_.filename().string().substr(0, 200);
    // A new file gets 0666 less the umask from the kernel itself; a replaced file starts private
    // and takes the old file's bits below.
    openTemporary(folder_, base_, d.exists ? S_IRUSR | S_IWUSR : 0666);

    // The destructor does not run for a constructor that throws: clean up here.
    try {
        if (d.exists) {
            // Keep the owner where we may (root replacing a user's file), then the permission
            // bits; chown clears set-id bits, so the mode comes second.
            if (d.status.st_uid != ::geteuid() || d.status.st_gid != ::getegid()) {
                [[maybe_unused]] const int ignored =
                    ::fchown(fd_, d.status.st_uid, d.status.st_gid);
            }
            if (::fchmod(fd_, d.status.st_mode & 07777) != 0) fail(target_, errno);
        }
        buffer_.reserve(kBufferSize);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        forgetRemoval(cleanupSlot_);
        throw;
    }
}

void AtomicFile::openTemporary(const fs::path& folder, const std::string& base, mode_t createMode) {
    if (gNamelessTemporaries) {
        // No name until commit(): whatever ends the program, even SIGKILL, leaves nothing.
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        if (fd >= 0) {
            fd_ = fd;
            return;
        }
        // Only a file system (or kernel) without nameless files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(target_, errno);
    }
    int fd = -1;
    ClaimedName name = claimFreshName(folder, base, [&](const fs::path& candidate) {
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    createMode);
        return fd >= 0 ? 0 : errno;
    });
    if (name.error == EEXIST) fail(target_, EEXIST, "no free temporary name");
    if (name.error != 0) fail(target_, name.error);
    fd_ = fd;
    temp_ = std::move(name.path);
    cleanupSlot_ = name.ticket;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
    forgetRemoval(cleanupSlot_);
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
    gather(pieces, -1);
}

void AtomicFile::writeGatherAt(std::uint64_t offset,
                               std::span<const std::span<const std::uint8_t>> pieces) {
    if (direct_) throw std::logic_error("AtomicFile: a file written straight has no places");
    flushBuffer();
    gather(pieces, static_cast<off_t>(offset));
}

void AtomicFile::gather(std::span<const std::span<const std::uint8_t>> pieces, off_t at) {
    if (fd_ < 0) fail(target_, EBADF);
    // Whatever is buffered goes first, as the first piece of the same gather write.
    iovec vec[IOV_MAX];
    std::size_t next = 0;
    bool bufferPending = !buffer_.empty();
    while (bufferPending || next < pieces.size()) {
        std::size_t count = 0, bytes = 0;
        if (bufferPending) {
            vec[count++] = iovec{buffer_.data(), buffer_.size()};
            bytes += buffer_.size();
            bufferPending = false;
        }
        for (; next < pieces.size() && count < IOV_MAX; ++next) {
            if (pieces[next].empty()) continue;
            // writev only reads through iov_base.
            vec[count++] =
                iovec{const_cast<std::uint8_t*>(pieces[next].data()), pieces[next].size()};
            bytes += pieces[next].size();
        }
        try {
            writeAll(fd_, target_, std::span<iovec>(vec, count), at);
        } catch (const WriteError&) {
            abandon();
            throw;
        }
        if (at >= 0) at += static_cast<off_t>(bytes);
        // Start writing back to the disk now, so the sync in commit() has less left to wait for.
        // Only a hint: its result does not matter.
        if (replacing_) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    buffer_.clear();
}

void AtomicFile::reserve(std::uint64_t bytes) {
    if (direct_ || fd_ < 0 || bytes == 0) return;
    // The file at its size from the start: on ext4 a write that extends a file takes a journal
    // handle, which waits on a commit in progress (a 24 MB BMP's writes took 4.8 ms, 3.5 after
    // this). A file system that cannot allocate ahead says so, and the writes extend the file as
    // before; a full one is told by the write that finds it full.
    (void)::fallocate(fd_, 0, 0, static_cast<off_t>(bytes));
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
    if (direct_) {
        const int fd = fd_;
        fd_ = -1;
        committed_ = true;
        if (::close(fd) != 0 && errno != EINTR) fail(target_, errno);
        return;
    }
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
    if (temp_.empty()) nameTemporary();
    const int fd = fd_;
    fd_ = -1;
    // close() may report a late write error (NFS); EINTR leaves the descriptor closed on Linux.
    if (::close(fd) != 0 && errno != EINTR) fail(target_, errno);
    if (existing_ == Existing::Keep) {
        placeWithoutReplacing();
    } else if (::rename(temp_.c_str(), file_.c_str()) != 0) {
        fail(target_, errno);
    }
    committed_ = true;
    forgetRemoval(cleanupSlot_);
    cleanupSlot_ = -1;
    if (replacing_) syncFolder(folder_);
}

void AtomicFile::placeWithoutReplacing() {
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    // A file system without the flag: a hard link is made only where no file is.
    if (error == EINVAL || error == ENOSYS) {
        if (::link(temp_.c_str(), file_.c_str()) == 0) {
            ::unlink(temp_.c_str());
            return;
        }
        error = errno;
    }
    if (error == EEXIST) throw FileExists(displayName(target_) + " exists");
    fail(target_, error);
}

void AtomicFile::nameTemporary() {
    // rename() needs a name; link() cannot replace the target. The name lives only until the
    // rename just after, and is recorded for removal meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    ClaimedName name = claimFreshName(folder_, base_, [&](const fs::path& candidate) {
        int linked =
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc, the descriptor itself (which needs a privilege).
        if (linked != 0 && errno == ENOENT) {
            linked = ::linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
        }
        return linked == 0 ? 0 : errno;
    });
    if (name.error != 0) {
        abandon();
        if (name.error == EEXIST) fail(target_, EEXIST, "no free temporary name");
        fail(target_, name.error);
    }
    temp_ = std::move(name.path);
    cleanupSlot_ = name.ticket;
}

}  // namespace greyloom

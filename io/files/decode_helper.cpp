/*
 * Runs a separate decoder program on a picture and collects its outcome. The constructor of a run
 * hands over the input descriptor, a reply pipe and, if asked for, shared memory or a second pipe
 * for the result, then spawns the helper. read() drains the result pipe while the helper works,
 * and finish() comes last: it closes that pipe, waits for the helper to end and then takes its
 * reply text. Both wait through waited(), which notices cancellation and charges the time spent to
 * one limit shared by the whole run.
 */
#include "io/files/decode_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "io/files/program_modules.hpp"
#include "picture/picture_error.hpp"

extern char** environ;

namespace greyloom {
namespace {

// `fd` moved above the descriptors the helper's are dup2'ed to, so that no dup2 onto itself
// keeps its close-on-exec flag.
int raised(int fd) {
    if (fd < 0 || fd >= 10) return fd;
    // Descriptor 3, say, becomes 10 or the next free number above it. The old one is closed even
    // when the duplication fails, so the caller gets -1 and nothing leaks.
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// A descriptor closed when it goes, raised.
class Fd {
  public:
    // Takes ownership, and may change the number: use get() afterwards, not the value passed in.
    explicit Fd(int fd = -1) : fd_(raised(fd)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }
    Fd& operator=(Fd&& other) noexcept {
        // Without this check a self-move would close the descriptor and lose it.
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// The bytes in memory (standard input) as a file the helper can read.
Fd memoryFile(std::span<const std::uint8_t> bytes) {
    Fd fd(::memfd_create("greyloom-input", MFD_CLOEXEC));
    if (fd.get() < 0)
        throw PictureError("cannot hand the picture to the decoder: out of memory",
                           ErrorKind::TooLarge);
    for (std::size_t done = 0; done < bytes.size();) {
        // A write may take fewer bytes than offered, so the loop goes on from what was taken. It
        // leaves the file position at the end, and a duplicate shares that position.
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw PictureError("cannot hand the picture to the decoder: out of memory",
                               ErrorKind::TooLarge);
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

const std::filesystem::path& helperProgram() {
    static std::string why;
    // Looked up once per process. A failed search is remembered too, so later calls throw with the
    // same reason.
    static const std::filesystem::path path = programFile("greyloom-decode", why);
    if (path.empty()) {
        throw PictureError(
            "the decoder program greyloom-decode cannot be found (" + why + "); reinstall Greyloom",
            ErrorKind::CannotRead);
    }
    return path;
}

}  // namespace

// The helper writes through the descriptor and this process sees the bytes through the shared
// mapping, without a copy. A size of zero throws like a failed allocation, since an empty mapping
// is not possible.
SharedBytes::SharedBytes(std::size_t size) : size_(size) {
    fd_ = raised(::memfd_create("greyloom-result", MFD_CLOEXEC));
    void* p = MAP_FAILED;
    if (fd_ >= 0 && size > 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0)
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        if (fd_ >= 0) ::close(fd_);
        throw PictureError("out of memory for the decoded picture", ErrorKind::TooLarge);
    }
    data_ = static_cast<std::uint8_t*>(p);
}

SharedBytes::~SharedBytes() {
    ::munmap(data_, size_);
    ::close(fd_);
}

// The division gives milliseconds: a result of 320 MiB adds 10240 to the 10000, so 20240 in all.
std::chrono::milliseconds helperTimeFor(std::uint64_t bytes) {
    // Ten seconds, and one more for every 32 MiB the result holds: a library that decodes far
    // slower than that is stuck.
    return std::chrono::milliseconds(10000 + bytes / (std::uint64_t{32} << 10));
}

HelperRun::HelperRun(ByteSource& input, const HelperJob& job, const SharedBytes* output, bool piped)
    : limit_(job.timeLimit) {
    const std::filesystem::path& program = helperProgram();
    // Closed when the constructor returns; the helper's own duplicate keeps the memory file alive.
    // A file source's descriptor is borrowed and stays open.
    const Fd memory = input.descriptor() < 0 ? memoryFile(input.memory()) : Fd();
    const int inputFd = input.descriptor() < 0 ? memory.get() : input.descriptor();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw PictureError("cannot start the decoder", ErrorKind::CannotRead);
    Fd replyRead(ends[0]), replyWrite(ends[1]);
    Fd resultRead, resultWrite;
    if (piped) {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw PictureError("cannot start the decoder", ErrorKind::CannotRead);
        resultRead = Fd(ends[0]);
        resultWrite = Fd(ends[1]);
        // A larger pipe lets the helper decode a few rows ahead; the default serves too.
        ::fcntl(resultRead.get(), F_SETPIPE_SZ, 1 << 20);
        ::fcntl(resultRead.get(), F_SETFL, O_NONBLOCK);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No terminal for the libraries: their messages may quote the file, patient data included.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The duplicates made here lose the close-on-exec flag, which is how they reach the helper
    // while the originals do not.
    posix_spawn_file_actions_adddup2(&actions, inputFd, kHelperInputFd);
    if (output != nullptr)
        posix_spawn_file_actions_adddup2(&actions, output->descriptor(), kHelperOutputFd);
    if (piped) posix_spawn_file_actions_adddup2(&actions, resultWrite.get(), kHelperOutputFd);
    posix_spawn_file_actions_adddup2(&actions, replyWrite.get(), kHelperReplyFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise be inherited through exec. The helper starts
    // with none blocked and all at their default action, so writing to a closed pipe ends it even
    // if this process ignores SIGPIPE.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = {program.string(), std::to_string(job.memoryCap)};
    words.insert(words.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv;
    // Pointers are taken once the list is complete: adding a word later could move the strings and
    // leave them dangling.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawned != 0) {
        throw PictureError(
            std::string("cannot start the decoder program: ") + std::strerror(spawned),
            ErrorKind::CannotRead);
    }
    // Members take over only after a successful spawn. The destructor does not run for a
    // constructor that throws, so until here the local owners do the closing.
    child_ = child;
    // Only the helper holds the write ends now: their end is its end.
    replyWrite.reset();
    resultWrite.reset();
    reply_ = replyRead.release();
    result_ = resultRead.release();
}

HelperRun::~HelperRun() {
    if (child_ >= 0) stop();
    if (reply_ >= 0) ::close(reply_);
    if (result_ >= 0) ::close(result_);
}

// Needs child_ >= 0, because kill() with -1 signals every process it may reach. Waiting afterwards
// reaps the helper, and clearing child_ keeps a reused process number from being signalled later.
void HelperRun::stop() {
    int status = 0;
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
}

// Returns false once the limit is passed, with the helper killed. Only time spent waiting here
// counts, not the caller's work between reads, and the limit can be overrun by about one pause.
bool HelperRun::waited(std::chrono::milliseconds pause, const ReadWatch& watch) {
    try {
        watch.advance(0);
    } catch (const ReadCancelled&) {
        stop();
        throw;
    }
    if (waiting_ > limit_) {
        stop();
        timedOut_ = true;
        return false;
    }
    const auto before = std::chrono::steady_clock::now();
    // With a result pipe the wait ends early when data or the end arrives; otherwise it sleeps the
    // full pause.
    if (result_ >= 0) {
        pollfd ready{result_, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(pause.count()));
    } else {
        std::this_thread::sleep_for(pause);
    }
    waiting_ += std::chrono::steady_clock::now() - before;
    return true;
}

// True only when all `count` bytes arrived. On false, `out` may be partly filled; finish() then
// tells how the helper ended.
bool HelperRun::read(std::uint8_t* out, std::size_t count, const ReadWatch& watch) {
    while (count > 0) {
        if (result_ < 0 || child_ < 0) return false;
        const ssize_t n = ::read(result_, out, count);
        if (n > 0) {
            out += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        if (!waited(std::chrono::milliseconds(20), watch)) return false;
    }
    return true;
}

HelperResult HelperRun::finish(const ReadWatch& watch) {
    HelperResult result;
    result.timedOut = timedOut_;
    // A helper that would write more than was read ends on the closed pipe.
    if (result_ >= 0) ::close(result_);
    result_ = -1;
    // The pause doubles from 1 ms through 2, 4, 8 and 16 to 20, so a quick helper is noticed soon
    // and a slow one costs few wakeups. After a timeout in read() child_ is already -1 and the
    // loop is skipped.
    for (int pause = 1; child_ >= 0; pause = std::min(pause * 2, 20)) {
        int status = 0;
        const pid_t done = ::waitpid(child_, &status, WNOHANG);
        if (done == child_) {
            if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
            result.ok = result.exitStatus == 0;
            child_ = -1;
            break;
        }
        // There is no child left to wait for, so its status cannot be learned.
        if (done < 0 && errno != EINTR) {
            child_ = -1;
            break;
        }
        if (!waited(std::chrono::milliseconds(pause), watch)) {
            result.timedOut = true;
            return result;
        }
    }
    if (result.timedOut) return result;
    // Its line, which it wrote before it ended; a bounded read, whatever it wrote.
    char text[1024];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(reply_, text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof text) break;
    }
    result.text.assign(text, got);
    while (!result.text.empty() && result.text.back() == '\n') result.text.pop_back();
    return result;
}

HelperResult runHelper(ByteSource& input, const HelperJob& job, const SharedBytes* output,
                       const ReadWatch& watch) {
    HelperRun run(input, job, output, false);
    return run.finish(watch);
}

}  // namespace greyloom

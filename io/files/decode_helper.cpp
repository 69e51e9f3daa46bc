#include "io/files/decode_helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// A descriptor closed when it goes, raised.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(raised(fd)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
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
    static const std::filesystem::path path = programFile("greyloom-decode", why);
    if (path.empty()) {
        throw PictureError(
            "the decoder program greyloom-decode cannot be found (" + why + "); reinstall Greyloom",
            ErrorKind::CannotRead);
    }
    return path;
}

}  // namespace

SharedBytes::SharedBytes(std::size_t size) : size_(size) {
    fd_ = raised(::memfd_create("greyloom-result", MFD_CLOEXEC));
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw PictureError("out of memory for the decoded picture", ErrorKind::TooLarge);
    }
    if (size > 0 && !map()) {
        ::close(fd_);
        throw PictureError("out of memory for the decoded picture", ErrorKind::TooLarge);
    }
}

bool SharedBytes::map() {
    if (data_ != nullptr) return true;
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || status.st_size <= 0) return false;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = static_cast<std::size_t>(status.st_size);
    return true;
}

SharedBytes::~SharedBytes() {
    if (data_ != nullptr) ::munmap(data_, size_);
    ::close(fd_);
}

std::chrono::milliseconds helperTimeFor(std::uint64_t bytes) {
    // Ten seconds, and one more for every 32 MiB the result holds: a library that decodes far
    // slower than that is stuck.
    return std::chrono::milliseconds(10000 + bytes / (std::uint64_t{32} << 10));
}

HelperResult runHelper(ByteSource& input, const HelperJob& job, const SharedBytes* output,
                       const ReadWatch& watch) {
    const std::filesystem::path& program = helperProgram();
    const Fd memory = input.descriptor() < 0 ? memoryFile(input.memory()) : Fd();
    const int inputFd = input.descriptor() < 0 ? memory.get() : input.descriptor();
    int reply[2];
    if (::pipe2(reply, O_CLOEXEC) != 0)
        throw PictureError("cannot start the decoder", ErrorKind::CannotRead);
    Fd replyRead(reply[0]), replyWrite(reply[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No terminal for the libraries: their messages may quote the file, patient data included.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, inputFd, kHelperInputFd);
    if (output != nullptr)
        posix_spawn_file_actions_adddup2(&actions, output->descriptor(), kHelperOutputFd);
    posix_spawn_file_actions_adddup2(&actions, replyWrite.get(), kHelperReplyFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = {program.string(), std::to_string(job.memoryCap)};
    words.insert(words.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw PictureError(
            std::string("cannot start the decoder program: ") + std::strerror(spawned),
            ErrorKind::CannotRead);
    }
    replyWrite.reset();

    const auto stop = [child] {
        int status = 0;
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    };
    HelperResult result;
    const auto started = std::chrono::steady_clock::now();
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
            result.ok = result.exitStatus == 0;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        try {
            watch.advance(0);
        } catch (const ReadCancelled&) {
            stop();
            throw;
        }
        if (std::chrono::steady_clock::now() - started > job.timeLimit) {
            stop();
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    // Its line, which it wrote before it ended; a bounded read, whatever it wrote.
    char text[1024];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(replyRead.get(), text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof text) break;
    }
    result.text.assign(text, got);
    while (!result.text.empty() && result.text.back() == '\n') result.text.pop_back();
    return result;
}

}  // namespace greyloom

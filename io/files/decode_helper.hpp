#pragma once
// The format libraries that are not safe on hostile files (cfitsio, GDCM's codecs) run in the
// helper program greyloom-decode: a process of its own, started afresh with posix_spawn (never a
// fork of this one, whose other threads may hold locks the child would wait for), capped in
// memory, killed when it runs past its time or the read is cancelled, and gone with this
// process. It reads the picture's bytes through a descriptor, fills shared memory with its
// result (or a pipe, as it goes), and tells what it found, or why it refused, as one line of
// text. A crash, a hang or a memory blow-up in a library becomes a refusal here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/files/byte_source.hpp"
#include "picture/picture_error.hpp"
#include "picture/read_watch.hpp"

namespace greyloom {

// The descriptors the helper finds its work on: the picture's bytes, the shared memory (or the
// pipe) of its result, and the pipe for its one line.
inline constexpr int kHelperInputFd = 3, kHelperOutputFd = 4, kHelperReplyFd = 5;

// A refusal as the helper's line, and back: its kind's number, a space, the words. A line that
// is no such refusal is taken as a corrupt file's words.
struct Refusal {
    ErrorKind kind = ErrorKind::Corrupt;
    std::string why;
};
inline std::string refusalLine(const Refusal& refusal) {
    return std::to_string(static_cast<int>(refusal.kind)) + " " + refusal.why;
}
inline Refusal refusalOf(const std::string& line) {
    if (line.size() >= 2 && line[0] >= '0' && line[0] < '0' + kErrorKindCount && line[1] == ' ')
        return {static_cast<ErrorKind>(line[0] - '0'), line.substr(2)};
    return {ErrorKind::Corrupt, line};
}

// Memory both this process and the helper see: the helper's result.
class SharedBytes {
  public:
    // `size` bytes (more than 0), mapped here. Throws PictureError.
    explicit SharedBytes(std::size_t size);
    ~SharedBytes();
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    int descriptor() const { return fd_; }

  private:
    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct HelperJob {
    std::vector<std::string> args;  // the job and its numbers: "fits 2", "dicom 0 512 512 1 16"
    // What the helper may allocate besides what it holds at its start (its own code).
    std::uint64_t memoryCap = 0;
    std::chrono::milliseconds timeLimit{10000};
};

struct HelperResult {
    bool ok = false;
    // The helper's line: what it found, or why it refused ("" when it died or ran too long).
    std::string text;
    bool timedOut = false;
    int exitStatus = -1;  // -1: it died of a signal, or was killed
};

// A run of the helper. Its result is in shared memory (`output`), or, `piped`, comes through a
// pipe while it runs, read with read(): a FITS page's rows, never held whole on either side.
// What it may take is counted in the time it keeps this process waiting.
class HelperRun {
  public:
    // Throws PictureError when the helper cannot be started.
    HelperRun(ByteSource& input, const HelperJob& job, const SharedBytes* output, bool piped);
    ~HelperRun();  // kills it if it still runs
    HelperRun(const HelperRun&) = delete;
    HelperRun& operator=(const HelperRun&) = delete;
    // The next `count` bytes of its piped result; false when it ended (or ran too long) before
    // them. Throws ReadCancelled (the helper killed at once) when `watch` says to stop.
    bool read(std::uint8_t* out, std::size_t count, const ReadWatch& watch);
    // Waits for it to end: its line. Throws ReadCancelled as read() does.
    HelperResult finish(const ReadWatch& watch);

  private:
    // Waits for the pipe or the helper's end, at most 20 ms; false when it has taken too long.
    bool waited(std::chrono::milliseconds pause, const ReadWatch& watch);
    void stop();

    int child_ = -1;
    int reply_ = -1, result_ = -1;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::duration waiting_{};
    bool timedOut_ = false;
};

// Runs `job` on `input`'s bytes, its result into `output`; throws ReadCancelled (the helper
// killed at once) when `watch` says the read is to stop, and PictureError when the helper
// cannot be started.
HelperResult runHelper(ByteSource& input, const HelperJob& job, const SharedBytes* output,
                       const ReadWatch& watch);

// The time a job that makes `bytes` of result may take: long for none but a huge picture.
std::chrono::milliseconds helperTimeFor(std::uint64_t bytes);

}  // namespace greyloom

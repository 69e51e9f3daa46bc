#pragma once
// A file that replaces its target only when it is complete: data go to a temporary file in the
// target's folder and are renamed over the target; when an existing file is replaced, they are
// flushed to disk first, so that a crash leaves the old content or the new, never neither.
//
// The temporary file has no name while it is written (O_TMPFILE) where the file system allows,
// and gets one only for the rename at the end, so an interrupted or killed program leaves
// nothing behind. Where it must be named from the start, SIGINT, SIGTERM and SIGHUP remove it
// before the program ends (when nobody else handles those signals).
//
// A target that is not a regular file (a pipe, a terminal, a device such as /dev/null) and a
// name for an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N) are written straight
// through, as any program's output is: nothing can be replaced atomically there, and a redirect
// such as `>> file` keeps its meaning.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "picture/picture_error.hpp"

namespace greyloom {

// Throws WriteError when `target` cannot be written now: its folder is missing or not
// writable, it is a directory, or a read-only file. Checks without creating anything, so a
// command can refuse a hopeless target before it reads its input; the constructor below checks
// again when the file is made.
void checkWritable(const std::filesystem::path& target);

// What becomes of a regular file the new one would replace.
enum class Existing : std::uint8_t {
    Replace,  // replaced, atomically
    Keep,     // kept: FileExists, whether it is there at the start or made meanwhile by another
              // program (the new file goes in place only where no file is, in one step)
};

// True when writing `target` would replace a file or make one elsewhere: a regular file, or a
// symbolic link to one or to nothing (a dangling link is followed only when replacing is asked).
bool nameTaken(const std::filesystem::path& target);

// True when `target` is no regular file but a pipe, a terminal, a device or a descriptor's name
// (/dev/stdout, /dev/fd/N): written straight through, it replaces nothing.
bool writtenStraight(const std::filesystem::path& target);

class AtomicFile {
  public:
    // Throws WriteError when the target cannot be replaced (missing folder, read-only file, ...).
    // A symlink is followed: the file it names gets the new content. A replaced file keeps its
    // permission bits; a new one gets 0666 less the umask.
    explicit AtomicFile(std::filesystem::path target, Existing existing = Existing::Replace);
    ~AtomicFile();  // without commit(): removes the temporary file, the target stays as it was
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // After a WriteError from write(), writeGather() or commit() the object is spent: a later
    // commit() fails too, so an incomplete file never replaces the target.
    void write(std::span<const std::uint8_t> bytes);  // buffered; throws WriteError
    // Writes the pieces in order with as few system calls as possible and without copying them;
    // for large data such as picture rows. Throws WriteError.
    void writeGather(std::span<const std::span<const std::uint8_t>> pieces);
    // The file's size, known before it is written: its blocks are allocated at once, so that no
    // write has to extend it. Only a hint: a file system that cannot allocate ahead ignores it.
    void reserve(std::uint64_t bytes);
    // Writes the pieces in order from `offset` on, whatever was written before (a file written
    // from its end); not for a file written straight. Throws WriteError.
    void writeGatherAt(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces);
    void commit();  // flush, sync, rename; throws WriteError

    // Writes straight to the target (not a regular file, or an open descriptor's name).
    bool direct() const { return direct_; }

    // For tests: whether new temporary files are made nameless (the default, where the file
    // system allows) or named from the start, as on file systems without O_TMPFILE.
    static void setNamelessTemporaries(bool nameless);

  private:
    // The buffered bytes, then the pieces, at the file's position or (`at` >= 0) from `at` on.
    void gather(std::span<const std::span<const std::uint8_t>> pieces, off_t at);
    void flushBuffer();
    void abandon();
    void nameTemporary();
    void placeWithoutReplacing();
    void openTemporary(const std::filesystem::path& folder, const std::string& base,
                       mode_t createMode);
    std::filesystem::path target_;  // as given, for messages
    std::filesystem::path file_;    // the file the rename replaces (symlinks resolved)
    std::filesystem::path folder_;
    std::string base_;
    std::filesystem::path temp_;  // empty while the temporary file has no name
    int fd_ = -1;
    int cleanupSlot_ = -1;  // the signal handler's record of temp_, or -1
    bool committed_ = false;
    bool replacing_ = false;  // an existing file is at stake: sync before the rename
    Existing existing_ = Existing::Replace;
    bool direct_ = false;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace greyloom

#pragma once
// A file that replaces its target only when it is complete: data go to a temporary file in the
// target's folder and are renamed over the target; when an existing file is replaced, they are
// flushed to disk first, so that a crash leaves the old content or the new, never neither.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "files/picture_error.hpp"

namespace greyloom {

class AtomicFile {
  public:
    // Throws WriteError when the target cannot be replaced (missing folder, read-only file, ...).
    // A symlink is followed: the file it names gets the new content. A replaced file keeps its
    // permission bits; a new one gets 0666 less the umask.
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();  // without commit(): removes the temporary file, the target stays as it was
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // After a WriteError from write(), writeGather() or commit() the object is spent: a later
    // commit() fails too, so an incomplete file never replaces the target.
    void write(std::span<const std::uint8_t> bytes);  // buffered; throws WriteError
    // Writes the pieces in order with as few system calls as possible and without copying them;
    // for large data such as picture rows. Throws WriteError.
    void writeGather(std::span<const std::span<const std::uint8_t>> pieces);
    void commit();  // flush, sync, rename; throws WriteError

  private:
    void flushBuffer();
    void abandon();
    std::filesystem::path target_;  // as given, for messages
    std::filesystem::path file_;    // the file the rename replaces (symlinks resolved)
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
    bool replacing_ = false;  // an existing file is at stake: sync before the rename
    std::vector<std::uint8_t> buffer_;
};

}  // namespace greyloom

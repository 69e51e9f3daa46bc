#pragma once
// apply over many files: each FILE is converted and written into one folder under its own name,
// several files at a time. A file that fails is reported and the others go on; Ctrl+C lets the
// files being written finish and starts no more, so no partial file is left.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"

namespace greyloom::cli {

// The exit status when a batch is stopped by SIGINT or SIGTERM: 128 + the signal, as a shell
// reports a program the signal ended.
int runBatch(const Options& options);

// `output` with page `page` (from 0) numbered from 1 before its extension: "plate-0003.png".
std::filesystem::path pagedName(const std::filesystem::path& output, std::uint64_t page);

// Where `input` goes in `outDir`: its file name with the extension replaced by `extension`, or
// by "bmp" when none is given; with `keepFolders`, under its own relative folder in `outDir`.
// Throws std::invalid_argument with the reason when `input` names no file ("dir/"), or, with
// `keepFolders`, is absolute or climbs out with "..".
std::filesystem::path batchOutput(const std::filesystem::path& input,
                                  const std::filesystem::path& outDir,
                                  const std::optional<std::string>& extension,
                                  bool keepFolders = false);

// The names in LIST ("-": standard input): one a line, or NUL-separated; empty ones are left out.
// Read as it comes, within the memory limit, and no name longer than the system's path limit:
// an endless or hostile list (/dev/zero) is refused, never held. Throws std::runtime_error.
std::vector<std::filesystem::path> readFileList(const std::filesystem::path& list, bool nulls,
                                                const MemoryLimit& limit);
// Adds the names of --files-from LIST to options.files; false, with the reason printed, when the
// list cannot be read or names no file (and none was given besides).
bool takeListedFiles(Options& options);

}  // namespace greyloom::cli

#pragma once
// The commands of greyloom-cli. Each returns the exit status: 0 done, 1 a file could not
// be read or written (the reason is on standard error).

#include <span>
#include <string>
#include <string_view>

#include "cli/batch.hpp"
#include "cli/options.hpp"
#include "io/bmp_reader.hpp"
#include "io/picture_reader.hpp"
#include "picture/color_table.hpp"
#include "picture/gray_picture.hpp"

namespace greyloom::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;

int runLut(const Options& options);
int runApply(const Options& options);  // one file, or the batch of batch.hpp with --out-dir
int runInfo(const Options& options);
int runHistogram(const Options& options);
// The help asked for; says why when standard output cannot take it.
int printHelp(const Options& options);

// The mapping as the picture's table, or, baked, the mapped levels in the pixels and the
// identity as the table: the picture that reopening the first form gives.
void applyMapping(GrayPicture& picture, const ColorTable& table, bool bake);

// One "key: value" line per fact of the header: a BMP's stored fields, or for the other formats
// the format and the upright size.
std::string infoText(const PictureInfo& info);

// Inside a catch block: the exception as one line that names `input` or the file written.
std::string currentFailure(const std::filesystem::path& input);

// "greyloom-cli: " and the message, as one line on standard error.
void printError(std::string_view message);

// False when standard output cannot take the text (a closed pipe, a full disk).
bool printOut(std::string_view text);

}  // namespace greyloom::cli

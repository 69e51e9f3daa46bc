#pragma once
// An uncompressed BMP converted straight into an 8-bit BMP, never held whole: bands of rows are
// decoded on every core while the band before goes to the file, so the conversion costs little
// more than the write. Gives the same file as reading the picture and writing it.

#include <filesystem>

#include "io/files/atomic_file.hpp"
#include "io/files/byte_source.hpp"
#include "picture/color_table.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

// Writes `input`'s gray levels to `output` with `table` as its colour table. False, with
// nothing read past the headers and nothing written, when the picture must be decoded whole
// (RLE). Throws what the reader and the writer throw; the target is then as it was.
bool convertBmpStreaming(ByteSource& input, const std::filesystem::path& output,
                         const ColorTable& table, const ReadOptions& options,
                         Existing existing = Existing::Replace);

}  // namespace greyloom

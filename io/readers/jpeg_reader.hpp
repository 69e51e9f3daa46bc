#pragma once
// JPEG through libjpeg-turbo, scanline by scanline into a small reused buffer, straight to gray.
// A cut or corrupt stream is refused (libjpeg's warnings, a premature end of data among them,
// count as faults), so is a file that claims more pixels than its bytes can hold and one with
// more than kMaxJpegScans progressive scans; the coefficient buffers a progressive file needs are
// counted against the memory limit before libjpeg allocates them. The EXIF orientation is
// applied while the rows are stored.

#include "io/files/byte_source.hpp"
#include "io/readers/gray_sink.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

inline constexpr int kMaxJpegScans = 1000;

StoredFacts readJpegFacts(ByteSource& source);
void decodeJpeg(ByteSource& source, const ReadOptions& options, GraySink& sink);

}  // namespace greyloom

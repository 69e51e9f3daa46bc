// The module greyloom-dicom.so: GDCM decodes one frame of compressed DICOM pixel data (JPEG,
// JPEG lossless, JPEG-LS, JPEG 2000, RLE). The reader runs it in a child process, so what a
// malformed stream does to GDCM stays there.

#include "io/codecs/dicom_codec.hpp"

#include <gdcmBoxRegion.h>
#include <gdcmImageRegionReader.h>
#include <gdcmPixelFormat.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

namespace {

// GDCM reads from a stream: this one reads the file through the reader's callback, a window at a
// time, and notes any read past the end, which is how a cut file shows.
class BytesStream final : public std::streambuf {
  public:
    explicit BytesStream(const GreyloomDicomBytes& bytes) : bytes_(bytes), buffer_(64 << 10) {}
    bool readPastEnd() const { return pastEnd_; }

  protected:
    int_type underflow() override {
        const std::uint64_t at = position();
        if (at >= bytes_.size) {
            pastEnd_ = true;
            return traits_type::eof();
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), bytes_.size - at));
        if (bytes_.read(bytes_.context, at, buffer_.data(), n) != 0) return traits_type::eof();
        start_ = at;
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const auto base = dir == std::ios_base::beg   ? off_type{0}
                          : dir == std::ios_base::cur ? static_cast<off_type>(position())
                                                      : static_cast<off_type>(bytes_.size);
        return seekTo(base + off);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        return seekTo(static_cast<off_type>(pos));
    }

  private:
    std::uint64_t position() const { return start_ + static_cast<std::uint64_t>(gptr() - eback()); }
    pos_type seekTo(off_type to) {
        if (to < 0 || static_cast<std::uint64_t>(to) > bytes_.size) return pos_type(off_type(-1));
        const auto target = static_cast<std::uint64_t>(to);
        const auto held = static_cast<std::uint64_t>(egptr() - eback());
        if (target >= start_ && target - start_ < held) {
            setg(eback(), eback() + (target - start_), egptr());
        } else {
            start_ = target;
            setg(buffer_.data(), buffer_.data(), buffer_.data());
        }
        return pos_type(to);
    }

    const GreyloomDicomBytes& bytes_;
    std::vector<char> buffer_;
    std::uint64_t start_ = 0;  // the file offset of eback()
    bool pastEnd_ = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int greyloom_dicom_decode(
    const GreyloomDicomBytes* bytes, const GreyloomDicomFrame* want) {
    // GDCM's warnings and errors name elements and may quote their values: they go nowhere.
    static std::ostream nowhere(nullptr);
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
    gdcm::Trace::SetStream(nowhere);
    BytesStream stream(*bytes);
    std::istream input(&stream);
    gdcm::ImageRegionReader reader;
    reader.SetStream(input);
    try {
        if (!reader.ReadInformation()) return 1;
        const gdcm::Image& image = reader.GetImage();
        const gdcm::PixelFormat& format = image.GetPixelFormat();
        // GDCM must see the picture as the reader's own walk of the header did.
        if (image.GetDimension(0) != want->columns || image.GetDimension(1) != want->rows ||
            format.GetSamplesPerPixel() != want->samples ||
            format.GetBitsAllocated() != want->bitsAllocated)
            return 2;
        gdcm::BoxRegion box;
        box.SetDomain(0, want->columns - 1, 0, want->rows - 1, want->frame, want->frame);
        reader.SetRegion(box);
        if (reader.ComputeBufferLength() != want->bytes) return 2;
        if (!reader.ReadIntoBuffer(reinterpret_cast<char*>(want->out), want->bytes)) return 3;
        return stream.readPastEnd() ? 4 : 0;
    } catch (const std::exception&) {
        return 5;
    }
}

namespace {
// The entry's type is the one the reader expects.
[[maybe_unused]] constexpr GreyloomDicomDecode kEntry = greyloom_dicom_decode;
}  // namespace

#include "io/webp_reader.hpp"

#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture/gray_rule.hpp"
#include "picture/memory_limit.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

// A WebP file is at most 4 GB (its RIFF size is 32 bits): it is read whole.
std::vector<std::uint8_t> allBytes(ByteSource& source) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.size()));
    for (std::uint64_t at = 0; at < source.size();) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(source.size() - at, source.maxView()));
        std::memcpy(bytes.data() + at, source.at(at, n), n);
        at += n;
    }
    return bytes;
}

StoredFacts factsOf(const std::vector<std::uint8_t>& bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) {
        throw PictureError(status == VP8_STATUS_NOT_ENOUGH_DATA
                               ? "the WebP picture is truncated: its header is incomplete"
                               : "not a readable WebP picture");
    }
    StoredFacts f;
    f.width = features.width;
    f.height = features.height;
    return f;
}

std::string statusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the file ends before the picture does (truncated)";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "its data are corrupt";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "not enough memory";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "it uses a feature libwebp does not read";
        default:
            return "it cannot be decoded";
    }
}

}  // namespace

StoredFacts readWebpFacts(ByteSource& source) { return factsOf(allBytes(source)); }

void decodeWebp(ByteSource& source, const ReadOptions& options, GraySink& sink) {
    const std::vector<std::uint8_t> bytes = allBytes(source);
    const StoredFacts f = factsOf(bytes);
    sink.checkFits(f, options.limit);
    const auto width = static_cast<std::size_t>(f.width);
    const auto height = static_cast<std::size_t>(f.height);
    const std::uint64_t rgb = std::uint64_t{width} * height * 3;
    const std::uint64_t gray = sink.heldBytes(f);
    if (rgb + gray + bytes.size() > options.limit.bytes) {
        throw PictureError("decoding the WebP picture needs " + byteSizeText(rgb + gray) +
                           ", more memory than the limit of " + limitText(options.limit));
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw PictureError("cannot start the WebP decoder");
    config.output.colorspace = MODE_RGB;
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    const std::unique_ptr<WebPDecBuffer, void (*)(WebPDecBuffer*)> output(&config.output,
                                                                          WebPFreeDecBuffer);
    if (status != VP8_STATUS_OK) {
        throw PictureError("the WebP picture cannot be decoded: " + statusText(status));
    }
    const WebPRGBABuffer& out = config.output.u.RGBA;
    std::vector<std::uint8_t> levels(width);
    sink.start(f.width, f.height, Orientation{});
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* p = out.rgba + y * static_cast<std::size_t>(out.stride);
        for (std::size_t x = 0; x < width; ++x, p += 3)
            levels[x] = grayOfSum(std::uint32_t{p[0]} + p[1] + p[2]);
        sink.putRow(static_cast<std::int32_t>(y), std::span<const std::uint8_t>(levels));
    }
    sink.finish();
}

}  // namespace greyloom

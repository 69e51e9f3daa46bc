// A file read through windows gives its bytes whatever the size and order of the views asked
// for: the first read (sized for a header), the windows after it and a sibling's own.

#include "io/files/byte_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "picture/picture_error.hpp"

namespace greyloom {
namespace {

using testing_support::Bytes;
using testing_support::TempFolder;

TEST(ByteSource, ViewsGiveTheFilesBytesWhateverTheFirstReadAndTheWindow) {
    TempFolder dir;
    Bytes bytes(3 * ByteSource::kFileWindowBytes + 12345);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const auto file = dir.path() / "bytes.bin";
    testing_support::writeFile(file, bytes);
    const std::size_t most = ByteSource::kFileWindowBytes;
    struct View {
        std::uint64_t offset;
        std::size_t count;
    };
    // Each list starts on a fresh source, so its first view is the file's first read.
    const std::vector<std::vector<View>> orders = {
        {{0, 54}, {54, 1024}, {100, most}, {bytes.size() - 1, 1}},  // a header, then rows
        {{0, most}, {most - 3, most}},                              // a first read of a window
        {{70000, 40000}, {0, 16}, {bytes.size() - most, most}},     // starting past the header
        {{bytes.size() - 10, 10}, {5, 20000}},                      // the end first
    };
    for (std::size_t order = 0; order < orders.size(); ++order) {
        for (const std::size_t sibling : {std::size_t{0}, std::size_t{64} << 10}) {
            SCOPED_TRACE("order " + std::to_string(order) + ", sibling window " +
                         std::to_string(sibling));
            ByteSource source(file);
            std::optional<ByteSource> own;
            if (sibling != 0) own.emplace(source, ByteSource::Sibling{}, sibling);
            ByteSource& from = own ? *own : source;
            for (const View& v : orders[order]) {
                const std::size_t n = std::min(v.count, from.maxView());
                const std::uint8_t* got = from.at(v.offset, n);
                EXPECT_TRUE(std::equal(got, got + n, bytes.begin() + static_cast<long>(v.offset)))
                    << "the " << n << " bytes at " << v.offset;
            }
            // A view past the end is refused, and the source reads on.
            EXPECT_THROW((void)from.at(bytes.size() - 4, 5), PictureError);
            EXPECT_EQ(*from.at(7, 1), bytes[7]);
        }
    }
}

}  // namespace
}  // namespace greyloom

// libFuzzer target for the picture adapter: any bytes go through format recognition, the header
// checks, the format libraries' decoders and the gray conversion, and either give a well-formed
// gray picture (whose counts are those the counting path gives) or raise PictureError; nothing
// else may escape, crash, hang or leak. A small memory limit keeps
// each input cheap; the limit itself is part of what is tested.

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/readers/picture_reader.hpp"
#include "mapping/display_range.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const greyloom::MemoryLimit limit{std::uint64_t{64} << 20, "--max-memory"};
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const greyloom::PictureInfo info = greyloom::readPictureInfo(greyloom::ByteSource(bytes));
        (void)info;
    } catch (const greyloom::PictureError&) {
    }
    try {
        greyloom::ReadOptions options;
        options.limit = limit;
        const greyloom::GrayPicture picture = greyloom::grayAtDefaultRange(
            greyloom::readPicture(greyloom::ByteSource(bytes), options));
        check(picture.width > 0 && picture.height > 0);
        check(picture.levels.size() == picture.stride() * static_cast<std::size_t>(picture.height));
        check(picture.levels.size() <= limit.bytes);
        const greyloom::SourcePicture source =
            greyloom::readPicture(greyloom::ByteSource(bytes), options);
        check(greyloom::countPictureLevels(greyloom::ByteSource(bytes), options).counts ==
              greyloom::countSourceLevels(source));
        // The second page of the files that have pages, read on its own.
        options.page = 1;
        try {
            const greyloom::SourcePicture second =
                greyloom::readPicture(greyloom::ByteSource(bytes), options);
            check(!second.empty());
        } catch (const greyloom::PictureError&) {
        }
        for (std::int32_t r = 0; r < picture.height; ++r) {
            for (std::size_t x = static_cast<std::size_t>(picture.width); x < picture.stride();
                 ++x) {
                check(picture.row(r)[x] == 0);
            }
        }
    } catch (const greyloom::PictureError&) {
    }
    return 0;
}

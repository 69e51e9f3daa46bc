#include "picture/picture_levels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mapping/transfer.hpp"
#include "picture/parallel.hpp"

namespace greyloom {
namespace {

class BakeTable : public ::testing::Test {
  protected:
    void TearDown() override { setThreadLimit(0); }
};

TEST_F(BakeTable, EveryPixelTakesItsMappedLevelAndThePaddingStays) {
    constexpr std::uint8_t kPadding = 0xCD;
    const Mapping m = computeMapping(Mode::Cosine, 90, 140);
    struct Case {
        std::int32_t width, height;
        unsigned threads;
    };
    // The wide case spans several pieces of the parallel pass.
    for (const Case& c : {Case{5, 3, 1}, Case{1027, 3000, 4}, Case{1024, 2100, 3}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        setThreadLimit(c.threads);
        GrayPicture p;
        p.width = c.width;
        p.height = c.height;
        p.levels.assign(p.stride() * static_cast<std::size_t>(c.height), kPadding);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) p.row(y)[x] = static_cast<std::uint8_t>(x * 3 + y);
        }
        p.table = m.table;
        const GrayPicture before = p;
        bakeTable(p, m.table);
        EXPECT_EQ(p.table, identityTable());
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (std::size_t x = 0; x < p.stride(); ++x) {
                const std::uint8_t was = before.row(y)[x];
                const std::uint8_t expected =
                    x < static_cast<std::size_t>(c.width) ? m.table[was].red : kPadding;
                wrong += p.row(y)[x] != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace greyloom

#include "picture/parallel.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace greyloom {
namespace {

struct Piece {
    std::size_t begin, end, index;
};

std::vector<Piece> piecesOf(std::size_t count, std::size_t minPerPiece) {
    std::mutex lock;
    std::vector<Piece> seen;
    parallelFor(count, minPerPiece, [&](std::size_t begin, std::size_t end, std::size_t piece) {
        std::lock_guard guard(lock);
        seen.push_back({begin, end, piece});
    });
    std::sort(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.index < b.index; });
    return seen;
}

class Parallel : public ::testing::Test {
  protected:
    void TearDown() override { setThreadLimit(0); }
};

TEST_F(Parallel, PiecesCoverTheRangeInOrderWithoutGapsOrOverlap) {
    setThreadLimit(7);
    struct Case {
        std::size_t count, minPerPiece, pieces;
    };
    for (const Case c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{6, 1, 6}, Case{1001, 1, 7},
                         Case{1001, 200, 5}, Case{199, 200, 1}, Case{10, 0, 7}}) {
        SCOPED_TRACE(std::to_string(c.count) + " items, pieces of at least " +
                     std::to_string(c.minPerPiece));
        const auto seen = piecesOf(c.count, c.minPerPiece);
        ASSERT_EQ(seen.size(), c.pieces);
        EXPECT_EQ(pieceCount(c.count, c.minPerPiece), c.pieces);
        std::size_t next = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].index, i);
            EXPECT_EQ(seen[i].begin, next);
            EXPECT_LE(seen[i].begin, seen[i].end);
            if (c.pieces > 1) {
                EXPECT_GE(seen[i].end - seen[i].begin, c.minPerPiece);
            }
            next = seen[i].end;
        }
        EXPECT_EQ(next, c.count);
    }
}

TEST_F(Parallel, OneThreadRunsTheWholeRangeOnTheCaller) {
    setThreadLimit(1);
    const auto caller = std::this_thread::get_id();
    int calls = 0;
    parallelFor(1'000'000, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
        ++calls;
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(begin, 0u);
        EXPECT_EQ(end, 1'000'000u);
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(Parallel, TheEarliestPiecesFaultIsTheOneReported) {
    setThreadLimit(4);
    // Pieces 1 and 3 fail; piece 3 fails first in time, but piece 1 comes first in the range.
    try {
        parallelFor(4, 1, [](std::size_t begin, std::size_t, std::size_t) {
            if (begin == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throw std::runtime_error("fault at 1");
            }
            if (begin == 3) throw std::runtime_error("fault at 3");
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fault at 1");
    }
}

std::size_t threadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST_F(Parallel, PreparedWorkersComeUpWithoutALoopAndServeTheNext) {
    // Twelve pieces: this thread and eleven workers, more than any loop before has started.
    ASSERT_LE(threadsOfThisProcess(), 12u);
    prepareWorkers(12);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadsOfThisProcess() < 12 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(threadsOfThisProcess(), 12u);
    // A loop of twelve pieces that each wait for all the others runs on them: twelve at once.
    setThreadLimit(12);
    std::mutex lock;
    std::condition_variable all;
    std::size_t arrived = 0;
    parallelFor(12, 1, [&](std::size_t, std::size_t, std::size_t) {
        std::unique_lock guard(lock);
        ++arrived;
        all.notify_all();
        EXPECT_TRUE(all.wait_for(guard, std::chrono::seconds(10), [&] { return arrived == 12; }));
    });
    EXPECT_EQ(threadsOfThisProcess(), 12u);
    prepareWorkers(1);  // a loop of one piece runs on its caller: no thread more
    EXPECT_EQ(threadsOfThisProcess(), 12u);
}

// A process pinned to some cores (taskset, a container's cpuset) or held to a CPU quota (a
// container's --cpus) starts no more threads than it may run.
TEST(UsableCores, FollowTheAffinityMaskAndTheQuota) {
    struct Case {
        const char* cpuMax;
        std::optional<double> cpus;
    };
    const Case quotas[] = {
        {"max 100000", std::nullopt}, {"150000 100000", 1.5},     {"50000 100000\n", 0.5},
        {"-1 100000", std::nullopt},  {"0 100000", std::nullopt}, {"100000", std::nullopt},
        {"x 100000", std::nullopt},   {"", std::nullopt},
    };
    for (const Case& c : quotas) {
        SCOPED_TRACE(c.cpuMax);
        EXPECT_EQ(cpuQuota(c.cpuMax), c.cpus);
    }
    // This thread on one of the cores it may use: one core usable.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const unsigned before = usableCores();
    EXPECT_GE(before, 1u);
    EXPECT_LE(before, static_cast<unsigned>(CPU_COUNT(&saved)));
    std::size_t first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usableCores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(usableCores(), before);
}

TEST(ParseThreadCount, TakesPositiveDecimalsOnly) {
    EXPECT_EQ(parseThreadCount("1"), 1u);
    EXPECT_EQ(parseThreadCount("64"), 64u);
    for (const char* bad : {"", "0", "-2", "3x", " 4", "four", "99999999999"}) {
        EXPECT_EQ(parseThreadCount(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace greyloom

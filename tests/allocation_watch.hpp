#pragma once
// Replaces the program's operator new to watch its allocations. Include it in exactly one file
// of a test program.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace greyloom::test {

inline std::size_t gAllocationCount = 0;    // allocations since the program started
inline std::size_t gLargestAllocation = 0;  // the largest single one since the last reset

}  // namespace greyloom::test

// GCC cannot see that these new and delete match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++greyloom::test::gAllocationCount;
    greyloom::test::gLargestAllocation = std::max(greyloom::test::gLargestAllocation, n);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc{};
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

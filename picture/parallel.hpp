#pragma once
// Loops whose cost is a pass over a picture's pixels (decoding, counting, reducing) split their
// range across the machine's cores, on threads started once and kept: starting threads per
// call cost a fifth of a millisecond each on some machines, more than a band's work.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace greyloom {

// The threads a parallel loop may use: the value given to setThreadLimit, else GREYLOOM_THREADS
// when it holds a positive number, else the cores this process may use; always at least 1.
unsigned threadLimit();
// The cores this process may run on: its affinity mask (taskset, a container's cpuset), no more
// than its cgroup's CPU quota allows (a container's --cpus) rounded up; at least 1.
unsigned usableCores();
// The CPUs a cgroup's quota allows, from cgroup v2's cpu.max ("150000 100000": 1.5) or v1's
// quota and period; nothing for no quota ("max", -1) or text that is not one.
std::optional<double> cpuQuota(std::string_view cpuMax);
// For `-j N`; 0 returns to the default.
void setThreadLimit(unsigned threads);
// A positive thread count written as decimal digits, as GREYLOOM_THREADS and `-j` take it.
std::optional<unsigned> parseThreadCount(std::string_view text);

// How many pieces parallelFor splits `count` items into: one per thread, each piece at least
// `minPerPiece` items long, and one piece when the range is small.
std::size_t pieceCount(std::size_t count, std::size_t minPerPiece);

// Starts, without waiting for them, the threads a loop of `pieces` pieces runs on, for a caller
// that knows its loops' size while it still has other work to do: its first loop then finds
// them running.
void prepareWorkers(std::size_t pieces);

// Calls body(begin, end, piece) for pieceCount(count, minPerPiece) contiguous pieces that cover
// [0, count) in order, piece 0 on the calling thread (which takes others too while they wait).
// Returns when every piece has ended. When bodies throw, the exception of the lowest-numbered piece
// is rethrown: a body that stops at its first fault is then reported as a plain loop over the whole
// range would report it.
void parallelFor(
    std::size_t count, std::size_t minPerPiece,
    const std::function<void(std::size_t begin, std::size_t end, std::size_t piece)>& body);
// The same with the number of pieces already chosen, for a caller that keeps one result per
// piece: the count it sized them by is the count that runs, whatever the thread limit does
// meanwhile.
void runPieces(
    std::size_t count, std::size_t pieces,
    const std::function<void(std::size_t begin, std::size_t end, std::size_t piece)>& body);

}  // namespace greyloom

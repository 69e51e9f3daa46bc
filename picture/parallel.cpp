#include "picture/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace greyloom {

namespace {

std::atomic<unsigned> chosenLimit{0};

unsigned defaultLimit() {
    static const unsigned limit = [] {
        if (const char* text = std::getenv("GREYLOOM_THREADS")) {
            if (auto threads = parseThreadCount(text)) return *threads;
        }
        return usableCores();
    }();
    return limit;
}

// A small file's first line; empty when it cannot be read.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line.substr(0, 256);
}

// The quota of the cgroup this process is in, and of the groups above it (the tightest wins).
std::optional<double> cgroupQuota() {
    std::ifstream groups("/proc/self/cgroup");
    std::string entry;
    std::optional<double> tightest;
    const auto consider = [&](std::optional<double> quota) {
        if (quota && (!tightest || *quota < *tightest)) tightest = quota;
    };
    for (int lines = 0; lines < 64 && std::getline(groups, entry); ++lines) {
        // "0::/user.slice/..." (v2), "4:cpu,cpuacct:/docker/..." (v1).
        const std::size_t first = entry.find(':'), second = entry.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        std::string path = entry.substr(second + 1);
        if (path.find("..") != std::string::npos) continue;
        const bool v2 = controllers.empty();
        const bool v1 =
            controllers == "cpu" || controllers.rfind("cpu,", 0) == 0 ||
            controllers.find(",cpu,") != std::string::npos ||
            (controllers.size() > 4 && controllers.compare(controllers.size() - 4, 4, ",cpu") == 0);
        if (!v2 && !v1) continue;
        for (int depth = 0; depth < 32; ++depth) {
            if (v2) {
                consider(cpuQuota(firstLine("/sys/fs/cgroup" + path + "/cpu.max")));
            } else {
                const std::string dir = "/sys/fs/cgroup/cpu" + path;
                consider(cpuQuota(firstLine(dir + "/cpu.cfs_quota_us") + " " +
                                  firstLine(dir + "/cpu.cfs_period_us")));
            }
            if (path.empty() || path == "/") break;
            path = path.substr(0, path.rfind('/'));
        }
    }
    return tightest;
}

}  // namespace

unsigned threadLimit() {
    const unsigned chosen = chosenLimit.load(std::memory_order_relaxed);
    return chosen != 0 ? chosen : defaultLimit();
}

void setThreadLimit(unsigned threads) { chosenLimit.store(threads, std::memory_order_relaxed); }

std::optional<double> cpuQuota(std::string_view cpuMax) {
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quotaText = cpuMax.substr(0, space);
    std::string_view periodText = cpuMax.substr(space + 1);
    while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' '))
        periodText.remove_suffix(1);
    long long quota = 0, period = 0;
    const auto q = std::from_chars(quotaText.data(), quotaText.data() + quotaText.size(), quota);
    const auto p =
        std::from_chars(periodText.data(), periodText.data() + periodText.size(), period);
    if (q.ec != std::errc{} || q.ptr != quotaText.data() + quotaText.size() ||
        p.ec != std::errc{} || p.ptr != periodText.data() + periodText.size())
        return std::nullopt;
    if (quota <= 0 || period <= 0) return std::nullopt;  // "-1": none
    return static_cast<double>(quota) / static_cast<double>(period);
}

unsigned usableCores() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The affinity mask, sized for any number of CPUs the machine may have.
    const int most = static_cast<int>(std::max(1024u, 4 * cores));
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(most));
    if (set != nullptr) {
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(most));
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int allowed = CPU_COUNT_S(bytes, set);
            if (allowed > 0) cores = static_cast<unsigned>(allowed);
        }
        CPU_FREE(set);
    }
    if (const std::optional<double> quota = cgroupQuota())
        cores = std::min(cores, static_cast<unsigned>(std::max(1.0, std::ceil(*quota))));
    return std::max(1u, cores);
}

std::optional<unsigned> parseThreadCount(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value == 0) return std::nullopt;
    return value;
}

std::size_t pieceCount(std::size_t count, std::size_t minPerPiece) {
    const std::size_t most = count / std::max<std::size_t>(minPerPiece, 1);
    return std::clamp<std::size_t>(most, 1, threadLimit());
}

void parallelFor(std::size_t count, std::size_t minPerPiece,
                 const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    runPieces(count, pieceCount(count, minPerPiece), body);
}

namespace {

// Threads kept for the life of the program: starting one costs up to a fifth of a millisecond
// on some machines, which a loop run per band or per file would pay again and again. A loop's
// caller takes its first piece and then any the workers have not taken yet, so it never waits
// on a busy pool, and a loop inside a piece cannot deadlock.
class Pool {
  public:
    // Never destroyed: the workers wait for work until the process ends, and ending it needs
    // no round of waking and joining them.
    static Pool& instance() {
        static Pool* const pool = new Pool;
        return *pool;
    }

    // Starts `workers` workers, without waiting for them.
    void prepare(std::size_t workers) {
        const std::lock_guard lock(mutex_);
        grow(workers);
    }

    // Runs piece(1) to piece(pieces - 1) on the workers and the caller, piece(0) on the caller.
    void run(std::size_t pieces, const std::function<void(std::size_t)>& piece) {
        Job job{&piece, pieces};
        {
            const std::lock_guard lock(mutex_);
            grow(pieces - 1);
            jobs_.push_back(&job);
        }
        work_.notify_all();
        piece(0);
        std::unique_lock lock(mutex_);
        while (job.next < job.pieces) {
            const std::size_t mine = claim(job);
            lock.unlock();
            piece(mine);
            lock.lock();
            ++job.done;
        }
        finished_.wait(lock, [&] { return job.done == job.pieces - 1; });
    }

  private:
    struct Job {
        const std::function<void(std::size_t)>* piece;
        std::size_t pieces;
        std::size_t next = 1;  // the next piece nobody has taken; all access under mutex_
        std::size_t done = 0;  // pieces 1 .. pieces - 1 that have ended
    };

    // Takes the job's next piece; a job whose pieces are all taken leaves the queue.
    std::size_t claim(Job& job) {
        const std::size_t mine = job.next++;
        if (job.next == job.pieces) std::erase(jobs_, &job);
        return mine;
    }

    // Under mutex_. The first worker starts the others, so the caller goes on with its own piece
    // after starting one thread, and the pieces are taken as the workers come up.
    void grow(std::size_t workers) {
        wanted_ = std::max(wanted_, workers);
        if (growing_ || started_ >= wanted_) return;
        growing_ = true;
        std::thread([this] {
            startOthers();
            serve();
        }).detach();
        ++started_;
    }

    void startOthers() {
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (started_ >= wanted_) {
                    growing_ = false;
                    return;
                }
                ++started_;
            }
            std::thread([this] { serve(); }).detach();
        }
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !jobs_.empty(); });
            Job& job = *jobs_.front();
            const std::size_t mine = claim(job);
            lock.unlock();
            (*job.piece)(mine);
            lock.lock();
            if (++job.done == job.pieces - 1) finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::vector<Job*> jobs_;
    std::size_t started_ = 0;  // workers, each detached as it starts
    std::size_t wanted_ = 0;
    bool growing_ = false;
};

}  // namespace

void prepareWorkers(std::size_t pieces) {
    if (pieces > 1) Pool::instance().prepare(pieces - 1);
}

void runPieces(std::size_t count, std::size_t pieces,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    pieces = std::max<std::size_t>(pieces, 1);
    if (pieces == 1) {
        body(0, count, 0);
        return;
    }
    std::vector<std::exception_ptr> faults(pieces);
    const std::function<void(std::size_t)> run = [&](std::size_t piece) {
        try {
            body(count * piece / pieces, count * (piece + 1) / pieces, piece);
        } catch (...) {
            faults[piece] = std::current_exception();
        }
    };
    Pool::instance().run(pieces, run);
    for (const auto& fault : faults) {
        if (fault) std::rethrow_exception(fault);
    }
}

}  // namespace greyloom

#include "picture/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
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
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return limit;
}

}  // namespace

unsigned threadLimit() {
    const unsigned chosen = chosenLimit.load(std::memory_order_relaxed);
    return chosen != 0 ? chosen : defaultLimit();
}

void setThreadLimit(unsigned threads) { chosenLimit.store(threads, std::memory_order_relaxed); }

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

#include "picture/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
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

void runPieces(std::size_t count, std::size_t pieces,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    pieces = std::max<std::size_t>(pieces, 1);
    if (pieces == 1) {
        body(0, count, 0);
        return;
    }
    std::vector<std::exception_ptr> faults(pieces);
    auto run = [&](std::size_t piece) {
        try {
            body(count * piece / pieces, count * (piece + 1) / pieces, piece);
        } catch (...) {
            faults[piece] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(pieces - 1);
        for (std::size_t piece = 1; piece < pieces; ++piece) threads.emplace_back(run, piece);
        run(0);
    }
    for (const auto& fault : faults) {
        if (fault) std::rethrow_exception(fault);
    }
}

}  // namespace greyloom

#pragma once
// The reader's side of ReadOptions' progress and cancel: decoding loops report what they have
// decoded now and then and stop when asked to.

#include <atomic>
#include <cstdint>

#include "picture/picture_error.hpp"
#include "picture/read_options.hpp"

namespace greyloom {

class ReadWatch {
  public:
    ReadWatch() = default;
    explicit ReadWatch(const ReadOptions& options)
        : progress_(options.progress), cancel_(options.cancel) {}

    // Adds `bytes` to the progress; throws ReadCancelled when the read is to stop.
    void advance(std::uint64_t bytes) const {
        if (progress_ != nullptr) progress_->done.fetch_add(bytes, std::memory_order_relaxed);
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) throw ReadCancelled();
    }
    void setTotal(std::uint64_t bytes) const {
        if (progress_ != nullptr) progress_->total.store(bytes, std::memory_order_relaxed);
    }
    // For a sink whose decoder may have counted a stage of its own before the rows (a
    // progressive JPEG's reading in).
    void addTotal(std::uint64_t bytes) const {
        if (progress_ != nullptr) progress_->total.fetch_add(bytes, std::memory_order_relaxed);
    }
    // The whole picture is decoded (an RLE stream may end before its last bytes).
    void finish() const {
        if (progress_ != nullptr) {
            progress_->done.store(progress_->total.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
        }
    }

  private:
    ReadProgress* progress_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace greyloom

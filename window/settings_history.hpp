#pragma once
// The undo history of the settings (the mode, both positions, the display range, a loaded table,
// the colours) with the sliders' ranges, one step per deliberate change: a run of moves of one
// control (a drag, held keys, wheel notches), each within a second of the last, is one step;
// anything else (a typed value, a button, a mode) is a step of its own. Apply Mapping is a step of
// its own, undone through the document's copy of the picture.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapping/auto_positions.hpp"
#include "mapping/settings.hpp"

namespace greyloom {

// What a step brings back: the settings, and the sliders' ranges, which the mode alone does not
// give (a mode may leave the second slider's minimum as the one before set it).
struct SettingsState {
    Settings settings;
    SliderRanges sliders;
    friend bool operator==(const SettingsState&, const SettingsState&) = default;
};

class SettingsHistory {
  public:
    // What changed, for coalescing: moves of one of these (but None) within a second of each
    // other make one step.
    enum class Control : std::uint8_t { None, Bright, Contrast, RangeLow, RangeHigh, Stretch };
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRun{1};
    struct Step {
        SettingsState before, after;
        Control control = Control::None;
        bool apply = false;  // Apply Mapping: the levels changed too
    };

    explicit SettingsHistory(std::size_t capacity = 200) : capacity_(capacity) {}

    // A new picture: nothing to undo or redo, `now` the state.
    void reset(const SettingsState& now);
    // The state is now `now`, changed through `control` at `at`; nothing when it did not change.
    void record(const SettingsState& now, Control control, Clock::time_point at = Clock::now());
    // Apply Mapping, from `before` to `after` (the neutral preset). Steps before an earlier Apply
    // go: the document keeps the picture of the last Apply only.
    void recordApply(const SettingsState& before, const SettingsState& after);

    bool canUndo() const { return !done_.empty(); }
    bool canRedo() const { return !undone_.empty(); }
    // The step undone or redone; the state is then its `before` or `after`.
    std::optional<Step> undo();
    std::optional<Step> redo();
    const SettingsState& current() const { return current_; }
    std::size_t steps() const { return done_.size(); }

  private:
    std::size_t capacity_;
    std::vector<Step> done_, undone_;
    SettingsState current_;
    bool open_ = false;  // the last step may still take more of the same control
    Clock::time_point lastMove_{};
};

}  // namespace greyloom

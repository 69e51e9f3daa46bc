#include "window/settings_history.hpp"

#include <algorithm>

namespace greyloom {

void SettingsHistory::reset(const SettingsState& now) {
    done_.clear();
    undone_.clear();
    current_ = now;
    open_ = false;
}

void SettingsHistory::record(const SettingsState& now, Control control, Clock::time_point at) {
    if (now == current_) return;
    undone_.clear();
    if (open_ && control != Control::None && !done_.empty() && done_.back().control == control &&
        !done_.back().apply && at - lastMove_ <= kRun) {
        done_.back().after = now;
    } else {
        done_.push_back({current_, now, control, false});
        if (done_.size() > capacity_) done_.erase(done_.begin());
    }
    current_ = now;
    open_ = true;
    lastMove_ = at;
}

void SettingsHistory::recordApply(const SettingsState& before, const SettingsState& after) {
    undone_.clear();
    const auto lastApply =
        std::find_if(done_.rbegin(), done_.rend(), [](const Step& s) { return s.apply; });
    if (lastApply != done_.rend()) done_.erase(done_.begin(), lastApply.base());
    done_.push_back({before, after, Control::None, true});
    current_ = after;
    open_ = false;
}

std::optional<SettingsHistory::Step> SettingsHistory::undo() {
    if (done_.empty()) return std::nullopt;
    Step step = done_.back();
    done_.pop_back();
    undone_.push_back(step);
    current_ = step.before;
    open_ = false;
    return step;
}

std::optional<SettingsHistory::Step> SettingsHistory::redo() {
    if (undone_.empty()) return std::nullopt;
    Step step = undone_.back();
    undone_.pop_back();
    done_.push_back(step);
    current_ = step.after;
    open_ = false;
    return step;
}

}  // namespace greyloom

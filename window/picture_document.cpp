#include "window/picture_document.hpp"

#include <utility>

#include "mapping/histogram.hpp"

namespace greyloom {

PictureDocument::PictureDocument(QObject* parent) : QObject(parent) {}

void PictureDocument::setPicture(GrayPicture picture) {
    picture_ = std::move(picture);
    picture_.table = identityTable();
    counts_.reset();
    if (!picture_.empty()) counts_ = countLevels(picture_);
    beforeApply_.reset();
    emit pictureChanged();
}

void PictureDocument::setMapping(Mode mode, std::int32_t b, std::int32_t c,
                                 std::string_view decimalSeparator) {
    mode_ = mode;
    bright_ = b;
    contrast_ = c;
    computeMapping(mode, b, c, decimalSeparator, mapping_);
    emit tableChanged();
    if (!showingOriginal_) emit shownTableChanged();
}

void PictureDocument::setTable(const ColorTable& table) {
    mapping_.table = table;
    emit tableChanged();
    if (!showingOriginal_) emit shownTableChanged();
}

void PictureDocument::setShowingOriginal(bool on) {
    if (showingOriginal_ == on) return;
    showingOriginal_ = on;
    emit shownTableChanged();
}

void PictureDocument::applyMapping(const SliderState& sliders) {
    if (!hasPicture()) return;
    // Two pictures at most: the kept copy and this one, baked in place.
    BeforeApply before{picture_, *counts_, mode_, sliders};
    bakeTable(picture_, mapping_.table);
    // The baked levels' counts are the mapped counts of this table: no pass over the pixels.
    Histogram baked{};
    mapHistogram(before.counts, mapping_.table, baked);
    counts_ = baked;
    beforeApply_ = std::move(before);
    emit levelsChanged();
}

std::optional<PictureDocument::Restored> PictureDocument::undoApply() {
    if (!beforeApply_) return std::nullopt;
    BeforeApply before = std::move(*beforeApply_);
    beforeApply_.reset();
    picture_ = std::move(before.picture);
    counts_ = before.counts;
    emit levelsChanged();
    return Restored{before.mode, before.sliders};
}

}  // namespace greyloom

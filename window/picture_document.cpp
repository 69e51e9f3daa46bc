/*
 * Turns a picture's source levels into what is shown by two table lookups: source level to one of
 * 256 ranged levels, then ranged to mapped. Setters change one input, rebuild what depends on it
 * and then emit, so slots read the new state. Range, stretch, region and stack all pass through
 * rangeCounts(), which works from level counts instead of pixels. Applying a mapping bakes both
 * lookups into a new 8-bit source and keeps the old one for a single undo.
 */
#include "window/picture_document.hpp"

#include <utility>

#include "mapping/histogram.hpp"
#include "mapping/zscale.hpp"

namespace greyloom {

PictureDocument::PictureDocument(QObject* parent) : QObject(parent) {}

void PictureDocument::setPicture(SourcePicture picture) {
    source_ = std::move(picture);
    source_.gray.table = identityTable();
    sourceCounts_.clear();
    if (!source_.empty()) sourceCounts_ = countSourceLevels(source_);
    // A stack outlives the picture, so its counts are put on the new scale before rangeCounts()
    // reads them.
    if (stack_) stackOnPage_ = countsOn(*stack_, source_.scale);
    countRegion();
    range_ = defaultRange(source_.scale, sourceCounts_);
    rangeCounts();
    beforeApply_.reset();
    emit pictureChanged();
}

// Reads range_, the stretch, the scale and the counts, so callers set these first; it emits
// nothing itself. The table is filled from the whole page's counts, while counts_ follows the
// region or stack.
void PictureDocument::rangeCounts() {
    settings_.range = valuesOf(range_, source_.scale);
    rangeTable_.resize(source_.scale.levelCount());
    fillRangeTable(settings_, range_, sourceCounts_, rangeTable_);
    counts_.reset();
    if (!source_.empty()) counts_ = rangedCounts(histogramCounts(), rangeTable_);
}

void PictureDocument::countRegion() {
    regionCounts_.clear();
    if (!region_) return;
    // A region that no longer lies on the picture (another file) goes.
    const PictureRegion& r = *region_;
    // The far edge is exclusive: on a picture 100 wide, x 60 with width 40 stays, width 41 drops
    // the region.
    if (source_.empty() || r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 ||
        r.x + r.width > source_.width() || r.y + r.height > source_.height()) {
        region_.reset();
        return;
    }
    regionCounts_ = countSourceLevels(source_, r);
}

void PictureDocument::setRegion(std::optional<PictureRegion> region) {
    if (region == region_) return;
    region_ = region;
    countRegion();
    rangeCounts();
    emit histogramChanged();
}

void PictureDocument::setStack(std::optional<ScaledCounts> stack) {
    if (!stack && !stack_) return;
    stack_ = std::move(stack);
    stackOnPage_.clear();
    if (stack_) stackOnPage_ = countsOn(*stack_, source_.scale);
    rangeCounts();
    emit histogramChanged();
}

void PictureDocument::setRange(DisplayRange range) {
    // Swapped before the comparison, so asking for 200..50 while 50..200 is set changes nothing
    // and emits nothing.
    if (range.high < range.low) std::swap(range.low, range.high);
    if (range == range_) return;
    range_ = range;
    rangeCounts();
    emit rangeChanged();
}

void PictureDocument::setStretch(const Stretch& stretch) {
    if (stretch == settings_.stretch) return;
    settings_.stretch = stretch;
    rangeCounts();
    emit rangeChanged();
}

DisplayRange PictureDocument::fullRange() const {
    return greyloom::fullRange(source_.scale, histogramCounts());
}

DisplayRange PictureDocument::dataRange() const { return greyloom::dataRange(histogramCounts()); }

DisplayRange PictureDocument::autoRange(std::optional<double> saturation) const {
    return greyloom::autoRange(histogramCounts(), saturation);
}

// Works from pixels, not counts, so a region is cropped out first and a stack has no influence.
DisplayRange PictureDocument::zscaleRange() const {
    if (region_) return greyloom::zscaleRange(croppedTo(source_, *region_));
    return greyloom::zscaleRange(source_);
}

GrayPicture PictureDocument::rangedPicture() const { return grayThrough(source_, rangeTable_); }

void PictureDocument::setMapping(Mode mode, std::int32_t b, std::int32_t c,
                                 std::string_view decimalSeparator) {
    settings_.mode = mode;
    settings_.b = b;
    settings_.c = c;
    computeMapping(mode, b, c, decimalSeparator, mapping_);
    // A loaded table replaces only the computed table; the rest of mapping_ still follows the mode
    // and positions.
    if (settings_.table) mapping_.table = *settings_.table;
    emit tableChanged();
    // While the original is compared, shownTable() is the identity, so nothing visible has
    // changed.
    if (!showingOriginal_) emit shownTableChanged();
}

void PictureDocument::setTable(const std::optional<ColorTable>& table, std::string name) {
    settings_.table = table;
    settings_.tableName = settings_.table ? std::move(name) : std::string();
    mapping_.table = mappingOf(settings_);
    emit tableChanged();
    if (!showingOriginal_) emit shownTableChanged();
}

void PictureDocument::setColors(const ColorTable& colors, std::string name) {
    if (settings_.colors == colors && settings_.colorsName == name) return;
    settings_.colors = colors;
    settings_.colorsName = std::move(name);
    emit colorsChanged();
}

void PictureDocument::setShowingOriginal(bool on) {
    if (showingOriginal_ == on) return;
    showingOriginal_ = on;
    emit shownTableChanged();
}

// Mode, positions and a loaded table stay set, so the baked levels pass through them again until
// the caller changes them.
void PictureDocument::applyMapping(const SettingsState& before) {
    if (!hasPicture()) return;
    // Two pictures at most: the kept source and the baked one.
    std::vector<std::uint8_t> baked(rangeTable_.size());
    for (std::size_t s = 0; s < baked.size(); ++s)
        baked[s] = shownLevel(mapping_.table[rangeTable_[s]]);
    GrayPicture picture = grayThrough(source_, baked);
    // The baked levels' counts are the mapped counts of this table: no pass over the pixels.
    LevelCounts counts(256, 0);
    // Several source levels can land on one baked level, so counts add up: if levels 1000 and 1001
    // both bake to 90, counts[90] gets the sum of theirs.
    for (std::size_t s = 0; s < baked.size(); ++s) counts[baked[s]] += sourceCounts_[s];
    // Moves the source and its counts away, so baking and counting must be finished by here. An
    // earlier snapshot is overwritten.
    beforeApply_ = BeforeApply{std::move(source_), std::move(sourceCounts_), range_, before};
    source_ = SourcePicture::eightBit(std::move(picture));
    sourceCounts_ = std::move(counts);
    // The stretch is in the levels now, as the range is.
    const bool rangeMoves = !isIdentity(range_) || settings_.stretch != Stretch{};
    range_ = {0, 255};
    settings_.stretch = {};
    rangeCounts();
    emit levelsChanged();
    if (rangeMoves) emit rangeChanged();
}

std::optional<SettingsState> PictureDocument::undoApply() {
    if (!beforeApply_) return std::nullopt;
    BeforeApply before = std::move(*beforeApply_);
    // The snapshot is used up, so a second call returns nothing.
    beforeApply_.reset();
    source_ = std::move(before.source);
    sourceCounts_ = std::move(before.counts);
    const bool rangeMoves = before.range != range_;
    range_ = before.range;
    // Still uses the current stretch; the earlier one returns only when the caller sets the
    // returned settings.
    rangeCounts();
    emit levelsChanged();
    if (rangeMoves) emit rangeChanged();
    return std::move(before.settings);
}

}  // namespace greyloom

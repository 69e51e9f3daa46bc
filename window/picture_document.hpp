#pragma once
// The window's state, in one place: the source picture at its own depth with its level counts,
// the settings (the mode with the two positions, the display range, a loaded table, the colours)
// with the tables they give and their undo history, the ranged levels' counts, whether the
// original is being compared, and the picture from before the last Apply Mapping. The picture
// view, the ramp and the histogram pane read it and follow its signals; none of them keeps a
// table or a picture of its own.

#include <QObject>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapping/color_maps.hpp"
#include "mapping/display_range.hpp"
#include "mapping/settings.hpp"
#include "mapping/stack.hpp"
#include "mapping/transfer.hpp"
#include "picture/gray_picture.hpp"
#include "picture/picture_levels.hpp"
#include "picture/source_picture.hpp"
#include "window/settings_history.hpp"

namespace greyloom {

class PictureDocument : public QObject {
    Q_OBJECT
  public:
    explicit PictureDocument(QObject* parent = nullptr);

    // The levels as opened (or as Apply Mapping left them), at their own depth. Their own table
    // stays the identity: a level shows through rangeTable(), then mapping().table, and what the
    // picture shows is shownTable().
    const SourcePicture& source() const { return source_; }
    // An 8-bit source's levels; empty for a deeper one.
    const GrayPicture& picture() const { return source_.gray; }
    bool hasPicture() const { return !source_.empty(); }
    // The counts of the source's levels, made once per picture; empty without a picture.
    const LevelCounts& sourceCounts() const { return sourceCounts_; }
    // What Auto, Auto Range, Auto Stretch, Data and the histogram count: the page's levels, or,
    // with a stack set (View > Stack Histogram), every page's on this page's scale.
    // A region drawn on the picture counts alone, on every page alike.
    const LevelCounts& histogramCounts() const {
        return region_ ? regionCounts_ : stack_ ? stackOnPage_ : sourceCounts_;
    }
    // The region the histogram and Auto count, or none; the table still reaches the whole picture.
    void setRegion(std::optional<PictureRegion> region);
    const std::optional<PictureRegion>& region() const { return region_; }
    bool countsStack() const { return stack_.has_value(); }
    // Every page's counts, or none; kept across pages of the same file (histogramChanged).
    void setStack(std::optional<ScaledCounts> stack);
    // The counts of the ranged levels (O(levels) per range); nullopt without a picture.
    const std::optional<Histogram>& counts() const { return counts_; }
    // A newly opened picture at its default range: counted here, and the picture kept for Undo
    // Apply, which belongs to the last one, goes. The history is the window's to reset.
    void setPicture(SourcePicture picture);
    void setPicture(GrayPicture picture) {
        setPicture(SourcePicture::eightBit(std::move(picture)));
    }

    // The display range, in source levels, and the table it gives: entry s is the ranged level
    // of source level s (scale().levelCount() entries).
    const DisplayRange& range() const { return range_; }
    const std::vector<std::uint8_t>& rangeTable() const { return rangeTable_; }
    const SampleScale& scale() const { return source_.scale; }
    // Kept with low <= high; a change costs one table, no pass over the pixels.
    void setRange(DisplayRange range);
    // How the levels in the range spread over the 256 levels: one table too (rangeChanged).
    void setStretch(const Stretch& stretch);
    DisplayRange fullRange() const;
    DisplayRange dataRange() const;
    DisplayRange autoRange(std::optional<double> saturation = std::nullopt) const;
    // IRAF's zscale over a sample of at most 1000 pixels.
    DisplayRange zscaleRange() const;
    // The ranged levels as an 8-bit picture, what Write stores of a deeper picture (an 8-bit one
    // is stored as it is): one pass over the pixels.
    GrayPicture rangedPicture() const;

    // The settings, the range among them in the file's units (what the range above stands for).
    const Settings& settings() const { return settings_; }
    Mode mode() const { return settings_.mode; }
    std::int32_t bright() const { return settings_.b; }
    std::int32_t contrast() const { return settings_.c; }
    // The current table and the texts under the sliders.
    const Mapping& mapping() const { return mapping_; }
    const ColorTable& table() const { return mapping_.table; }
    // Recomputes the table in place (nothing allocated once the texts have their room); a loaded
    // table stays the table while it stands for the mode.
    void setMapping(Mode mode, std::int32_t b, std::int32_t c, std::string_view decimalSeparator);
    // A table made elsewhere, which stands for the mode until another table or none is set; its
    // name. None: the mode's table again.
    void setTable(const std::optional<ColorTable>& table, std::string name = {});

    // The colour table the mapped levels are shown and written through (gray: the identity),
    // with the name it goes by; it stays from one picture to the next.
    const ColorTable& colors() const { return settings_.colors; }
    const std::string& colorsName() const { return settings_.colorsName; }
    void setColors(const ColorTable& colors, std::string name);
    // The table written: an 8-bit picture's range, the mapping, then the colours; a deeper
    // picture's levels are written ranged, so its table starts at the mapping.
    ColorTable writtenTable() const {
        return colored(
            source_.isDeep() ? mapping_.table : throughTable(rangeTable_, mapping_.table),
            settings_.colors);
    }
    // The colours the shown levels go through: gray while the original is shown.
    const ColorTable& shownColors() const {
        return showingOriginal_ ? kIdentity : settings_.colors;
    }

    // While on, the picture is shown through the identity; the table stays.
    bool showingOriginal() const { return showingOriginal_; }
    void setShowingOriginal(bool on);
    const ColorTable& shownTable() const { return showingOriginal_ ? kIdentity : mapping_.table; }

    // Writes the range and the table into 8-bit levels, with the range back at 0..255 (their
    // counts follow in O(levels)), keeping the source, its range and `before` (the settings and
    // sliders as they were) for undoApply().
    void applyMapping(const SettingsState& before);
    bool canUndoApply() const { return beforeApply_.has_value(); }
    // Brings back the source, its counts and its range from before the last applyMapping, and
    // returns the settings kept with them for the window to set. Nothing without a snapshot.
    std::optional<SettingsState> undoApply();

    // The undo history of the settings, one step per deliberate change.
    SettingsHistory& history() { return history_; }
    const SettingsHistory& history() const { return history_; }

  signals:
    // Another picture: a view shows it afresh.
    void pictureChanged();
    // The same picture with other levels (Apply and its undo): a view keeps its zoom.
    void levelsChanged();
    // The table changed.
    void tableChanged();
    // The colour table changed (and with it what the picture and the ramp show).
    void colorsChanged();
    // The counts the histogram and Auto go by changed (a stack set or cleared).
    void histogramChanged();
    // The display range changed (and with it the ranged counts and what the picture shows).
    void rangeChanged();
    // What the picture shows changed: the table, or the comparison with the original.
    void shownTableChanged();

  private:
    static constexpr ColorTable kIdentity = identityTable();

    // The range changed: its table, the ranged counts and the settings' values follow.
    void rangeCounts();

    SourcePicture source_;
    LevelCounts sourceCounts_;
    std::optional<ScaledCounts> stack_;
    std::optional<PictureRegion> region_;
    LevelCounts regionCounts_;
    void countRegion();
    LevelCounts stackOnPage_;
    std::optional<Histogram> counts_;
    DisplayRange range_{0, 255};
    std::vector<std::uint8_t> rangeTable_ = std::vector<std::uint8_t>(256);
    Settings settings_;
    Mapping mapping_{identityTable(), {}, {}};
    bool showingOriginal_ = false;
    SettingsHistory history_;

    struct BeforeApply {
        SourcePicture source;
        LevelCounts counts;
        DisplayRange range;
        SettingsState settings;
    };
    std::optional<BeforeApply> beforeApply_;
};

}  // namespace greyloom

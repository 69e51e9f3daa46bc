#pragma once
// The window's state, in one place: the gray picture and its level counts, the mode with the
// two positions and the table they give, whether the original is being compared, and the
// picture from before the last Apply Mapping. The picture view, the ramp and the histogram pane
// read it and follow its signals; none of them keeps a table or a picture of its own.

#include <QObject>
#include <optional>
#include <string_view>

#include "mapping/transfer.hpp"
#include "picture/gray_picture.hpp"
#include "picture/picture_levels.hpp"

namespace greyloom {

class PictureDocument : public QObject {
    Q_OBJECT
  public:
    explicit PictureDocument(QObject* parent = nullptr);

    // The levels as opened (or as Apply Mapping left them). Their own table stays the identity:
    // the table is mapping().table, and what the picture shows is shownTable().
    const GrayPicture& picture() const { return picture_; }
    bool hasPicture() const { return !picture_.empty(); }
    // The counts of the picture's levels, made once per picture; nullopt without a picture.
    const std::optional<Histogram>& counts() const { return counts_; }
    // A newly opened picture: counted here, and the picture kept for Undo Apply, which belongs
    // to the last one, goes.
    void setPicture(GrayPicture picture);

    Mode mode() const { return mode_; }
    std::int32_t bright() const { return bright_; }
    std::int32_t contrast() const { return contrast_; }
    // The current table and the texts under the sliders.
    const Mapping& mapping() const { return mapping_; }
    const ColorTable& table() const { return mapping_.table; }
    // Recomputes the table in place (nothing allocated once the texts have their room).
    void setMapping(Mode mode, std::int32_t b, std::int32_t c, std::string_view decimalSeparator);
    // A table made elsewhere, kept as it is with its mode and positions unchanged.
    void setTable(const ColorTable& table);

    // While on, the picture is shown through the identity; the table stays.
    bool showingOriginal() const { return showingOriginal_; }
    void setShowingOriginal(bool on);
    const ColorTable& shownTable() const { return showingOriginal_ ? kIdentity : mapping_.table; }

    // The sliders' state, which the mode alone does not give; kept with Apply's snapshot.
    struct SliderState {
        int brightMin = 0, bright = 0;
        int contrastMin = 0, contrastMax = 0, contrast = 0;
    };
    // Writes the table into the levels (their counts follow in O(256)), keeping the picture,
    // the counts, the mode and `sliders` as they were for undoApply().
    void applyMapping(const SliderState& sliders);
    bool canUndoApply() const { return beforeApply_.has_value(); }
    // Brings back the levels and counts from before the last applyMapping, and returns the mode
    // and the sliders as they were then for the window to set. Nothing without a snapshot.
    struct Restored {
        Mode mode;
        SliderState sliders;
    };
    std::optional<Restored> undoApply();

  signals:
    // Another picture: a view shows it afresh.
    void pictureChanged();
    // The same picture with other levels (Apply and its undo): a view keeps its zoom.
    void levelsChanged();
    // The table changed.
    void tableChanged();
    // What the picture shows changed: the table, or the comparison with the original.
    void shownTableChanged();

  private:
    static constexpr ColorTable kIdentity = identityTable();

    GrayPicture picture_;
    std::optional<Histogram> counts_;
    Mode mode_ = Mode::BrightContrast;
    std::int32_t bright_ = 0;
    std::int32_t contrast_ = 255;
    Mapping mapping_{identityTable(), {}, {}};
    bool showingOriginal_ = false;

    struct BeforeApply {
        GrayPicture picture;
        Histogram counts;
        Mode mode;
        SliderState sliders;
    };
    std::optional<BeforeApply> beforeApply_;
};

}  // namespace greyloom

#pragma once
// Shows one gray picture over a button-face background. The ramp's kind sits at its own size in
// the top-left corner; the picture's kind opens at its own size, centred (a larger picture cut
// off evenly on both sides), and zooms from 1/64 to 32 times and pans. A repaint converts only
// the pixels shown, whatever the picture's size and zoom: zoomed out it reads the gray levels of
// reductions built once per picture, and the color table is applied after them.

#include <QImage>
#include <QPointF>
#include <QRgb>
#include <QString>
#include <QWidget>

class QScrollBar;
#include <array>
#include <optional>
#include <vector>

#include "picture/color_table.hpp"
#include "picture/gray_picture.hpp"
#include "view/gray_reductions.hpp"
#include "view/gray_zoom.hpp"
#include "window/picture_document.hpp"

namespace greyloom {

class PictureView : public QWidget {
    Q_OBJECT
  public:
    // TopLeft: fixed at 100 % from the corner (the ramp). Centred: the zooming, panning viewer.
    enum class Placement { TopLeft, Centred };

    static constexpr double kMinZoom = 1.0 / 64;
    static constexpr double kMaxZoom = 32;

    explicit PictureView(Placement placement, QWidget* parent = nullptr);

    // The picture's kind shows document->picture() through document->shownTable() and follows
    // it: a new picture opens at its own size, centred; new levels keep the zoom. The ramp's kind
    // shows its own levels through document->table(). Null: nothing to show.
    void observe(const PictureDocument* document);
    // The ramp's levels (the ramp's kind only).
    void setRamp(GrayPicture ramp);

    // What the view shows: an 8-bit picture's levels (empty for a deeper one, which the view
    // reads from the document), and the table they are shown through after the range.
    const GrayPicture& picture() const;
    std::int32_t pictureWidth() const;
    std::int32_t pictureHeight() const;
    const ColorTable& shownTable() const;
    // While on, pixels the table maps to 0 show blue and those it maps to 255 red: a change of
    // the screen colours only, never of the picture or of what is written.
    void setShowClipping(bool on);
    bool showsClipping() const { return showClipping_; }
    // Screen pixels per picture pixel.
    double zoom() const { return zoom_; }
    // Where the picture's top-left corner lies in the view; negative when it is cut off there.
    QPoint pictureOrigin() const;
    // Whether the picture at its own size is wider or taller than the view.
    bool pictureLargerThanView() const;
    // Where the picture is shown: the whole view but for the scroll bars along its bottom and
    // right edges while the picture is larger than the view that way.
    QRect viewRect() const;
    // True from Fit to Window until the next zoom or pan: a resize then fits again.
    bool fitsToWindow() const { return fit_; }
    // The picture pixel that view pixel `at` shows, if it shows one. View pixel (x, y) shows the
    // picture around ((x + 0.5, y + 0.5) - pictureOrigin()) / zoom().
    std::optional<QPoint> pixelAt(QPoint at) const;

    // "6000 × 4000   25 %" ("6000 × 4000   16-bit   25 %" for a deeper picture); empty without
    // a picture.
    QString pictureStatus() const;
    // "x 1203, y 88: 117 → 214": the pixel under the pointer (row 0 at the top), its level and
    // its level through the table; "x 1203, y 88: 1187 → 117 → 214" with the ranged level between
    // when the range can change it (deeper pictures, or 8-bit ones at a range other than 0..255);
    // empty while the pointer is not over the picture.
    QString pointerStatus() const;

    // What a left-button drag does: pan (the default), draw the region the histogram and Auto
    // count, or draw the line whose profile is plotted (Shift keeps it horizontal, vertical or
    // diagonal). Both are kept in picture pixels across zoom and pan, drawn in contrasting
    // colours, and Escape on the view clears them; a new picture clears them too.
    enum class Tool : std::uint8_t { Pan, Region, Line };
    void setTool(Tool tool);
    Tool tool() const { return tool_; }
    const std::optional<QRect>& region() const { return region_; }
    const std::optional<QLine>& line() const { return line_; }
    void setRegion(std::optional<QRect> region);
    void setLine(std::optional<QLine> line);
    // "region 120 × 80 at 34, 56"; empty without one.
    QString regionStatus() const;

  public slots:
    // The next zoom step, around the centre of the view.
    void zoomIn();
    void zoomOut();
    // The whole picture, as large as it fits, centred; kept so while the view is resized.
    void fitToWindow();
    // 100 %, around the centre of the view.
    void actualSize();
    // `zoom` (clamped to the range), keeping the picture point shown at view point `anchor` there
    // within half a screen pixel (the wheel's zoom, around the pointer).
    void zoomAround(double zoom, QPointF anchor);

  signals:
    // The zoom or the part of the picture shown changed, or a new picture came.
    void viewChanged();
    // pointerStatus() may read differently.
    void pointerChanged();
    // A region was drawn (once the drag ends) or cleared.
    void regionChanged();
    // The line moved (at every step of the drag) or was cleared.
    void lineChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The document's picture, levels or shown table changed.
    void pictureChanged();
    void levelsChanged();
    void tableChanged();
    void fillScreenColors();
    bool deep() const;
    bool noPicture() const;
    void buildReductionsOfPicture();
    bool zoomable() const { return placement_ == Placement::Centred; }
    ScreenPlacement screenPlacement() const;
    double fitZoom() const;
    void centre();
    void zoomAroundCentre(double zoom);
    bool pannable() const;
    // Centres the picture along each axis where it fits and keeps it against the edges where it
    // does not, then brings what is shown and the cursor up to date.
    void placeAndShow(bool newPicture = false);
    void updateCursor();
    // Scroll bars along the edges where the picture is larger than the view, showing where the
    // view is and moving it.
    void updateScrollBars();
    int barThickness() const;
    // Brings `area` of frame_ up to date: the gray levels shown when the view changed, the
    // background around them, and the screen colours of the levels in `area`.
    void render(const QRect& area);

    Placement placement_;
    QScrollBar* horizontalBar_ = nullptr;
    QScrollBar* verticalBar_ = nullptr;
    bool syncingBars_ = false;
    bool showClipping_ = false;
    const PictureDocument* document_ = nullptr;
    GrayPicture ramp_;                        // the ramp's kind: its own fixed levels
    std::vector<GrayLevels> reductions_;      // for zooming out; none for the ramp
    std::vector<DeepLevels> deepReductions_;  // the same for a deeper picture
    QSize reductionsFor_;                     // the picture size they, and the placement, are for
    // Each source level through the range and shownTable(), in the frame's pixel format: 256
    // entries, or 65,536 for a deeper picture.
    std::vector<QRgb> screenColors_ = std::vector<QRgb>(256);

    double zoom_ = 1;
    QPointF origin_;         // the picture's top-left corner, unrounded; shown at pictureOrigin()
    bool fit_ = false;       // in Fit to Window
    ScreenPlacement shown_;  // what frame_ and gray_ were made for

    Tool tool_ = Tool::Pan;
    std::optional<QRect> region_;
    std::optional<QLine> line_;
    std::optional<QPoint> drawFrom_;  // the picture pixel a region's or a line's drag started at
    // The picture pixel nearest view point `at`, on the picture whatever the point.
    QPoint clampedPixel(QPoint at) const;
    // A picture rectangle, or a line between pixel centres, where the view shows it.
    QRectF shownRect(const QRect& pixels) const;
    QPointF shownCentre(QPoint pixel) const;
    std::optional<QPoint> dragFrom_;  // where a left-button pan started
    QPointF originAtDrag_;
    std::optional<QPoint> pointer_;  // the pointer's place while it is over the view
    int wheelAngle_ = 0;             // wheel turns not yet a whole step

    // The gray levels of the picture pixels shown, for coveredRect_; the table is applied from
    // here into frame_, so a new table costs one lookup per pixel shown.
    std::vector<std::uint8_t> gray_;
    std::vector<std::uint16_t> deepGray_;  // the same for a deeper picture
    QRect coveredRect_;
    bool grayValid_ = false;
    // The view as it appears, in the screen's pixel format: Qt draws an indexed image through a
    // generic per-pixel path, several times slower than a table lookup into this frame followed
    // by the plain copy it uses for an image in the screen's own format.
    QImage frame_;
    bool backgroundValid_ = false;  // false: the picture, its place or the palette changed
};

}  // namespace greyloom

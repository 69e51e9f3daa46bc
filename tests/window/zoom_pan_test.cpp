// The picture view as a viewer: zoom around the pointer and the centre, Fit to Window and Actual
// Size, panning and its limits, what resizing keeps, what zoomed-out pixels look like, and the
// status texts; and how the window hands its commands and its status bar to the view.

#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <memory>

#include "picture/gray_picture.hpp"
#include "picture_support.hpp"
#include "window/picture_document.hpp"
#include "window/picture_view.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Window;
using greyloom::testing_support::checkerboard;
using greyloom::testing_support::pictureOf;

namespace {

constexpr QSize kViewSize{400, 300};

// Levels that tell neighbouring pixels apart in both directions.
GrayPicture pattern(int width, int height) {
    return pictureOf(width, height, [](int x, int y) { return (x * 7 + y * 29) & 255; });
}

int levelAt(const GrayPicture& p, QPoint pixel) { return p.row(pixel.y())[pixel.x()]; }

// A viewer of its own, shown at kViewSize.
struct Viewer {
    PictureDocument document;
    std::unique_ptr<PictureView> view =
        std::make_unique<PictureView>(PictureView::Placement::Centred);
    explicit Viewer(GrayPicture picture, QSize size = kViewSize) {
        view->observe(&document);
        view->resize(size);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) qWarning("view not exposed");
        document.setPicture(std::move(picture));
    }
    PictureView* operator->() const { return view.get(); }
};

// The picture point at view point `at`, as pictureOrigin() and zoom() describe the placement.
QPointF picturePoint(const PictureView& v, QPointF at) {
    return (at - QPointF(v.pictureOrigin())) / v.zoom();
}

// The centre of view pixel `at`, where the wheel zooms around.
QPointF centreOf(QPoint at) { return QPointF(at) + QPointF(0.5, 0.5); }

void wheel(QWidget* w, QPoint at, int angle) {
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, angle),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

// A left-button press, a move with the button held, or its release.
void mouse(QWidget* w, QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void hover(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::NoButton,
                  Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPoint from, QPoint to) {
    mouse(w, QEvent::MouseButtonPress, from);
    mouse(w, QEvent::MouseMove, to);
    mouse(w, QEvent::MouseButtonRelease, to);
}

QRect shownRect(const PictureView& v) {
    const QSizeF size = QSizeF(v.picture().width, v.picture().height) * v.zoom();
    return QRect(v.pictureOrigin(),
                 QSize(int(std::ceil(size.width() - 0.5)), int(std::ceil(size.height() - 0.5))));
}

}  // namespace

class ZoomPanTest : public QObject {
    Q_OBJECT
  private slots:
    void wheelKeepsThePointUnderThePointer_data();
    void wheelKeepsThePointUnderThePointer();
    void partsOfANotchAddUp();
    void stepsCoverTheRangeAndStopAtItsEnds();
    void commandsZoomAroundTheCentre();
    void fitShowsTheWholePictureAndResizingKeepsIt();
    void actualSizeReturnsToTheOpeningView();
    void panningStopsAtThePicturesEdges();
    void scrollBarsShowAndMoveThePartShown();
    void aSmallerPictureStaysCentred();
    void resizingKeepsTheCentrePoint();
    void zoomedInPixelsAreSquares();
    void zoomedOutFinePatternsAreEvenGray();
    void statusTexts_data();
    void statusTexts();
    void pointerStatusFollowsThePointerAndTheTable();
    void onlyThePictureZooms();
    void windowCommandsAndStatusBarReachTheView();
    void largePicturesFitOnOpenWhenAsked();
};

void ZoomPanTest::wheelKeepsThePointUnderThePointer_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QList<int>>("notches");  // + toward the screen: in
    QTest::newRow("centre, in to 32x and out")
        << QPoint(200, 150) << QList<int>{+1, +1, +3, +5, -4, -5};
    QTest::newRow("corner pixel") << QPoint(0, 0) << QList<int>{+1, +2, -2, -1};
    // Near the last pixel, clear of the scroll bars along the edges.
    QTest::newRow("last pixel") << QPoint(379, 279) << QList<int>{+2, +1, -3, -1};
    QTest::newRow("off centre, out to a half") << QPoint(123, 211) << QList<int>{-1, -1, +2, +3};
}

void ZoomPanTest::wheelKeepsThePointUnderThePointer() {
    QFETCH(QPoint, at);
    QFETCH(QList<int>, notches);
    // 4000 x 3000 stays larger than the view down to 1/2: no edge stops the picture.
    Viewer v(pattern(4000, 3000));
    for (int n : notches) {
        const double before = v->zoom();
        const QPointF point = picturePoint(*v.view, centreOf(at));
        wheel(v.view.get(), at, 120 * n);
        QVERIFY2(v->zoom() != before, qPrintable(QString::number(n)));
        const QPointF now = picturePoint(*v.view, centreOf(at));
        const QPointF moved = (now - point) * v->zoom();
        QVERIFY2(std::abs(moved.x()) <= 0.5 + 1e-9 && std::abs(moved.y()) <= 0.5 + 1e-9,
                 qPrintable(QStringLiteral("moved %1, %2 screen pixels at %3")
                                .arg(moved.x())
                                .arg(moved.y())
                                .arg(v->zoom())));
        if (v->zoom() >= 1) {
            // What is drawn there is the picture pixel the placement says.
            const QPoint pixel(int(std::floor(now.x())), int(std::floor(now.y())));
            const int level = levelAt(v->picture(), pixel);
            QCOMPARE(v->grab().toImage().pixel(at), qRgb(level, level, level));
            QCOMPARE(v->pixelAt(at), std::optional<QPoint>(pixel));
        }
    }
}

void ZoomPanTest::partsOfANotchAddUp() {
    Viewer v(pattern(4000, 3000));
    wheel(v.view.get(), QPoint(10, 10), 40);
    wheel(v.view.get(), QPoint(10, 10), 40);
    QCOMPARE(v->zoom(), 1.0);
    wheel(v.view.get(), QPoint(10, 10), 40);
    QCOMPARE(v->zoom(), 1.5);
    wheel(v.view.get(), QPoint(10, 10), -360);
    QCOMPARE(v->zoom(), 0.5);
}

void ZoomPanTest::stepsCoverTheRangeAndStopAtItsEnds() {
    Viewer v(pattern(600, 400));
    const QList<double> in{1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32, 32};
    for (double expected : in) {
        v->zoomIn();
        QCOMPARE(v->zoom(), expected);
    }
    v->actualSize();
    const QList<double> out{2.0 / 3,  0.5,      1.0 / 3,  0.25,     1.0 / 6,  0.125,   1.0 / 12,
                            1.0 / 16, 1.0 / 24, 1.0 / 32, 1.0 / 48, 1.0 / 64, 1.0 / 64};
    for (double expected : out) {
        v->zoomOut();
        QCOMPARE(v->zoom(), expected);
    }
    // From a zoom between steps, to the nearest step on that side.
    v->zoomAround(0.3, QPointF(200, 150));
    v->zoomIn();
    QCOMPARE(v->zoom(), 1.0 / 3);
    v->zoomAround(0.3, QPointF(200, 150));
    v->zoomOut();
    QCOMPARE(v->zoom(), 0.25);
    // Never a step of under 10 %: from just off a step (as Fit to Window leaves it) past it.
    v->zoomAround(0.339, QPointF(200, 150));
    v->zoomOut();
    QCOMPARE(v->zoom(), 0.25);
    v->zoomAround(0.32, QPointF(200, 150));
    v->zoomIn();
    QCOMPARE(v->zoom(), 0.5);
    v->zoomAround(1000, QPointF(0, 0));
    QCOMPARE(v->zoom(), PictureView::kMaxZoom);
    v->zoomAround(0, QPointF(0, 0));
    QCOMPARE(v->zoom(), PictureView::kMinZoom);
}

void ZoomPanTest::commandsZoomAroundTheCentre() {
    Viewer v(pattern(4000, 3000));
    const QPointF centre = QRectF(v->viewRect()).center();  // within the scroll bars
    QSignalSpy changed(v.view.get(), &PictureView::viewChanged);
    for (auto command : {&PictureView::zoomIn, &PictureView::zoomIn, &PictureView::zoomOut,
                         &PictureView::zoomOut, &PictureView::zoomOut, &PictureView::actualSize}) {
        const QPointF point = picturePoint(*v.view, centre);
        (v.view.get()->*command)();
        const QPointF moved = (picturePoint(*v.view, centre) - point) * v->zoom();
        // The placement before and after each rounds to whole screen pixels.
        QVERIFY(std::abs(moved.x()) <= 1 && std::abs(moved.y()) <= 1);
    }
    QCOMPARE(changed.count(), 6);
    // At 100 % the centre is where opening put it: the middle of the view within its scroll bars.
    QCOMPARE(v->pictureOrigin(),
             QPoint((v->viewRect().width() - 4000) / 2, (v->viewRect().height() - 3000) / 2));
}

void ZoomPanTest::fitShowsTheWholePictureAndResizingKeepsIt() {
    const struct {
        QSize picture;
        double zoom;
        QRect shown;  // in the 400 x 300 view
    } cases[] = {
        {{4000, 3000}, 0.1, {0, 0, 400, 300}},
        {{8000, 3000}, 0.05, {0, 75, 400, 150}},  // wide: fits the width, centred in height
        {{1000, 10}, 0.4, {0, 148, 400, 4}},
        {{30, 300}, 1, {185, 0, 30, 300}},
        {{3, 2}, 32, {152, 118, 96, 64}},  // small: as large as the range allows
        // Wider than 1/64 fits: centred, cut, and centred in height above the scroll bar.
        {{100000, 50}, 1.0 / 64, {-581, -1, 1562, 1}},
    };
    for (const auto& c : cases) {
        Viewer v(pattern(c.picture.width(), c.picture.height()));
        v->fitToWindow();
        QVERIFY(v->fitsToWindow());
        QCOMPARE(v->zoom(), c.zoom);
        QRect shown = c.shown;
        if (shown.y() < 0) shown.moveTop(v->viewRect().height() / 2);
        QCOMPARE(shownRect(*v.view), shown);
    }
    // The fit follows the view while it is resized, until the next zoom.
    Viewer v(pattern(4000, 3000));
    v->fitToWindow();
    const struct {
        QSize view;
        double zoom;
    } sizes[] = {{{800, 300}, 0.1}, {{200, 300}, 0.05}, {{1000, 1500}, 0.25}};
    for (const auto& s : sizes) {
        v->resize(s.view);
        QCOMPARE(v->zoom(), s.zoom);
        // Whole, and touching both edges of one direction.
        const QRect shown = shownRect(*v.view);
        QVERIFY(QRect(QPoint(), s.view).contains(shown));
        QVERIFY(shown.width() == s.view.width() || shown.height() == s.view.height());
    }
    v->zoomIn();
    QVERIFY(!v->fitsToWindow());
    v->resize(kViewSize);
    QCOMPARE(v->zoom(), 1.0 / 3);
}

void ZoomPanTest::actualSizeReturnsToTheOpeningView() {
    Viewer v(pattern(4000, 3000));
    const QPoint opening = v->pictureOrigin();
    QCOMPARE(opening,
             QPoint((v->viewRect().width() - 4000) / 2, (v->viewRect().height() - 3000) / 2));
    QCOMPARE(v->zoom(), 1.0);
    v->fitToWindow();
    v->actualSize();
    QVERIFY(!v->fitsToWindow());
    QCOMPARE(v->zoom(), 1.0);
    QCOMPARE(v->pictureOrigin(), opening);
}

void ZoomPanTest::scrollBarsShowAndMoveThePartShown() {
    Viewer v(pattern(4000, 3000));
    const auto bars = v.view->findChildren<QScrollBar*>();
    QCOMPARE(bars.size(), 2);
    QScrollBar* across = bars[0]->orientation() == Qt::Horizontal ? bars[0] : bars[1];
    QScrollBar* down = across == bars[0] ? bars[1] : bars[0];
    QVERIFY(across->isVisible() && down->isVisible());
    // They say where the view is...
    QCOMPARE(across->value(), -v->pictureOrigin().x());
    QCOMPARE(across->maximum(), 4000 - v->viewRect().width());
    QCOMPARE(down->maximum(), 3000 - v->viewRect().height());
    // ...and move it; a pan moves them.
    across->setValue(0);
    down->setValue(down->maximum());
    QCOMPARE(v->pictureOrigin(), QPoint(0, v->viewRect().height() - 3000));
    drag(v.view.get(), QPoint(100, 100), QPoint(50, 100));
    QCOMPARE(across->value(), 50);
    // The whole picture shown: no bars.
    v->fitToWindow();
    QVERIFY(!across->isVisible() && !down->isVisible());
    QCOMPARE(v->viewRect(), v->rect());
}

void ZoomPanTest::panningStopsAtThePicturesEdges() {
    Viewer v(pattern(4000, 3000));
    QCOMPARE(v->cursor().shape(), Qt::OpenHandCursor);
    mouse(v.view.get(), QEvent::MouseButtonPress, QPoint(200, 150));
    QCOMPARE(v->cursor().shape(), Qt::ClosedHandCursor);
    const QPoint opening = v->pictureOrigin();
    mouse(v.view.get(), QEvent::MouseMove, QPoint(190, 170));
    QCOMPARE(v->pictureOrigin(), opening + QPoint(-10, 20));  // follows the pointer
    mouse(v.view.get(), QEvent::MouseMove, QPoint(-9000, -9000));
    // The right and bottom edges, at those of the view within its scroll bars.
    const QRect view = v->viewRect();
    QCOMPARE(v->pictureOrigin(), QPoint(view.width() - 4000, view.height() - 3000));
    mouse(v.view.get(), QEvent::MouseButtonRelease, QPoint(-9000, -9000));
    QCOMPARE(v->cursor().shape(), Qt::OpenHandCursor);
    drag(v.view.get(), QPoint(10, 10), QPoint(9000, 9000));
    QCOMPARE(v->pictureOrigin(), QPoint(0, 0));  // left and top edges

    // Zoomed, the limits are those of the picture as shown.
    v->zoomAround(0.5, QPointF(0, 0));
    drag(v.view.get(), QPoint(10, 10), QPoint(-9000, -9000));
    QCOMPARE(v->pictureOrigin(),
             QPoint(v->viewRect().width() - 2000, v->viewRect().height() - 1500));
    // Only one way too large: that way pans, the other stays centred.
    v->zoomAround(0.09, QPointF(200, 150));  // 360 x 270
    QCOMPARE(v->cursor().shape(), Qt::ArrowCursor);
    v->zoomAround(0.125, QPointF(200, 150));  // 500 x 375
    drag(v.view.get(), QPoint(10, 10), QPoint(9000, 10));
    QCOMPARE(v->pictureOrigin(), QPoint(0, (300 - 375) / 2 - 0));
}

void ZoomPanTest::aSmallerPictureStaysCentred() {
    Viewer v(pattern(100, 50));
    QCOMPARE(v->pictureOrigin(), QPoint(150, 125));
    QVERIFY(!v->testAttribute(Qt::WA_SetCursor));  // no hand: nothing to pan
    drag(v.view.get(), QPoint(200, 150), QPoint(10, 10));
    QCOMPARE(v->pictureOrigin(), QPoint(150, 125));
    wheel(v.view.get(), QPoint(160, 130), -120);  // zooms out around the pointer, but centred
    QCOMPARE(v->zoom(), 2.0 / 3);
    QCOMPARE(v->pictureOrigin(), QPoint(200 - 33, 150 - 17));
}

void ZoomPanTest::resizingKeepsTheCentrePoint() {
    Viewer v(pattern(4000, 3000));
    v->zoomAround(2, QPointF(100, 100));
    drag(v.view.get(), QPoint(50, 50), QPoint(120, 80));
    const QSize sizes[] = {{500, 360}, {451, 311}, {400, 300}, {1001, 777}};
    for (const QSize& size : sizes) {
        const QPointF centre = QPointF(v->width(), v->height()) / 2;
        const QPointF point = (centre - QPointF(v->pictureOrigin())) / v->zoom();
        v->resize(size);
        const QPointF now =
            (QPointF(size.width(), size.height()) / 2 - QPointF(v->pictureOrigin())) / v->zoom();
        QVERIFY2(std::abs(now.x() - point.x()) * v->zoom() <= 0.5 &&
                     std::abs(now.y() - point.y()) * v->zoom() <= 0.5,
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    }
}

void ZoomPanTest::zoomedInPixelsAreSquares() {
    Viewer v(pattern(40, 30));
    v->zoomAround(4, QPointF(200, 150));
    const QImage shown = v->grab().toImage();
    const QPoint origin = v->pictureOrigin();
    for (int y = 0; y < 30; y += 7) {
        for (int x = 0; x < 40; x += 3) {
            const int level = levelAt(v->picture(), QPoint(x, y));
            for (QPoint corner : {QPoint(0, 0), QPoint(3, 0), QPoint(0, 3), QPoint(3, 3)})
                QCOMPARE(shown.pixel(origin + 4 * QPoint(x, y) + corner),
                         qRgb(level, level, level));
        }
    }
}

void ZoomPanTest::zoomedOutFinePatternsAreEvenGray() {
    // A one-pixel checkerboard, black and white.
    Viewer v(checkerboard(1600, 1200));
    // The table applies to the averaged levels: a threshold at 128 shows all white, where one
    // applied before averaging would show the same mid-gray as no table.
    ColorTable threshold{};
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i >= 128 ? 255 : 0);
        threshold[std::size_t(i)] = ColorEntry{level, level, level, 0};
    }
    const struct {
        double zoom;
        bool withThreshold;
        QRgb expected;
    } cases[] = {
        {0.25, false, qRgb(128, 128, 128)},
        {0.3, false, qRgb(128, 128, 128)},
        {1.0 / 64, false, qRgb(128, 128, 128)},
        {0.25, true, qRgb(255, 255, 255)},
    };
    for (const auto& c : cases) {
        v.document.setTable(c.withThreshold ? threshold : identityTable());
        v->zoomAround(c.zoom, QPointF(200, 150));
        const QImage shown = v->grab().toImage();
        const QRect r = shownRect(*v.view) & v->viewRect();
        QVERIFY(!r.isEmpty());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shown.pixel(x, y) != c.expected)
                    QFAIL(qPrintable(QStringLiteral("%1 at %2,%3 at zoom %4")
                                         .arg(qGray(shown.pixel(x, y)))
                                         .arg(x)
                                         .arg(y)
                                         .arg(c.zoom)));
    }
    v->fitToWindow();
    QVERIFY(v->zoom() < 0.5);
}

void ZoomPanTest::statusTexts_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("text");
    QTest::newRow("100") << 1.0 << QStringLiteral("4000 × 3000   100 %");
    QTest::newRow("150") << 1.5 << QStringLiteral("4000 × 3000   150 %");
    QTest::newRow("3200") << 32.0 << QStringLiteral("4000 × 3000   3200 %");
    QTest::newRow("25") << 0.25 << QStringLiteral("4000 × 3000   25 %");
    QTest::newRow("1/3") << 1.0 / 3 << QStringLiteral("4000 × 3000   33.3 %");
    QTest::newRow("2/3") << 2.0 / 3 << QStringLiteral("4000 × 3000   66.7 %");
    QTest::newRow("fit") << 0.1 << QStringLiteral("4000 × 3000   10 %");
    QTest::newRow("1/64") << 1.0 / 64 << QStringLiteral("4000 × 3000   1.56 %");
}

void ZoomPanTest::statusTexts() {
    QFETCH(double, zoom);
    QFETCH(QString, text);
    Viewer v(pattern(4000, 3000));
    v->zoomAround(zoom, QPointF(200, 150));
    QCOMPARE(v->pictureStatus(), text);
}

void ZoomPanTest::pointerStatusFollowsThePointerAndTheTable() {
    PictureView empty(PictureView::Placement::Centred);
    QVERIFY(empty.pictureStatus().isEmpty());
    QVERIFY(empty.pointerStatus().isEmpty());

    // Level y * 40 + x: the texts tell rows from columns, and row 0 is the top one.
    Viewer v(pictureOf(3, 2, [](int x, int y) { return 40 * y + x; }));
    QCOMPARE(v->pictureOrigin(), QPoint(198, 149));
    QSignalSpy changed(v.view.get(), &PictureView::pointerChanged);
    const struct {
        QPoint at;
        const char* text;
    } points[] = {
        {{198, 149}, "x 0, y 0: 0 → 0"},
        {{200, 149}, "x 2, y 0: 2 → 2"},
        {{198, 150}, "x 0, y 1: 40 → 40"},
        {{200, 150}, "x 2, y 1: 42 → 42"},
        {{197, 149}, ""},
        {{201, 150}, ""},
        {{199, 148}, ""},
        {{199, 151}, ""},
    };
    for (const auto& p : points) {
        hover(v.view.get(), p.at);
        QCOMPARE(v->pointerStatus(), QString::fromUtf8(p.text));
    }
    QCOMPARE(changed.count(), int(std::size(points)));

    hover(v.view.get(), QPoint(200, 150));
    ColorTable negative{};
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(255 - i);
        negative[std::size_t(i)] = ColorEntry{level, level, level, 0};
    }
    changed.clear();
    v.document.setTable(negative);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(v->pointerStatus(), QStringLiteral("x 2, y 1: 42 → 213"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(v.view.get(), &leave);
    QVERIFY(v->pointerStatus().isEmpty());

    // The edges of a large picture at Fit to Window and at 100 %.
    Viewer large(pattern(4000, 3000));
    // At 100 % the corners of what is shown, within the scroll bars: the pixels -origin and
    // -origin + the shown size less one (pixel: nullopt, worked out here).
    const struct {
        bool fit;
        QPoint at;
        std::optional<QPoint> pixel;
    } edges[] = {
        {true, {0, 0}, QPoint(5, 5)},
        {true, {399, 299}, QPoint(3995, 2995)},
        {false, {0, 0}, std::nullopt},
        {false, {-1, -1}, std::nullopt},
    };
    for (auto e : edges) {
        if (e.fit)
            large->fitToWindow();
        else
            large->actualSize();
        if (e.at == QPoint(-1, -1)) e.at = large->viewRect().bottomRight();
        if (!e.pixel) e.pixel = e.at - large->pictureOrigin();
        hover(large.view.get(), e.at);
        const int level = levelAt(large->picture(), *e.pixel);
        QCOMPARE(
            large->pointerStatus(),
            QStringLiteral("x %1, y %2: %3 → %3").arg(e.pixel->x()).arg(e.pixel->y()).arg(level));
    }
}

void ZoomPanTest::onlyThePictureZooms() {
    Window w;
    const QImage ramp = w->GrayScale->grab().toImage();
    wheel(w->GrayScale, QPoint(8, 100), 120);
    w->GrayScale->zoomIn();
    w->GrayScale->fitToWindow();
    QCOMPARE(w->GrayScale->zoom(), 1.0);
    QCOMPARE(w->GrayScale->pictureOrigin(), QPoint(0, 0));
    QCOMPARE(w->GrayScale->grab().toImage(), ramp);
}

void ZoomPanTest::windowCommandsAndStatusBarReachTheView() {
    QTemporaryDir dir;
    const QString file = dir.filePath("large.bmp");
    QVERIFY(test::writeFile(
        file, test::bmp24(800, 600, [](int x, int y) { return test::gray((x + y) & 255); })));
    Window w;
    w->fitLargeOnOpenAction->setChecked(false);
    w.resizeCentralArea(QSize(613, 328));
    QVERIFY(w->pictureStatusLabel->text().isEmpty());
    w.open(file);
    QCOMPARE(w->Image1->size(), QSize(378, 318));
    QCOMPARE(w->pictureStatusLabel->text(), QStringLiteral("800 × 600   100 %"));
    w->zoomInAction->trigger();
    QCOMPARE(w->pictureStatusLabel->text(), QStringLiteral("800 × 600   150 %"));
    w->zoomOutAction->trigger();
    w->zoomOutAction->trigger();
    QCOMPARE(w->Image1->zoom(), 2.0 / 3);
    w->fitToWindowAction->trigger();
    QCOMPARE(w->Image1->zoom(), 378.0 / 800);
    QCOMPARE(w->pictureStatusLabel->text(), QStringLiteral("800 × 600   47.3 %"));
    w->actualSizeAction->trigger();
    QCOMPARE(w->Image1->zoom(), 1.0);

    hover(w->Image1, QPoint(0, 0));  // picture pixel -origin, level (x + y) mod 256
    const QPoint pixel = -w->Image1->pictureOrigin();
    const int level = (pixel.x() + pixel.y()) & 255;
    const QString at = QStringLiteral("x %1, y %2: %3").arg(pixel.x()).arg(pixel.y()).arg(level);
    QCOMPARE(w->pointerStatusLabel->text(), at + QStringLiteral(" → %1").arg(level));
    w->ContrastScrollBar1->setValue(128);  // a slider step maps the level anew
    const int mapped = w->mappedColors().table[static_cast<std::size_t>(level)].red;
    QVERIFY(mapped != level);
    QCOMPARE(w->pointerStatusLabel->text(), at + QStringLiteral(" → %1").arg(mapped));
}

void ZoomPanTest::largePicturesFitOnOpenWhenAsked() {
    QTemporaryDir dir;
    const QString large = dir.filePath("large.bmp");
    const QString small = dir.filePath("small.bmp");
    QVERIFY(test::writeFile(large, test::bmp24(400, 300, [](int, int) { return test::gray(9); })));
    QVERIFY(test::writeFile(small, test::bmp24(30, 20, [](int, int) { return test::gray(9); })));
    const struct {
        bool fitLarge;
        QString file;
        double zoom;
    } cases[] = {
        {false, large, 1.0},
        {true, large, 378.0 / 400},  // wider than the 378 x 318 area
        {true, small, 1.0},          // fits already: not enlarged
    };
    for (const auto& c : cases) {
        Window w;
        w.resizeCentralArea(QSize(613, 328));
        w->fitLargeOnOpenAction->setChecked(c.fitLarge);
        w.open(c.file);
        QCOMPARE(w->Image1->zoom(), c.zoom);
        QCOMPARE(w->Image1->fitsToWindow(), c.zoom != 1.0);
    }
}

QTEST_MAIN(ZoomPanTest)
#include "zoom_pan_test.moc"

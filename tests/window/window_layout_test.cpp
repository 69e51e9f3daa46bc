// The window as it starts: its controls, their places, the first mapping and the resizing rules.

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "mapping/presets.hpp"
#include "window/histogram_pane.hpp"
#include "window/picture_view.hpp"
#include "window/profile_pane.hpp"
#include "window/radio_group.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::gray;
using greyloom::test::Window;

// Constructs a new window in each test and reads its public controls back, comparing text,
// geometry and grabbed pixels with fixed values. The default Window clears the settings first, so
// no test depends on what an earlier one left, and their order doesn't matter. No test opens a
// picture, so the state checked is that before the first file. Positions within the panel are
// relative to Panel1, so tests that look at the whole window map or offset them first.
class WindowLayoutTest : public QObject {
    Q_OBJECT
  private slots:
    void startsWithIdentityRampAndNeutralReadouts();
    void controlsSitAtTheirPlaces();
    void slidersAndRadioGroupAreConfigured();
    void tabOrderFollowsTheLayout();
    void panelKeepsItsWidthWhenTheWindowResizes_data();
    void panelKeepsItsWidthWhenTheWindowResizes();
    void startsCentredOnTheScreen();
    void everythingStaysReachableAt700By450();
};

void WindowLayoutTest::startsWithIdentityRampAndNeutralReadouts() {
    Window w;
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom"));
    QCOMPARE(w->Label1->text(), QStringLiteral("Brightness"));
    QCOMPARE(w->Label2->text(), QStringLiteral("Contrast"));
    QCOMPARE(w->Label3->text(), QStringLiteral("0"));
    QCOMPARE(w->Label4->text(), QStringLiteral("1.000"));
    QCOMPARE(w->op(), std::int8_t{0});
    QCOMPARE(w->RadioGroup1->itemIndex(), 0);
    // Brightness 0 with a gain of 1.000 changes no level, so the mapped table equals the identity
    // table too.
    QVERIFY(w->grayColors() == identityTable());
    QVERIFY(w->mappedColors().table == identityTable());

    // The ramp on screen: black at the top to white at the bottom, one level per row.
    const QImage ramp = w->GrayScale->grab().toImage();
    // grab() delivers device pixels, so this size holds at a device pixel ratio of 1.
    QCOMPARE(ramp.size(), QSize(16, 256));
    for (int r = 0; r < 256; ++r) {
        // The first and the last column are both read, so a ramp that doesn't fill the full width
        // of 16 fails.
        QCOMPARE(ramp.pixel(0, r), gray(r));
        QCOMPARE(ramp.pixel(15, r), gray(r));
    }

    // No picture yet: the image area is bare background and Write is unavailable.
    QVERIFY(w->Image1->picture().empty());
    const QImage area = w->Image1->grab().toImage();
    const QRgb face = w->palette().color(QPalette::Button).rgb();
    QCOMPARE(area.pixel(0, 0), face);
    QCOMPARE(area.pixel(area.width() / 2, area.height() / 2), face);
    QVERIFY(w->OpenButton->isEnabled());
    QVERIFY(!w->WriteButton->isEnabled());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void WindowLayoutTest::controlsSitAtTheirPlaces() {
    Window w;
    // A first start takes 80 % of the screen, but never less than the layout's 613 x 328.
    const QSize available = w->screen()->availableGeometry().size();
    // What the bars around the central area take; the layout's minimum applies to the central
    // area, so this is added to it below.
    const QSize bars = w->size() - w->centralWidget()->size();
    // The order of the bounds matters: the minimum may raise the 80 %, but the screen has the last
    // word. On a 700 x 450 screen with bars 50 high, 560 x 360 becomes 613 x 378.
    QCOMPARE(w->size(), (available * 0.8).expandedTo(QSize(613, 328) + bars).boundedTo(available));
    QVERIFY(w->centralWidget()->width() >= 613 && w->centralWidget()->height() >= 328);
    QCOMPARE(w->centralWidget()->minimumSize(), QSize(237, 328));
    // The bars add their height and nothing else.
    QCOMPARE(w->width(), w->centralWidget()->width());
    QCOMPARE(w->minimumSize().width(), 237);
    // The starting size depends on the screen, so the places below are checked at this fixed size.
    // Image1, for example, then ends at 230 + 378 = 608, 5 short of the right edge.
    w.resizeCentralArea(QSize(613, 328));

    const struct {
        const char* name;
        QWidget* widget;
        QRect place;  // within the parent; an empty size means "at this point, sized to fit"
    } cases[] = {
        {"Panel1", w->Panel1, {5, 5, 225, 318}},
        {"Image1", w->Image1, {230, 5, 378, 318}},
        {"OpenButton", w->OpenButton, {9, 8, 51, 25}},
        {"WriteButton", w->WriteButton, {60, 8, 51, 25}},
        {"RadioGroup1", w->RadioGroup1, {8, 34, 104, 261}},
        {"BrightScrollBar1", w->BrightScrollBar1, {120, 39, 16, 256}},
        {"GrayScale", w->GrayScale, {147, 39, 16, 256}},
        {"ContrastScrollBar1", w->ContrastScrollBar1, {173, 39, 16, 256}},
        {"Label1", w->Label1, {120, 20, 0, 0}},
        {"Label2", w->Label2, {173, 20, 0, 0}},
        {"Label3", w->Label3, {121, 300, 0, 0}},
        {"Label4", w->Label4, {173, 300, 0, 0}},
    };
    for (const auto& c : cases) {
        const QRect actual = c.widget->geometry();
        // A QRect of width and height 0 is empty. The labels use this, as their size follows the
        // font and only their top left corner is fixed.
        if (c.place.isEmpty())
            QVERIFY2(actual.topLeft() == c.place.topLeft(), c.name);
        else
            QVERIFY2(actual == c.place, c.name);
        // geometry() is relative to the parent, so the places mean something only if the parent is
        // right as well: the central area for Panel1 and Image1, the panel for the rest.
        QVERIFY2(
            c.widget->parentWidget() ==
                (c.widget == w->Panel1 || c.widget == w->Image1 ? w->centralWidget() : w->Panel1),
            c.name);
    }

    // Captions must stay readable in the fonts at hand: the slider titles must not run into each
    // other, and the readouts must stay within the panel.
    QVERIFY(w->Label1->geometry().right() < w->Label2->x());
    // The readout starts as a single 0, too short to test the gap, so the slider goes to its
    // minimum. From x = 121 the text may be 52 wide: right() is then 172, just left of Label4 at
    // 173.
    w->BrightScrollBar1->setValue(-255);
    QVERIFY(w->Label3->geometry().right() < w->Label4->x());
    QVERIFY(w->Label4->geometry().right() < w->Panel1->width());

    // The central area is button face, also where no control lies.
    const QRgb face = w->palette().color(QPalette::Button).rgb();
    const QImage shot = w->centralWidget()->grab().toImage();
    QCOMPARE(shot.pixel(2, 2), face);
    // The 5s are the panel's offset in the central area. Point (200, 12) of the panel lies right
    // of the contrast slider, which ends at 189, and above the titles at y = 20.
    QCOMPARE(shot.pixel(5 + 200, 5 + 12), face);
    // pixelSize() gives -1 for a font set in points, so this also checks that the size is set in
    // pixels.
    QCOMPARE(w->font().pixelSize(), 11);
}

void WindowLayoutTest::slidersAndRadioGroupAreConfigured() {
    Window w;
    const struct {
        QScrollBar* bar;
        int min, max, position;
    } sliders[] = {{w->BrightScrollBar1, -255, 255, 0}, {w->ContrastScrollBar1, 0, 255, 255}};
    for (const auto& s : sliders) {
        QCOMPARE(s.bar->orientation(), Qt::Vertical);
        QVERIFY(!s.bar->invertedAppearance());  // minimum at the top
        QCOMPARE(s.bar->minimum(), s.min);
        QCOMPARE(s.bar->maximum(), s.max);
        QCOMPARE(s.bar->value(), s.position);
        QCOMPARE(s.bar->singleStep(), 1);
        // A click on the groove moves by a page step, so it moves one position, as an arrow does.
        QCOMPARE(s.bar->pageStep(), 1);
    }

    QCOMPARE(w->RadioGroup1->title(), QStringLiteral("Ops"));
    // The order is part of the check: the fixture's selectMode uses the Mode value as the item's
    // index, so a swapped pair would choose the wrong mode.
    const QStringList items = {"Bright/Contrast", "Binary In", "Binary Out", "Threshold In",
                               "Threshold Out",   "Gaussian",  "Cosine",     "Triangle"};
    QCOMPARE(w->RadioGroup1->count(), items.size());
    // Lies above the box, so the first item may start at y = 0.
    int lastBottom = -1;
    for (int i = 0; i < items.size(); ++i) {
        QRadioButton* item = w->RadioGroup1->item(i);
        QCOMPARE(item->text(), items[i]);
        QCOMPARE(item->isChecked(), i == 0);
        // One column, top to bottom, inside the box.
        QCOMPARE(item->x(), w->RadioGroup1->item(0)->x());
        QVERIFY(item->y() >= lastBottom);
        lastBottom = item->geometry().bottom();
        QVERIFY(w->RadioGroup1->rect().contains(item->geometry()));
        // The whole text shows.
        QVERIFY2(item->sizeHint().width() <= item->width(), qPrintable(items[i]));
    }
}

void WindowLayoutTest::tabOrderFollowsTheLayout() {
    Window w;
    // The radio items count as one stop: the group.
    const auto stopName = [&](QWidget* widget) -> QString {
        // isAncestorOf is true for children only, so each radio item maps to the group's name.
        if (w->RadioGroup1->isAncestorOf(widget)) return QStringLiteral("RadioGroup1");
        if (widget == w->OpenButton) return QStringLiteral("OpenButton");
        if (widget == w->WriteButton) return QStringLiteral("WriteButton");
        if (widget == w->BrightScrollBar1) return QStringLiteral("BrightScrollBar1");
        if (widget == w->ContrastScrollBar1) return QStringLiteral("ContrastScrollBar1");
        if (widget == w->ResetButton) return QStringLiteral("ResetButton");
        if (w->histogramPane->isAncestorOf(widget)) return QStringLiteral("histogramPane");
        if (w->profilePane->isAncestorOf(widget)) return QStringLiteral("profilePane");
        // A stop not expected appears under its class name, so the failed comparison shows what it
        // was.
        return widget->metaObject()->className();
    };
    QStringList order;
    QWidget* widget = w->OpenButton;
    // The focus chain is a ring, so the walk ends when it returns to the button it began with; the
    // test comes last, or it would stop at once.
    do {
        // The chain also holds widgets that Tab skips, such as labels. The policy is asked, not
        // whether the widget is enabled, so WriteButton counts although it is disabled without a
        // picture.
        if ((widget->focusPolicy() & Qt::TabFocus) && w.form->isAncestorOf(widget)) {
            const QString name = stopName(widget);
            // Joins neighbours of one name only. A group that Tab left and entered again would be
            // listed twice and fail.
            if (order.isEmpty() || order.back() != name) order << name;
        }
        widget = widget->nextInFocusChain();
    } while (widget != w->OpenButton);
    // Through the panel as it reads, top to bottom and left to right.
    QCOMPARE(order,
             QStringList({"OpenButton", "WriteButton", "RadioGroup1", "BrightScrollBar1",
                          "ContrastScrollBar1", "ResetButton", "histogramPane", "profilePane"}));
}

void WindowLayoutTest::panelKeepsItsWidthWhenTheWindowResizes_data() {
    // The size asked of the central area, followed by the size it must end up with once the
    // minimum of 237 x 328 has been applied.
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("client");
    QTest::newRow("larger") << QSize(1000, 700) << QSize(1000, 700);
    QTest::newRow("narrower than the minimum") << QSize(100, 500) << QSize(237, 500);
    QTest::newRow("lower than the minimum") << QSize(700, 100) << QSize(700, 328);
}

void WindowLayoutTest::panelKeepsItsWidthWhenTheWindowResizes() {
    QFETCH(QSize, requested);
    QFETCH(QSize, client);
    Window w;
    w.resizeCentralArea(requested);
    QCOMPARE(w->centralWidget()->size(), client);
    QCOMPARE(w->Panel1->geometry(), QRect(5, 5, 225, client.height() - 10));
    // The picture gets all the width the panel and the margins leave: 765 of 1000, but only 2 at
    // the minimum of 237.
    QCOMPARE(w->Image1->geometry(), QRect(230, 5, client.width() - 235, client.height() - 10));
}

void WindowLayoutTest::startsCentredOnTheScreen() {
    Window w;
    const QRect screen = w->screen()->availableGeometry();
    const QPoint offset = w->geometry().center() - screen.center();
    // center() rounds to whole pixels, so each axis may be off by one.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
}

// A small screen (1366 x 768 less a panel, or a 700 x 450 window): the panel keeps its controls
// at their places, and the histogram pane shrinks to a strip whose rows scroll into view.
void WindowLayoutTest::everythingStaysReachableAt700By450() {
    Window w;
    w->resize(700, 450);
    // The window system may apply the size later, so this runs the event loop until it has; the
    // places are read only after that.
    QTRY_COMPARE(w->size(), QSize(700, 450));
    const QRect window = w->rect();
    for (QWidget* control : std::initializer_list<QWidget*>{
             w->OpenButton, w->WriteButton, w->RadioGroup1, w->GrayScale, w->BrightScrollBar1,
             w->ContrastScrollBar1, w->Label1, w->Label2, w->Label3, w->Label4}) {
        // The controls have different parents, so each place is mapped to the window's
        // coordinates. isVisible() alone would not do: it is true for a control outside the
        // window's edges too.
        const QRect at(control->mapTo(w.form.get(), QPoint(0, 0)), control->size());
        QVERIFY2(window.contains(at), qPrintable(control->objectName()));
        QVERIFY(control->isVisible());
    }
    auto* scroll = w->findChild<QScrollArea*>(QStringLiteral("histogramScroll"));
    QVERIFY(scroll != nullptr);
    const QList<QWidget*> parts = w->histogramPane->findChildren<QWidget*>();
    int reached = 0;
    for (QWidget* part : parts) {
        // findChildren goes down to every depth, so parts within parts are left out here, as are
        // those the pane itself hides.
        if (!part->isVisibleTo(w->histogramPane) || part->parentWidget() != w->histogramPane)
            continue;
        scroll->ensureWidgetVisible(part, 0, 0);
        // Lets pending layout and scroll events run before the position is read.
        QCoreApplication::processEvents();
        const QRect shown(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
        // Intersecting is enough, since a part may be larger than the strip and never fit whole.
        QVERIFY2(scroll->viewport()->rect().intersects(shown),
                 qPrintable(part->metaObject()->className()));
        ++reached;
    }
    // Without this count the loop would pass even if it had skipped every part.
    QVERIFY(reached >= 10);
}

// Makes a main() that creates the application object widgets need and runs the private slots. The
// .moc is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"

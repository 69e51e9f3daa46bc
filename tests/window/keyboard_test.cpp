// Using the window from the keyboard: the focus shows on every control that takes it, Return and
// the mnemonics press the buttons, and Shift makes the sliders move ten steps at a time.

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <memory>

#include "window/radio_group.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Window;

namespace {

// Sends one wheel event to the middle of the widget. The pixel delta stays null, so only the angle
// delta says how far the wheel turned. sendEvent delivers the event before it returns, so the
// caller can read the new slider position at once, and the event may live on the stack.
void turnWheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
  private slots:
    void focusShowsOnEveryControlThatTakesIt();
    void shiftMovesTheSlidersTenSteps_data();
    void shiftMovesTheSlidersTenSteps();
    void shiftCrossesBrightnessIn51Presses();
    void wheelMovesOneStepPerNotchAndTenWithShift();
    void returnAndMnemonicsPressTheButtons();
};

void KeyboardTest::focusShowsOnEveryControlThatTakesIt() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("p.bmp");
    QVERIFY(test::writeFile(picture, test::bmp24(1, 1, [](int, int) { return test::gray(9); })));
    Window w;
    w.open(picture);  // Write takes the focus only when available
    activate(w);
    // These have to be reachable with Tab in the state set up above. An index into this list is
    // also the index into the unfocused pictures below.
    const QList<QWidget*> stops = {w->OpenButton, w->BrightScrollBar1, w->ContrastScrollBar1,
                                   w->WriteButton, w->RadioGroup1->item(0)};
    // The focus is parked away from the stops while the reference pictures are taken. A stop that
    // held it would be grabbed in its focused look and could not differ later.
    w->centralWidget()->setFocus();
    QList<QImage> unfocused;
    for (QWidget* stop : stops) unfocused << stop->grab().toImage();

    // Tab through the window as a user would; each control must look different with the focus.
    QList<QWidget*> reached;
    // Five stops allow at most 15 presses, which leaves room for other widgets in the tab order
    // and still ends the loop when a stop is never reached.
    for (int presses = 0; presses < 3 * stops.size() && reached.size() < stops.size(); ++presses) {
        // The key goes to whichever widget has the focus now, since each press may have moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        const auto index = stops.indexOf(focused);
        // Widgets outside the list give index -1, and a second visit proves nothing new; both just
        // cost a press.
        if (index < 0 || reached.contains(focused)) continue;
        reached << focused;
        QVERIFY2(focused->grab().toImage() != unfocused[index], focused->metaObject()->className());
    }
    // Falls short when the presses ran out before Tab had landed on each stop.
    QCOMPARE(reached.size(), stops.size());
}

// The column names and types must match the QFETCH lines of the test below, which runs once per
// row.
void KeyboardTest::shiftMovesTheSlidersTenSteps_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");
    // Brightness runs from -255 at the top to 255 at the bottom.
    QTest::newRow("Down") << int(Qt::Key_Down) << false << 0 << 1;
    QTest::newRow("Up") << int(Qt::Key_Up) << false << 0 << -1;
    // A page moves as far as a line does: one step, or ten with Shift.
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << false << 0 << 1;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << false << 0 << -1;
    QTest::newRow("Shift+Down") << int(Qt::Key_Down) << true << 0 << 10;
    QTest::newRow("Shift+Up") << int(Qt::Key_Up) << true << 0 << -10;
    QTest::newRow("Shift+Page Down") << int(Qt::Key_PageDown) << true << 0 << 10;
    QTest::newRow("Shift+Page Up") << int(Qt::Key_PageUp) << true << 0 << -10;
    // Ten steps from 250 would be 260, so the move is cut to the maximum, 255; likewise -249 less
    // ten stops at -255 in the next row.
    QTest::newRow("Shift+Down near the end") << int(Qt::Key_Down) << true << 250 << 255;
    QTest::newRow("Shift+Up near the start") << int(Qt::Key_Up) << true << -249 << -255;
    // Already at the maximum: the position cannot change, so the test expects no signal at all.
    QTest::newRow("Shift+Down at the end") << int(Qt::Key_Down) << true << 255 << 255;
}

void KeyboardTest::shiftMovesTheSlidersTenSteps() {
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(int, start);
    QFETCH(int, expected);
    Window w;
    activate(w);
    QScrollBar* bar = w->BrightScrollBar1;
    // Set before the spy exists, so that only the change made by the key is counted.
    bar->setValue(start);
    bar->setFocus();
    QSignalSpy changes(bar, &QScrollBar::valueChanged);
    QTest::keyClick(bar, static_cast<Qt::Key>(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(bar->value(), expected);
    // One change, so one mapping update, and the readout follows.
    QCOMPARE(changes.count(), start == expected ? 0 : 1);
    QCOMPARE(w->Label3->text(), QString::number(expected));
}

void KeyboardTest::shiftCrossesBrightnessIn51Presses() {
    Window w;
    activate(w);
    QScrollBar* bar = w->BrightScrollBar1;
    bar->setValue(bar->minimum());
    bar->setFocus();
    int presses = 0;
    // From -255 to 255 are 510 steps, so 51 presses of ten. The limit of 1000 ends the loop if the
    // slider stops moving short of its maximum.
    while (bar->value() < bar->maximum() && presses < 1000) {
        QTest::keyClick(bar, Qt::Key_Down, Qt::ShiftModifier);
        ++presses;
    }
    QCOMPARE(presses, 51);
}

void KeyboardTest::wheelMovesOneStepPerNotchAndTenWithShift() {
    Window w;
    QScrollBar* bar = w->ContrastScrollBar1;  // 0 to 255, at 255
    const struct {
        int delta;  // eighths of a degree; 120 is one notch, positive away from the user
        bool shift;
        int expected;  // from 100
    } cases[] = {
        {120, false, 99},  {-120, false, 101}, {360, false, 97},  {120, true, 90},
        {-240, true, 120}, {60, false, 100},   {-120, true, 110}, {1200, true, 0},
    };
    // A turn away from the user lowers the value: 360 is three notches, giving 97, and -240 with
    // Shift is two notches of ten, giving 120. Order matters too: the 60 case moves nothing, and
    // its half notch must not be taken off the -120 after it, which still has to reach 110.
    for (const auto& c : cases) {
        bar->setValue(100);
        turnWheel(bar, c.delta, c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        QVERIFY2(bar->value() == c.expected, qPrintable(QStringLiteral("%1%2: %3")
                                                            .arg(c.shift ? "Shift " : "")
                                                            .arg(c.delta)
                                                            .arg(bar->value())));
    }
    // Half notches, as a touchpad sends them, add up; a turn back starts afresh.
    bar->setValue(100);
    turnWheel(bar, -60, Qt::NoModifier);
    turnWheel(bar, -60, Qt::NoModifier);
    QCOMPARE(bar->value(), 101);
    // This leaves half a notch pending toward 102. The first turn back drops it and the second
    // completes a whole notch, so 101 becomes 100. Had the halves simply been summed, 60 would
    // remain and the slider would stay at 101.
    turnWheel(bar, -60, Qt::NoModifier);
    turnWheel(bar, 60, Qt::NoModifier);
    turnWheel(bar, 60, Qt::NoModifier);
    QCOMPARE(bar->value(), 100);
}

void KeyboardTest::returnAndMnemonicsPressTheButtons() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("p.bmp");
    QVERIFY(test::writeFile(picture, test::bmp24(1, 1, [](int, int) { return test::gray(9); })));
    Window w;
    activate(w);
    // The captions read as before; the underlined letter is only a hint.
    QCOMPARE(w->OpenButton->text().remove('&'), QStringLiteral("Open"));
    QCOMPARE(w->WriteButton->text().remove('&'), QStringLiteral("Write"));

    const struct {
        const char* name;
        QPushButton* focus;  // nullptr: the slider has the focus
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        FileDialog::Kind dialog;
    } cases[] = {
        {"Return on Open", w->OpenButton, Qt::Key_Return, Qt::NoModifier, FileDialog::Kind::Open},
        {"Enter on Open", w->OpenButton, Qt::Key_Enter, Qt::KeypadModifier, FileDialog::Kind::Open},
        {"Space on Write", w->WriteButton, Qt::Key_Space, Qt::NoModifier, FileDialog::Kind::Save},
        {"Return on Write", w->WriteButton, Qt::Key_Return, Qt::NoModifier, FileDialog::Kind::Save},
        {"Alt+O", nullptr, Qt::Key_O, Qt::AltModifier, FileDialog::Kind::Open},
        {"Alt+W", nullptr, Qt::Key_W, Qt::AltModifier, FileDialog::Kind::Save},
    };
    w.open(picture);  // so that Write is available
    for (const auto& c : cases) {
        // With the slider focused, a button can only be reached through its mnemonic.
        QWidget* focus = c.focus ? static_cast<QWidget*>(c.focus) : w->BrightScrollBar1;
        focus->setFocus();
        const std::size_t shown = w.dialogs->shown.size();
        // An empty answer cancels the dialog, so no case opens or writes a file and the next one
        // starts from the same state.
        w.dialogs->answers.push_back(std::nullopt);
        QTest::keyClick(focus, c.key, c.modifiers);
        // A mnemonic clicks its button through a short animation, so the dialog may come after
        // keyClick has returned. The macro keeps handling events until the count has grown by one
        // or its time is up.
        QTRY_VERIFY2(w.dialogs->shown.size() == shown + 1, c.name);
        QVERIFY2(w.dialogs->shown.back().kind == c.dialog, c.name);
    }
    // The slider had the focus during the Alt cases and must not have taken those keys as its own.
    QCOMPARE(w->BrightScrollBar1->value(), 0);
}

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"

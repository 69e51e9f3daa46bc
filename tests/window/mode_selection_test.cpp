// Modes and sliders: the presets, the order of their steps, when the mapping is recomputed, and
// the Qt behaviour the handlers rely on.

#include <QButtonGroup>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <functional>
#include <vector>

#include "mapping/transfer.hpp"
#include "window/picture_view.hpp"
#include "window/radio_group.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Window;

namespace {

// One slider change as the window saw it: which slider, its new position, the mode at that time.
struct Change {
    char slider;  // 'B' or 'C'
    int position;
    // Read from the window while the signal is being handled, which shows whether the mode was
    // already switched when the slider moved.
    int op;
    friend bool operator==(const Change&, const Change&) = default;
};

// Makes a failed comparison readable: two changes come out as "B=0 (mode 0), C=255 (mode 0)", and
// no changes as an empty string.
QString describe(const std::vector<Change>& changes) {
    QStringList parts;
    for (const Change& c : changes)
        parts << QStringLiteral("%1=%2 (mode %3)").arg(c.slider).arg(c.position).arg(c.op);
    return parts.join(QStringLiteral(", "));
}

// Checks that the table, the ramp and the readouts show the mapping of the sliders' positions.
void verifyMappingIsCurrent(Window& w) {
    // The expectation is computed afresh from the mode and the positions the window has now, so
    // this can be called after any step without passing values in.
    const Mapping expected = computeMapping(
        static_cast<Mode>(w->op()), w->BrightScrollBar1->value(), w->ContrastScrollBar1->value());
    QVERIFY(w->mappedColors().table == expected.table);
    QVERIFY(w->GrayScale->shownTable() == expected.table);
    QCOMPARE(w->Label3->text(), QString::fromStdString(expected.brightText));
    QCOMPARE(w->Label4->text(), QString::fromStdString(expected.secondText));
}

}  // namespace

class ModeSelectionTest : public QObject {
    Q_OBJECT
  private slots:
    void qtSlidersClampAndReportOnlyRealChanges();
    void qtButtonGroupReportsOnlySelectionChanges();
    void presetsRunTheirStepsInOrder();
    void clickingTheSelectedItemRunsNothing();
    void sliderStepRecomputesMappingAndKeepsRampPixels();
    void readoutsUseTheUsersDecimalSeparator();
};

// Uses a bare scroll bar without the window, to pin down what the presets' expected changes build
// on: changing a limit can itself move the position and emit valueChanged, while setting the same
// position is silent.
void ModeSelectionTest::qtSlidersClampAndReportOnlyRealChanges() {
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 255);
    bar.setValue(0);
    std::vector<int> seen;
    // Connected after the range and the first position are set, so the list starts empty.
    QObject::connect(&bar, &QScrollBar::valueChanged, [&](int v) { seen.push_back(v); });

    bar.setMinimum(1);  // clamps the position, reporting it before returning
    QCOMPARE(seen, std::vector<int>({1}));
    bar.setMaximum(510);  // position still in range: nothing
    bar.setValue(1);      // the same position: nothing
    QCOMPARE(seen, std::vector<int>({1}));
    bar.setValue(510);
    bar.setMaximum(255);  // clamps from above
    QCOMPARE(seen, std::vector<int>({1, 510, 255}));
    bar.setValue(1000);  // out of range: clamped, and no change since already at the maximum
    QCOMPARE(seen, std::vector<int>({1, 510, 255}));
    // Cut to the minimum, 1. Coming from 255 that is a real change, so it is reported with the
    // clamped value and not with -5.
    bar.setValue(-5);
    QCOMPARE(seen, std::vector<int>({1, 510, 255, 1}));
}

void ModeSelectionTest::qtButtonGroupReportsOnlySelectionChanges() {
    RadioGroup group(QStringLiteral("Ops"), {"a", "b", "c"});
    group.resize(104, 120);
    // The group has to be on screen before its items are clicked further down.
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QSignalSpy changes(&group, &RadioGroup::selectionChanged);

    group.setItemIndex(0);  // already selected
    QCOMPARE(changes.count(), 0);
    group.setItemIndex(2);  // by the program
    QCOMPARE(changes.count(), 1);
    // Taking the entry out also brings the count back to zero for the next check.
    QCOMPARE(changes.takeFirst().at(0).toInt(), 2);

    QRadioButton* selected = group.item(2);
    // A second spy on the button itself tells a click that changed nothing from a click that never
    // arrived.
    QSignalSpy clicks(selected, &QRadioButton::clicked);
    test::clickItem(selected);
    QCOMPARE(clicks.count(), 1);   // the click arrived ...
    QCOMPARE(changes.count(), 0);  // ... but changed nothing
    QCOMPARE(group.itemIndex(), 2);

    QRadioButton* other = group.item(1);
    test::clickItem(other);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.takeFirst().at(0).toInt(), 1);
}

// Each case brings a new window into a starting state, chooses a mode, and compares the slider
// signals, the captions, the ranges and the readout with the table.
void ModeSelectionTest::presetsRunTheirStepsInOrder() {
    const struct {
        const char* name;
        // Runs before the slider signals are recorded, so its own changes do not count.
        std::function<void(Window&)> before;
        Mode chosen;
        const char *label1, *label2;
        // The brightness maximum has no column because it is 255 in every case. Bright/Contrast
        // leaves the contrast minimum as the mode before it had it, hence 1 after Gaussian but 2
        // after Triangle.
        int brightMin, brightPosition, contrastMin, contrastMax, contrastPosition;
        // Only real moves are listed, brightness first. Choosing Gaussian with the contrast at 0
        // gives two contrast entries: the new minimum lifts 0 to 1, then the preset moves it to
        // 255. After Cosine the brightness already stands at 255, so just the contrast, going from
        // 510 to 255, is reported.
        std::vector<Change> changes;
        const char* label4;  // nullptr: whatever the mapping says
    } cases[] = {
        {"Gaussian, then Bright/Contrast keeps the minimum 1",
         [](Window& w) { selectMode(w, Mode::Gaussian); },
         Mode::BrightContrast,
         "Brightness",
         "Contrast",
         -255,
         0,
         1,
         255,
         255,
         {{'B', 0, 0}},
         "1.000"},
        {"Cosine from 255 in 0..255",
         [](Window&) {},
         Mode::Cosine,
         "Center",
         "Scale",
         0,
         255,
         2,
         510,
         510,
         {{'B', 255, 6}, {'C', 510, 6}},
         "0.353"},
        {"Triangle, then Bright/Contrast clamps 510 to 255",
         [](Window& w) { selectMode(w, Mode::Triangle); },
         Mode::BrightContrast,
         "Brightness",
         "Contrast",
         -255,
         0,
         2,
         255,
         255,
         {{'B', 0, 0}, {'C', 255, 0}},
         "1.000"},
        {"Gaussian while the contrast stands at 0",
         [](Window& w) { w->ContrastScrollBar1->setValue(0); },
         Mode::Gaussian,
         "Center",
         "Sigma",
         0,
         255,
         1,
         510,
         255,
         {{'B', 255, 5}, {'C', 1, 5}, {'C', 255, 5}},
         "128.0"},
        {"Cosine, then Gaussian moves only the contrast",
         [](Window& w) { selectMode(w, Mode::Cosine); },
         Mode::Gaussian,
         "Center",
         "Sigma",
         0,
         255,
         1,
         510,
         255,
         {{'C', 255, 5}},
         nullptr},
        {"Binary In with moved sliders, then Threshold Out resets them",
         [](Window& w) {
             // Both sliders are moved off the positions that Threshold Out sets, so its reset to 0
             // and 255 shows up as one change each.
             selectMode(w, Mode::BinaryIn);
             w->BrightScrollBar1->setValue(40);
             w->ContrastScrollBar1->setValue(100);
         },
         Mode::ThresholdOut,
         "Lower",
         "Upper",
         0,
         0,
         0,
         255,
         255,
         {{'B', 0, 4}, {'C', 255, 4}},
         "255"},
    };
    for (const auto& c : cases) {
        Window w;
        c.before(w);
        std::vector<Change> seen;
        // The mode is read inside the handler, during the signal. The expected entries carry the
        // new mode, so the preset must switch it before it touches a slider.
        QObject::connect(w->BrightScrollBar1, &QScrollBar::valueChanged, [&](int v) {
            seen.push_back({'B', v, w->op()});
        });
        QObject::connect(w->ContrastScrollBar1, &QScrollBar::valueChanged, [&](int v) {
            seen.push_back({'C', v, w->op()});
        });

        selectMode(w, c.chosen);

        // Kept in a variable so that the text outlives the pointer handed to QVERIFY2.
        const QByteArray what = QByteArray(c.name) + ": " + describe(seen).toUtf8();
        QVERIFY2(seen == c.changes, what.constData());
        QCOMPARE(w->op(), static_cast<std::int8_t>(c.chosen));
        QCOMPARE(w->RadioGroup1->itemIndex(), static_cast<int>(c.chosen));
        QCOMPARE(w->Label1->text(), QString::fromUtf8(c.label1));
        QCOMPARE(w->Label2->text(), QString::fromUtf8(c.label2));
        QVERIFY2(w->BrightScrollBar1->minimum() == c.brightMin, c.name);
        QVERIFY2(w->BrightScrollBar1->maximum() == 255, c.name);
        QVERIFY2(w->BrightScrollBar1->value() == c.brightPosition, c.name);
        QVERIFY2(w->ContrastScrollBar1->minimum() == c.contrastMin, c.name);
        QVERIFY2(w->ContrastScrollBar1->maximum() == c.contrastMax, c.name);
        QVERIFY2(w->ContrastScrollBar1->value() == c.contrastPosition, c.name);
        if (c.label4) QCOMPARE(w->Label4->text(), QString::fromUtf8(c.label4));
        verifyMappingIsCurrent(w);
    }
}

void ModeSelectionTest::clickingTheSelectedItemRunsNothing() {
    Window w;
    // Binary In is item 1, so both selections below ask for the mode that is already set.
    selectMode(w, Mode::BinaryIn);
    w->BrightScrollBar1->setValue(40);
    w->ContrastScrollBar1->setValue(100);

    selectMode(w, Mode::BinaryIn);               // by the user
    w->RadioGroup1->setItemIndex(1);             // by the program
    QCOMPARE(w->BrightScrollBar1->value(), 40);  // a preset would have reset both
    QCOMPARE(w->ContrastScrollBar1->value(), 100);
    QCOMPARE(w->op(), std::int8_t{1});
    verifyMappingIsCurrent(w);
}

void ModeSelectionTest::sliderStepRecomputesMappingAndKeepsRampPixels() {
    Window w;
    selectMode(w, Mode::Triangle);
    // The address shows that the pixel buffer was not replaced, and the copy on the next line
    // shows that its contents were not rewritten; the checks at the end need both.
    const std::uint8_t* rampPixels = w->GrayScale->picture().levels.data();
    const std::vector<std::uint8_t> rampLevels = w->GrayScale->picture().levels;

    // Steps by the user, one line at a time; up goes toward the minimum.
    w->ContrastScrollBar1->setFocus();
    // Triangle starts the contrast at its maximum, 510, so five single steps up end at 505. The
    // brightness starts at 255 and goes to 254 in the same way.
    for (int step = 0; step < 5; ++step) QTest::keyClick(w->ContrastScrollBar1, Qt::Key_Up);
    QCOMPARE(w->ContrastScrollBar1->value(), 505);
    w->BrightScrollBar1->setFocus();
    QTest::keyClick(w->BrightScrollBar1, Qt::Key_Up);
    QCOMPARE(w->BrightScrollBar1->value(), 254);
    verifyMappingIsCurrent(w);

    // The ramp on screen shows the new curve; its pixels stayed where they were.
    const QImage shown = w->GrayScale->grab().toImage();
    const ColorTable& table = w->mappedColors().table;
    // Row r of the ramp must show entry r of the table, one row for each of the 256 levels. Column
    // 8 stands for the whole row.
    for (int r = 0; r < 256; ++r) {
        const int level = table[static_cast<std::size_t>(r)].red;
        QCOMPARE(shown.pixel(8, r), test::gray(level));
    }
    QCOMPARE(w->GrayScale->picture().levels.data(), rampPixels);
    QVERIFY(w->GrayScale->picture().levels == rampLevels);
}

void ModeSelectionTest::readoutsUseTheUsersDecimalSeparator() {
    const QLocale previous;
    // The default locale holds for the whole process. It is set before the window is built, so
    // that even the first readout is already written with a comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        // The inner block destroys the window before the earlier locale is put back.
        Window w;
        QCOMPARE(w->Label4->text(), QStringLiteral("1,000"));
        selectMode(w, Mode::Gaussian);
        QCOMPARE(w->Label4->text(), QStringLiteral("128,0"));
    }
    QLocale::setDefault(previous);
}

QTEST_MAIN(ModeSelectionTest)
#include "mode_selection_test.moc"

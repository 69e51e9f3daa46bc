// The histogram pane and the commands on the levels: the pane follows the mapping, Apply Mapping
// and its undo, Auto, holding the original, Export Table and the dock's place in the window.

#include "window/histogram_pane.hpp"

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

#include "mapping/auto_positions.hpp"
#include "mapping/histogram.hpp"
#include "mapping/presets.hpp"
#include "mapping/transfer.hpp"
#include "window/picture_view.hpp"
#include "window/radio_group.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Preferences;
using greyloom::test::selectMode;
using greyloom::test::Window;

namespace {

// 13 x 7 (rows padded to 16): a spread of levels with a dark and a bright cluster, so that every
// mode's Auto lands away from its preset.
constexpr int kWidth = 13;
// Rows are 13 levels wide in a 16-byte stride, so code that walks levels by stride meets 3 padding
// bytes a row and has to tell them from pixels.
constexpr int kHeight = 7;
// Pixels whose x + y divides by 3 get 200 to 249, the others 30 to 89. So (0, 0) gives 200, (1, 0)
// gives 30 + 11 = 41 and (1, 2) gives 200 + 9 = 209. Levels 0 and 255 never occur in the picture
// itself, so any count there comes from a mapping.
int levelAt(int x, int y) {
    return (x + y) % 3 == 0 ? 200 + (x * 7 + y) % 50 : 30 + (x * 11 + y * 5) % 60;
}

// The same formula feeds both the file and the expected counts, so a change to levelAt moves both
// together.
QByteArray pictureBmp() {
    return test::bmp24(kWidth, kHeight, [](int x, int y) { return test::gray(levelAt(x, y)); });
}

// Counting by hand, pixel by pixel, through `table`.
Histogram countThrough(const ColorTable& table) {
    // Value-initialised, since the loop only increments: without the braces the counts would start
    // from garbage. The red channel stands for the mapped grey level, and the 91 counts never
    // include padding.
    Histogram h{};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ++h[table[static_cast<std::size_t>(levelAt(x, y))].red];
    return h;
}

// The pixels of the picture shown, row by row, padding included.
std::vector<std::uint8_t> levelsOf(const Window& w) { return w->Image1->picture().levels; }

// What an undo has to bring back, compared as a whole. The slider minimums and the second slider's
// maximum are included because they can change as well as the positions: a value alone could match
// while the slider still had the wrong range.
struct Controls {
    int op, brightMin, bright, contrastMin, contrastMax, contrast;
    bool operator==(const Controls&) const = default;
};

Controls controlsOf(const Window& w) {
    return {w->op(),
            w->BrightScrollBar1->minimum(),
            w->BrightScrollBar1->value(),
            w->ContrastScrollBar1->minimum(),
            w->ContrastScrollBar1->maximum(),
            w->ContrastScrollBar1->value()};
}

}  // namespace

// QtTest runs each private slot as a test, except init, which runs before every test function and
// every data row, and the slots ending in _data, which supply the rows for the test of the same
// name. Tests share nothing but the folder that init makes anew.
class HistogramPaneTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void withoutAPictureOnlyTheCurveShows();
    void paneFollowsSliderStepsAndModeChanges();
    void curveRunsFromTheBottomForBlackToTheTopForWhite();
    void pointerShowsTheLevelItsCountAndItsMappedLevel();
    void applyThenUndoGivesBackTheLevelsAndTheState();
    void applyAndUndoWaitForAPictureAndAnApply();
    void autoSetsThePositionsOfTheRuleInEveryMode();
    void holdingBackslashShowsTheOriginal();
    void originalButtonShowsTheOriginalWhilePressed();
    void exportWritesWhatTheCommandLineWrites_data();
    void exportWritesWhatTheCommandLineWrites();
    void exportFailureSaysSoAndKeepsTheFile();
    void keysReachTheLevelCommands_data();
    void keysReachTheLevelCommands();
    void dockAndLogScaleAreKeptAcrossRuns();

  private:
    // Held by pointer so that init can swap in a new folder. Replacing the old QTemporaryDir
    // deletes its folder, so no exported file or edited picture carries over to the next test.
    std::unique_ptr<QTemporaryDir> dir_;
    QString path(const QString& name) const { return dir_->filePath(name); }
};

void HistogramPaneTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(test::writeFile(path("picture.bmp"), pictureBmp()));
}

// Nothing is opened here, so both histograms must equal a zeroed one and the label must not speak
// of a mean, which has no value without pixels.
void HistogramPaneTest::withoutAPictureOnlyTheCurveShows() {
    Window w;
    const HistogramPane* pane = w->histogramPane;
    QVERIFY(w->histogramDock->isVisible());
    QCOMPARE(w->dockWidgetArea(w->histogramDock), Qt::BottomDockWidgetArea);
    QVERIFY(!pane->hasPicture());
    QCOMPARE(pane->counts(), Histogram{});
    QCOMPARE(pane->mappedCounts(), Histogram{});
    // In the starting state the curve is the identity: level v maps to v for all 256 levels.
    for (std::size_t v = 0; v < 256; ++v) QCOMPARE(pane->curve()[v], std::uint8_t(v));
    QVERIFY(!pane->figuresLabel->text().contains(QStringLiteral("mean")));
    // A slider step still moves the curve.
    w->BrightScrollBar1->setValue(-100);
    // The position is added to the level: 100 - 100 = 0 and 255 - 100 = 155.
    QCOMPARE(pane->curve()[100], std::uint8_t(0));
    QCOMPARE(pane->curve()[255], std::uint8_t(155));
}

void HistogramPaneTest::paneFollowsSliderStepsAndModeChanges() {
    Window w;
    w.open(path("picture.bmp"));
    const HistogramPane* pane = w->histogramPane;
    QVERIFY(pane->hasPicture());
    QCOMPARE(pane->counts(), countThrough(identityTable()));

    // Recomputes everything the pane shows from the window's current table and the pixel formula,
    // so it can be called after any control change. A failing QCOMPARE returns from this lambda
    // only: the failure is recorded, yet the calls after it still run.
    const auto paneMatchesTheTable = [&] {
        const ColorTable& table = w->mappedColors().table;
        for (std::size_t v = 0; v < 256; ++v) QCOMPARE(pane->curve()[v], table[v].red);
        const Histogram expected = countThrough(table);
        QCOMPARE(pane->mappedCounts(), expected);
        // The figures of the shown levels, from the pixels themselves.
        double sum = 0, squares = 0;
        for (std::size_t v = 0; v < 256; ++v) sum += double(v) * double(expected[v]);
        // n is 91, the pixels without padding. The deviation below divides by n, not n - 1, as the
        // pane's figure must too.
        const double n = kWidth * kHeight, mean = sum / n;
        for (std::size_t v = 0; v < 256; ++v)
            squares += (double(v) - mean) * (double(v) - mean) * double(expected[v]);
        // Mean and deviation get a tolerance, because summing in another order can change the last
        // digits. The two shares are one division of a count by n and are compared by QCOMPARE
        // instead.
        QVERIFY(std::abs(pane->outputFigures().mean - mean) < 1e-9);
        QVERIFY(std::abs(pane->outputFigures().standardDeviation - std::sqrt(squares / n)) < 1e-9);
        QCOMPARE(pane->outputFigures().shareAtZero, double(expected[0]) / n);
        QCOMPARE(pane->outputFigures().shareAt255, double(expected[255]) / n);
        // Formatted through QLocale with one decimal, so the check holds where the decimal sign is
        // a comma.
        QVERIFY2(pane->figuresLabel->text().contains(QLocale().toString(mean, 'f', 1)),
                 qPrintable(pane->figuresLabel->text()));
    };
    // Checked once before any change, then after slider moves and mode changes, so that a signal
    // that fails to reach the pane shows up at the step that caused it.
    paneMatchesTheTable();
    w->ContrastScrollBar1->setValue(128);
    paneMatchesTheTable();
    w->BrightScrollBar1->setValue(40);
    paneMatchesTheTable();
    selectMode(w, Mode::ThresholdIn);
    paneMatchesTheTable();
    w->BrightScrollBar1->setValue(100);
    paneMatchesTheTable();
    selectMode(w, Mode::Gaussian);
    w->ContrastScrollBar1->setValue(40);
    paneMatchesTheTable();
    // The input side stays the picture's own.
    QCOMPARE(pane->counts(), countThrough(identityTable()));
    // 13 * 7 = 91: the padding bytes must not be counted as pixels.
    QCOMPARE(pane->inputFigures().pixels, std::uint64_t{kWidth * kHeight});
}

// Widget y grows downwards, so white lies near y = 0 and black near the chart's height. A binary
// mode suits the check, as its levels are only black or white.
void HistogramPaneTest::curveRunsFromTheBottomForBlackToTheTopForWhite() {
    Window w;
    selectMode(w, Mode::BinaryIn);
    w->BrightScrollBar1->setValue(100);
    w->ContrastScrollBar1->setValue(200);
    const QPolygonF points = w->histogramPane->curvePoints();
    QCOMPARE(points.size(), 256);
    const double height = w->histogramPane->chart->height();
    for (int v = 0; v < 256; ++v) {
        // Strictly rising x gives each level a place of its own, which finding a level from a
        // pointer position relies on.
        if (v > 0) QVERIFY(points[v].x() > points[v - 1].x());
        // Both limits are outside the white band: 101 to 199 are white, while 100 and 200 are
        // black. The 1.5 pixels allow for margin and rounding.
        const bool white = v > 100 && v < 200;
        QVERIFY2(white ? points[v].y() <= 1.5 : points[v].y() >= height - 1.5,
                 qPrintable(QStringLiteral("level %1 at %2").arg(v).arg(points[v].y())));
    }
    QVERIFY(points.front().x() < 3);
    QVERIFY(points.back().x() > w->histogramPane->chart->width() - 3);
}

// Goes both ways between level and place: curvePoints gives the x of a level, and levelAt must
// give that level back from it.
void HistogramPaneTest::pointerShowsTheLevelItsCountAndItsMappedLevel() {
    Window w;
    w.open(path("picture.bmp"));
    selectMode(w, Mode::Triangle);
    w->BrightScrollBar1->setValue(210);
    w->ContrastScrollBar1->setValue(100);
    HistogramPane* pane = w->histogramPane;
    const QPolygonF points = pane->curvePoints();
    const Histogram counts = countThrough(identityTable());
    for (const int level : {0, 30, 205, 255}) {
        // The pointer lands on whole pixels, so toPoint rounds the curve point. The label must
        // still name the same level after that rounding.
        QTest::mouseMove(pane->chart, points[level].toPoint());
        QCOMPARE(pane->levelAt(points[level].x()), std::optional<int>(level));
        const QString text = pane->pointerLabel->text();
        QVERIFY2(
            text.startsWith(
                QStringLiteral("Level %1: %2 pixels").arg(level).arg(counts[std::size_t(level)])),
            qPrintable(text));
        // The text ends with the mapped level, taken here from the window's table and not from the
        // pane's curve, so the two are checked against each other.
        QVERIFY2(text.endsWith(QString::number(w->mappedColors().table[std::size_t(level)].red)),
                 qPrintable(text));
    }
    // The valid range is half open: x = width is already outside, as is -1, and both give no level
    // instead of the nearest one.
    QCOMPARE(pane->levelAt(-1), std::nullopt);
    QCOMPARE(pane->levelAt(pane->chart->width()), std::nullopt);
}

// Apply writes the mapped levels into the picture and returns the controls to neutral; undo has to
// restore the levels, the controls and the table together. Were only the levels restored, the
// picture would show unmapped, and were only the controls restored, it would be mapped twice.
void HistogramPaneTest::applyThenUndoGivesBackTheLevelsAndTheState() {
    Window w;
    w.open(path("picture.bmp"));
    selectMode(w, Mode::Gaussian);
    w->BrightScrollBar1->setValue(100);
    w->ContrastScrollBar1->setValue(80);
    // Controls, levels and table are copied before the apply, as nothing in the window shows them
    // afterwards until the undo.
    const Controls before = controlsOf(w);
    const std::vector<std::uint8_t> original = levelsOf(w);
    const ColorTable table = w->mappedColors().table;
    QCOMPARE(table, computeMapping(Mode::Gaussian, 100, 80).table);
    // The levels change, not the view: the zoom and the part shown stay through both.
    w->Image1->zoomIn();
    const double zoom = w->Image1->zoom();
    const QPoint origin = w->Image1->pictureOrigin();
    // Makes sure the zoom has left 1, so that a view reset by the apply could not pass the
    // comparisons below unnoticed.
    QVERIFY(zoom > 1);

    w->applyMappingAction->trigger();
    QCOMPARE(w->Image1->zoom(), zoom);
    QCOMPARE(w->Image1->pictureOrigin(), origin);
    const GrayPicture& baked = w->Image1->picture();
    const std::size_t stride = baked.stride();
    for (int y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < stride; ++x) {
            // The index follows the stride: row 2 starts at 2 * 16 = 32. Columns 0 to 12 must hold
            // the mapped level and columns 13 to 15 the byte they had before.
            const std::uint8_t was = original[std::size_t(y) * stride + x];
            QCOMPARE(baked.row(y)[x], x < kWidth ? table[was].red : was);  // padding untouched
        }
    QCOMPARE(baked.table, identityTable());
    // Back at the neutral preset, as after an open; the pane counts the new levels.
    QCOMPARE(controlsOf(w).op, 0);
    // Brightness 0 with contrast 255 in mode 0 is the identity. Had the Gaussian table stayed in
    // force, the picture would be mapped a second time on screen.
    QCOMPARE(w->BrightScrollBar1->value(), 0);
    QCOMPARE(w->ContrastScrollBar1->value(), 255);
    QCOMPARE(w->mappedColors().table, identityTable());
    // The input side now counts the mapped levels, since these have become the picture's own.
    QCOMPARE(w->histogramPane->counts(), countThrough(table));
    QVERIFY(w->undoApplyAction->isEnabled());

    w->undoApplyAction->trigger();
    QCOMPARE(levelsOf(w), original);
    QCOMPARE(w->Image1->zoom(), zoom);
    QCOMPARE(w->Image1->pictureOrigin(), origin);
    QCOMPARE(controlsOf(w), before);
    // The radio buttons, the label and the view's table are checked apart from controlsOf, because
    // each is a separate place that must follow the restored state.
    QCOMPARE(w->RadioGroup1->itemIndex(), int(Mode::Gaussian));
    QCOMPARE(w->mappedColors().table, table);
    QCOMPARE(w->Image1->shownTable(), table);
    QCOMPARE(w->histogramPane->counts(), countThrough(identityTable()));
    QCOMPARE(w->Label3->text(), QStringLiteral("100"));
    QVERIFY(!w->undoApplyAction->isEnabled());  // one step only

    // From Bright/Contrast with a narrowed second slider: the range comes back too.
    selectMode(w, Mode::Cosine);
    // Coming from Cosine, the second slider starts at 2, as checked below. An undo that set the
    // position but rebuilt the default range would pass with most values, but not with this
    // comparison of the whole state.
    selectMode(w, Mode::BrightContrast);
    w->ContrastScrollBar1->setValue(2);
    const Controls narrowed = controlsOf(w);
    QCOMPARE(narrowed.contrastMin, 2);
    w->applyMappingAction->trigger();
    w->undoApplyAction->trigger();
    QCOMPARE(controlsOf(w), narrowed);
    QCOMPARE(levelsOf(w), original);
}

// Auto and Apply Mapping need only a picture, Undo Apply needs an apply on the picture now open.
// The pane's Auto button has to follow the same rule as the menu action.
void HistogramPaneTest::applyAndUndoWaitForAPictureAndAnApply() {
    Window w;
    QVERIFY(!w->applyMappingAction->isEnabled());
    QVERIFY(!w->undoApplyAction->isEnabled());
    QVERIFY(!w->autoAction->isEnabled());
    QVERIFY(!w->histogramPane->autoButton->isEnabled());
    w.open(path("picture.bmp"));
    QVERIFY(w->applyMappingAction->isEnabled());
    QVERIFY(!w->undoApplyAction->isEnabled());
    QVERIFY(w->autoAction->isEnabled());
    QVERIFY(w->histogramPane->autoButton->isEnabled());

    // Two applies, one undo: back to the first applied picture.
    selectMode(w, Mode::BinaryOut);
    w->BrightScrollBar1->setValue(60);
    w->applyMappingAction->trigger();
    // Levels after the first apply, not those of the file: the second apply replaces the kept
    // copy, so a single undo can lead only here.
    const std::vector<std::uint8_t> afterFirst = levelsOf(w);
    selectMode(w, Mode::ThresholdIn);
    w->applyMappingAction->trigger();
    QVERIFY(levelsOf(w) != afterFirst);
    w->undoApplyAction->trigger();
    QCOMPARE(levelsOf(w), afterFirst);
    // The mode comes back as it was just before the second apply, not the one used for the first.
    QCOMPARE(w->op(), std::int8_t(Mode::ThresholdIn));

    // The next open lets go of the copy.
    w->applyMappingAction->trigger();
    // Shows that there is a copy to let go of; without this check the one after the open could
    // pass for the wrong reason.
    QVERIFY(w->undoApplyAction->isEnabled());
    w.open(path("picture.bmp"));
    QVERIFY(!w->undoApplyAction->isEnabled());
    QCOMPARE(w->histogramPane->counts(), countThrough(identityTable()));
}

// Expected values come from calling autoSettings directly with the hand-made counts and the
// sliders' current ranges. The test therefore checks that the window passes the right input and
// uses the result, not the rule itself.
void HistogramPaneTest::autoSetsThePositionsOfTheRuleInEveryMode() {
    Window w;
    w.open(path("picture.bmp"));
    const Histogram counts = countThrough(identityTable());
    for (int m = 0; m < kModeCount; ++m) {
        const auto mode = static_cast<Mode>(m);
        selectMode(w, mode);
        const ModePreset& preset = presetFor(mode);
        // Read after the mode is selected, because the slider ranges may differ from mode to mode
        // and the result has to fit them.
        const SliderRanges ranges{w->BrightScrollBar1->minimum(), w->BrightScrollBar1->maximum(),
                                  w->ContrastScrollBar1->minimum(),
                                  w->ContrastScrollBar1->maximum()};
        const LevelCounts sourceCounts(counts.begin(), counts.end());
        const AutoSettings chosen = autoSettings(mode, sourceCounts, {0, 255}, {0, 255}, ranges);
        const SliderPositions expected = chosen.positions;
        // Else the test would show nothing.
        QVERIFY2(expected != (SliderPositions{preset.brightPosition, preset.contrastPosition}) ||
                     chosen.range != (DisplayRange{0, 255}),
                 preset.name.data());
        // An earlier turn of the loop may have left a narrower range behind, while the expected
        // values were computed from the full 0 to 255.
        w->document->setRange({0, 255});
        // The spies are made after selectMode, so slider moves caused by the preset are not
        // counted as moves made by Auto.
        QSignalSpy brightMoves(w->BrightScrollBar1, &QScrollBar::valueChanged);
        QSignalSpy contrastMoves(w->ContrastScrollBar1, &QScrollBar::valueChanged);
        (m % 2 ? w->autoAction->trigger() : w->histogramPane->autoButton->click());
        // Odd modes go through the action and even ones through the pane's button, so both ways in
        // are used without running each mode twice. Mode 0 is allowed to leave both sliders still,
        // as its result may lie in the range alone.
        QCOMPARE(w->BrightScrollBar1->value(), expected.b);
        QCOMPARE(w->ContrastScrollBar1->value(), expected.c);
        QCOMPARE(w->document->range(), chosen.range);
        // Through the sliders' own change, so the table and readouts follow.
        QVERIFY(brightMoves.size() + contrastMoves.size() > 0 || m == 0);
        const ColorTable table = computeMapping(mode, expected.b, expected.c).table;
        QCOMPARE(w->mappedColors().table, table);
        QCOMPARE(w->Label3->text(), QString::number(expected.b));
        // levelAt(0, 0) is 200: one level of the picture is enough here, since the whole table has
        // just been compared.
        QCOMPARE(w->histogramPane->curve()[std::size_t(levelAt(0, 0))],
                 table[std::size_t(levelAt(0, 0))].red);
    }
}

void HistogramPaneTest::holdingBackslashShowsTheOriginal() {
    Window w;
    w.open(path("picture.bmp"));
    // Keyboard focus only takes effect in an active window, so this comes before setFocus.
    activate(w);
    selectMode(w, Mode::BinaryIn);
    w->BrightScrollBar1->setValue(90);
    const ColorTable mapped = w->mappedColors().table;
    const std::vector<std::uint8_t> pixels = levelsOf(w);
    const Controls controls = controlsOf(w);
    const QString label3 = w->Label3->text(), label4 = w->Label4->text();

    w->BrightScrollBar1->setFocus();
    // Sent to the slider and not to the window, as the key has to work wherever the focus is.
    QTest::keyPress(w->BrightScrollBar1, Qt::Key_Backslash);
    QVERIFY(w->showingOriginal());
    // Only the table used for drawing is swapped for the plain grey one. The mapping, controls,
    // labels and levels stay as they are, so nothing has to be restored at the release.
    QCOMPARE(w->Image1->shownTable(), w->grayColors());
    QCOMPARE(w->mappedColors().table, mapped);
    QCOMPARE(controlsOf(w), controls);
    QCOMPARE(w->Label3->text(), label3);
    QCOMPARE(w->Label4->text(), label4);
    QCOMPARE(levelsOf(w), pixels);
    // The keyboard's repeat while the key is held changes nothing.
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Backslash, Qt::NoModifier, "\\", true);
    QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Backslash, Qt::NoModifier, "\\", true);
    QApplication::sendEvent(w->BrightScrollBar1, &repeatRelease);
    QApplication::sendEvent(w->BrightScrollBar1, &repeatPress);
    QVERIFY(w->showingOriginal());
    QCOMPARE(w->BrightScrollBar1->value(), 90);  // and the key does not reach the slider

    // A slider moved meanwhile: its mapping shows at the release.
    w->ContrastScrollBar1->setValue(180);
    // The view keeps the grey table although the mapping has changed, so the release must fetch
    // the current mapping and not one saved at the press.
    QCOMPARE(w->Image1->shownTable(), w->grayColors());
    QTest::keyRelease(w->BrightScrollBar1, Qt::Key_Backslash);
    QVERIFY(!w->showingOriginal());
    QCOMPARE(w->Image1->shownTable(), computeMapping(Mode::BinaryIn, 90, 180).table);
    QCOMPARE(levelsOf(w), pixels);
}

// Press and release are sent apart, because a click would end before the view could be checked in
// between.
void HistogramPaneTest::originalButtonShowsTheOriginalWhilePressed() {
    Window w;
    w.open(path("picture.bmp"));
    selectMode(w, Mode::Cosine);
    const ColorTable mapped = w->mappedColors().table;
    QPushButton* button = w->histogramPane->originalButton;
    QTest::mousePress(button, Qt::LeftButton);
    QCOMPARE(w->Image1->shownTable(), w->grayColors());
    QTest::mouseRelease(button, Qt::LeftButton);
    QCOMPARE(w->Image1->shownTable(), mapped);
}

// Each row pairs the dialog's filter text with the command line's format name; the two must lead
// to the same bytes.
void HistogramPaneTest::exportWritesWhatTheCommandLineWrites_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("format");
    QTest::newRow("lookup table") << QStringLiteral("Lookup table (*.lut)")
                                  << QStringLiteral("imagej");
    QTest::newRow("csv") << QStringLiteral("CSV table (*.csv)") << QStringLiteral("csv");
}

// No picture is opened: the exported table depends on mode and positions alone, which is also all
// that the command line is given.
void HistogramPaneTest::exportWritesWhatTheCommandLineWrites() {
    QFETCH(QString, filter);
    QFETCH(QString, format);
    Window w;
    QCOMPARE(w->ExportDialog.kind, FileDialog::Kind::Save);
    QVERIFY(w->ExportDialog.filter.contains(filter));
    selectMode(w, Mode::Triangle);
    w->BrightScrollBar1->setValue(90);
    w->ContrastScrollBar1->setValue(31);
    // A name without extension takes the filter's (and says the format); the file of that name
    // is replaced once the user agrees.
    const QString exported = path("exported") + (format == "csv" ? ".csv" : ".lut");
    QVERIFY(test::writeFile(exported, "old"));
    w.dialogs->answers.push_back(path("exported"));
    w.dialogs->chosenFilter = filter;
    w->exportTableAction->trigger();
    QCOMPARE(w.dialogs->messages, QStringList());
    QCOMPARE(w.dialogs->replaceAsked, QStringList{exported});

    QProcess cli;
    // The same mode and positions as set in the window. Comparing with the program's own output
    // keeps the two writers in step without a stored reference file.
    cli.start(QStringLiteral(GREYLOOM_CLI_PATH),
              {"lut", "--mode", "triangle", "--b", "90", "--c", "31", "--format", format, "-o",
               path("reference")});
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray reference = test::readFile(path("reference"));
    // 256 levels with 3 bytes each make 768. For CSV the size is compared with itself, so only the
    // content check below applies.
    QCOMPARE(reference.size(), format == "imagej" ? 768 : reference.size());
    QCOMPARE(test::readFile(exported), reference);
}

// A missing folder makes the write fail. The message must name the path, and no override cursor
// may stay behind after the early end.
void HistogramPaneTest::exportFailureSaysSoAndKeepsTheFile() {
    Window w;
    w.dialogs->answers.push_back(path("no-such-folder/table.lut"));
    w->exportTableAction->trigger();
    QCOMPARE(w.dialogs->messages, QStringList({"Cannot export the table"}));
    QVERIFY(w.dialogs->reasons.front().contains(QStringLiteral("no-such-folder")));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // A cancelled dialog writes nothing and says nothing.
    w.dialogs->answers.push_back(std::nullopt);
    w->exportTableAction->trigger();
    // Still the one message from the failed export: the cancelled dialog added none.
    QCOMPARE(w.dialogs->messages.size(), 1);
}

// Key and modifiers travel as plain int, a type QtTest columns take without registration, and are
// cast back in the test.
void HistogramPaneTest::keysReachTheLevelCommands_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("command");
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    QTest::newRow("Ctrl+Shift+A") << int(Qt::Key_A) << (ctrl | shift) << "apply";
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << "undo";
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << (ctrl | shift) << "redo";
    QTest::newRow("Ctrl+R") << int(Qt::Key_R) << ctrl << "reset";
    QTest::newRow("Ctrl+Shift+U") << int(Qt::Key_U) << (ctrl | shift) << "auto";
    QTest::newRow("Ctrl+H") << int(Qt::Key_H) << ctrl << "histogram";
}

// An action emits triggered only while enabled, so the test first brings all six commands into a
// state where they can run, then sends one key and looks at every spy.
void HistogramPaneTest::keysReachTheLevelCommands() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, command);
    Window w;
    w.open(path("picture.bmp"));
    // So that Undo Apply, Undo and Redo are available.
    w->applyMappingAction->trigger();
    // The slider step gives Undo something to take back, and undoing it then gives Redo something
    // to repeat.
    w->ContrastScrollBar1->setValue(100);
    w->undoAction->trigger();
    activate(w);
    const struct {
        const char* name;
        QAction* action;
    } commands[] = {{"apply", w->applyMappingAction}, {"undo", w->undoAction},
                    {"redo", w->redoAction},          {"reset", w->resetAction},
                    {"auto", w->autoAction},          {"histogram", w->histogramAction}};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // Attached after the preparation, so the apply and undo triggered above are not counted.
    for (const auto& c : commands)
        spies.push_back(std::make_unique<QSignalSpy>(c.action, &QAction::triggered));
    w->ContrastScrollBar1->setFocus();
    // The slider has the focus, so the test also shows that it does not swallow the shortcut.
    QTest::keyClick(w->ContrastScrollBar1, static_cast<Qt::Key>(key),
                    static_cast<Qt::KeyboardModifiers>(modifiers));
    // The named command must run exactly once and the other five not at all, which also catches
    // two commands answering to one key.
    for (std::size_t i = 0; i < spies.size(); ++i)
        QVERIFY2(spies[i]->count() == (command == commands[i].name ? 1 : 0), commands[i].name);
}

// Three windows in turn: the first changes the defaults, the second must find them changed and
// shows the dock again, the third must find it shown. Both directions are needed, or a dock that
// always started hidden would pass.
void HistogramPaneTest::dockAndLogScaleAreKeptAcrossRuns() {
    {
        Window w;
        QVERIFY(w->histogramAction->isCheckable());
        QVERIFY(w->histogramAction->isChecked());
        QVERIFY(!w->histogramPane->logScale());
        w->histogramAction->trigger();
        QVERIFY(!w->histogramDock->isVisible());
        w->histogramPane->logScaleBox->click();
        QVERIFY(w->histogramPane->logScale());
        // Closed and then destroyed at the end of the block, before the next window reads the
        // preferences.
        w->close();
    }
    {
        // With Kept the window starts from what the one before it left, instead of from the
        // defaults the first one showed.
        Window w(Preferences::Kept);
        QVERIFY(!w->histogramDock->isVisible());
        QVERIFY(!w->histogramAction->isChecked());
        QVERIFY(w->histogramPane->logScale());
        QVERIFY(w->histogramPane->logScaleBox->isChecked());
        w->histogramAction->trigger();
        QVERIFY(w->histogramDock->isVisible());
        w->close();
    }
    Window w(Preferences::Kept);
    QVERIFY(w->histogramDock->isVisible());
}

// Supplies main with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(HistogramPaneTest)
#include "histogram_pane_test.moc"

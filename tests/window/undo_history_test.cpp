// Settings are never lost: every change is a step of an undo history (consecutive moves of one
// slider one step), Reset is one step, a typed position goes the way of a slider move, and
// changes never written are asked about before they go.

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "mapping/presets.hpp"
#include "window/radio_group.hpp"
#include "window/recent_files.hpp"
#include "window/settings_history.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Window;

namespace {

// What the window's controls show (no loaded table in these tests).
SettingsState stateOf(const Window& w) {
    SettingsState state;
    state.settings.mode = static_cast<Mode>(w->op());
    state.settings.b = w->BrightScrollBar1->value();
    state.settings.c = w->ContrastScrollBar1->value();
    state.settings.range = valuesOf(w->document->range(), w->document->scale());
    state.settings.colors = w->document->colors();
    state.settings.colorsName = w->document->colorsName();
    state.sliders = {w->BrightScrollBar1->minimum(), w->BrightScrollBar1->maximum(),
                     w->ContrastScrollBar1->minimum(), w->ContrastScrollBar1->maximum()};
    return state;
}

}  // namespace

class UndoHistoryTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void slidersModesAndRangeUndoAndRedoStepByStep();
    void theHistoryHoldsAtLeastAHundredStepsAndGoesWithTheNextPicture();
    void applyIsAStepOfItsOwn();
    void resetReturnsTheModeToItsPresetAsOneStep();
    void typedPositionsGoTheWayOfASliderMove();
    void movesOfOneControlJoinOnlyWithinASecond();
    void unwrittenChangesAreAskedAboutBeforeTheyGo();
    void settingsSavedAndLoadedAreOneStep();
    void aLoadedTableStandsForTheModeUntilAnotherIsChosen();

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path(const QString& name) const { return dir_->filePath(name); }
};

void UndoHistoryTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(test::writeFile(
        path("a.bmp"), test::bmp24(16, 8, [](int x, int y) { return test::gray(x * 15 + y); })));
    QVERIFY(
        test::writeFile(path("b.bmp"), test::bmp24(4, 4, [](int, int) { return test::gray(9); })));
}

void UndoHistoryTest::slidersModesAndRangeUndoAndRedoStepByStep() {
    Window w;
    w.open(path("a.bmp"));
    QVERIFY(!w->undoAction->isEnabled() && !w->redoAction->isEnabled());
    const SettingsState opened = stateOf(w);
    // Ten moves of one slider are one step.
    for (int c = 250; c >= 200; c -= 5) w->ContrastScrollBar1->setValue(c);
    const SettingsState tuned = stateOf(w);
    QCOMPARE(w->history().steps(), std::size_t{1});
    // Another slider, a mode and back, and the range: a step each.
    w->BrightScrollBar1->setValue(-40);
    const SettingsState bright = stateOf(w);
    test::selectMode(w, Mode::Gaussian);
    test::selectMode(w, Mode::BrightContrast);  // its preset: the tuned positions are gone
    QCOMPARE(w->ContrastScrollBar1->value(), 255);
    w->document->setRange({10, 200});
    QCOMPARE(w->history().steps(), std::size_t{5});

    w->undoAction->trigger();
    QCOMPARE(w->document->range(), (DisplayRange{0, 255}));
    w->undoAction->trigger();  // back in Gaussian
    QCOMPARE(w->op(), std::int8_t(Mode::Gaussian));
    QCOMPARE(w->RadioGroup1->itemIndex(), int(Mode::Gaussian));
    w->undoAction->trigger();  // the tuned positions again
    QCOMPARE(stateOf(w), bright);
    QCOMPARE(w->mappedColors().table, computeMapping(Mode::BrightContrast, -40, 200).table);
    w->undoAction->trigger();
    QCOMPARE(stateOf(w), tuned);
    w->undoAction->trigger();
    QCOMPARE(stateOf(w), opened);
    QVERIFY(!w->undoAction->isEnabled());
    // Redo goes forward again; a new change drops what was undone.
    w->redoAction->trigger();
    w->redoAction->trigger();
    QCOMPARE(stateOf(w), bright);
    w->ContrastScrollBar1->setValue(17);
    QVERIFY(!w->redoAction->isEnabled());
    // A move after Undo starts a step of its own.
    w->undoAction->trigger();
    QCOMPARE(stateOf(w), bright);
}

void UndoHistoryTest::theHistoryHoldsAtLeastAHundredStepsAndGoesWithTheNextPicture() {
    Window w;
    w.open(path("a.bmp"));
    // Sliders in turn: no two moves in a row of one slider, so each is a step.
    for (int i = 0; i < 150; ++i) {
        if (i % 2 == 0)
            w->BrightScrollBar1->setValue(i % 200 - 100);
        else
            w->ContrastScrollBar1->setValue(255 - i);
    }
    QVERIFY(w->history().steps() >= 100);
    int undone = 0;
    while (w->undoAction->isEnabled()) {
        w->undoAction->trigger();
        ++undone;
    }
    QVERIFY(undone >= 100);
    w.open(path("b.bmp"));  // unwritten changes: the scripted answer discards them
    QVERIFY(!w->undoAction->isEnabled() && !w->redoAction->isEnabled());
}

void UndoHistoryTest::applyIsAStepOfItsOwn() {
    Window w;
    w.open(path("a.bmp"));
    test::selectMode(w, Mode::BinaryIn);
    w->BrightScrollBar1->setValue(60);
    // A range Apply takes back to 0..255, which Undo and Redo move again: none of it a step.
    w->document->setRange({10, 200});
    const SettingsState before = stateOf(w);
    const std::size_t steps = w->history().steps();
    const std::vector<std::uint8_t> levels = w->document->picture().levels;
    w->applyMappingAction->trigger();
    QVERIFY(w->document->picture().levels != levels);
    QCOMPARE(w->op(), std::int8_t(Mode::BrightContrast));
    QCOMPARE(w->document->range(), (DisplayRange{0, 255}));
    QCOMPARE(w->history().steps(), steps + 1);
    w->undoAction->trigger();
    QVERIFY(w->document->picture().levels == levels);
    QCOMPARE(stateOf(w), before);
    QVERIFY(w->redoAction->isEnabled());
    w->redoAction->trigger();
    QCOMPARE(w->document->range(), (DisplayRange{0, 255}));
    QVERIFY(w->document->picture().levels != levels);
    QCOMPARE(w->op(), std::int8_t(Mode::BrightContrast));
}

void UndoHistoryTest::resetReturnsTheModeToItsPresetAsOneStep() {
    Window w;
    w.open(path("a.bmp"));
    test::selectMode(w, Mode::Triangle);
    w->BrightScrollBar1->setValue(30);
    w->ContrastScrollBar1->setValue(90);
    const SettingsState tuned = stateOf(w);
    const ModePreset& preset = presetFor(Mode::Triangle);
    w->ResetButton->click();
    QCOMPARE(w->op(), std::int8_t(Mode::Triangle));
    QCOMPARE(w->BrightScrollBar1->value(), preset.brightPosition);
    QCOMPARE(w->ContrastScrollBar1->value(), preset.contrastPosition);
    w->undoAction->trigger();
    QCOMPARE(stateOf(w), tuned);
    w->resetAction->trigger();
    QCOMPARE(w->ContrastScrollBar1->value(), preset.contrastPosition);
}

void UndoHistoryTest::typedPositionsGoTheWayOfASliderMove() {
    Window w;
    w.open(path("a.bmp"));
    QSignalSpy moves(w->ContrastScrollBar1, &QScrollBar::valueChanged);
    // A click on the readout opens the editor with what the readout shows: the gain.
    QTest::mouseClick(w->Label4, Qt::LeftButton);
    QVERIFY(w->positionEditor->isVisible());
    QCOMPARE(w->positionEditor->text(), w->Label4->text());
    QCOMPARE(w->positionEditor->text(), QStringLiteral("1.000"));
    // A gain typed goes to the nearest position: 0.502 is 128 / 255.
    w->positionEditor->setText(QStringLiteral("0.502"));
    QTest::keyClick(w->positionEditor, Qt::Key_Return);
    QVERIFY(!w->positionEditor->isVisible());
    QCOMPARE(w->ContrastScrollBar1->value(), 128);
    QCOMPARE(moves.count(), 1);
    QCOMPARE(w->mappedColors().table, computeMapping(Mode::BrightContrast, 0, 128).table);
    QCOMPARE(w->Label4->text(), QString::fromStdString(w->mappedColors().secondText));
    // Escape leaves the position as it was.
    w->editPosition(w->BrightScrollBar1);
    w->positionEditor->setText(QStringLiteral("77"));
    QTest::keyClick(w->positionEditor, Qt::Key_Escape);
    QVERIFY(!w->positionEditor->isVisible());
    QCOMPARE(w->BrightScrollBar1->value(), 0);
    // Text that is no number is refused where it stands, the box red, the slider unmoved.
    w->ContrastScrollBar1->setFocus();
    QTest::keyClick(w->ContrastScrollBar1, Qt::Key_F2);
    QVERIFY(w->positionEditor->isVisible());
    w->positionEditor->setText(QString());
    QTest::keyClicks(w->positionEditor, QStringLiteral("two"));
    QTest::keyClick(w->positionEditor, Qt::Key_Return);
    QVERIFY(w->positionEditor->isVisible());
    QVERIFY(w->positionEditor->styleSheet().contains(QStringLiteral("background")));
    QCOMPARE(w->ContrastScrollBar1->value(), 128);
    // Beyond the slider's range: clamped, and the status bar says so; "-5" is never 5.
    w->positionEditor->setText(QStringLiteral("2.5"));
    QTest::keyClick(w->positionEditor, Qt::Key_Return);
    QVERIFY(!w->positionEditor->isVisible());
    QCOMPARE(w->ContrastScrollBar1->value(), 255);
    QVERIFY(w->statusBar()->currentMessage().contains(QStringLiteral("beyond")));
    w->editPosition(w->ContrastScrollBar1);
    w->positionEditor->setText(QStringLiteral("-5"));
    QTest::keyClick(w->positionEditor, Qt::Key_Return);
    QCOMPARE(w->ContrastScrollBar1->value(), 0);
    // In the bell modes the width is typed as its readout shows it: Gaussian's sigma.
    w->RadioGroup1->setItemIndex(static_cast<int>(Mode::Gaussian));
    w->editPosition(w->ContrastScrollBar1);
    w->positionEditor->setText(QStringLiteral("64.25"));
    QTest::keyClick(w->positionEditor, Qt::Key_Return);
    QCOMPARE(w->ContrastScrollBar1->value(), 128);  // sigma = 128 x C / 255
    // A typed value is a step like a move.
    w->undoAction->trigger();
    QCOMPARE(w->ContrastScrollBar1->value(), presetFor(Mode::Gaussian).contrastPosition);
}

void UndoHistoryTest::movesOfOneControlJoinOnlyWithinASecond() {
    using Clock = SettingsHistory::Clock;
    using Control = SettingsHistory::Control;
    SettingsHistory history;
    SettingsState state;
    history.reset(state);
    const Clock::time_point start{};
    const auto move = [&](int bright, Control control, std::chrono::milliseconds at) {
        state.settings.b = bright;
        history.record(state, control, start + at);
    };
    move(1, Control::Bright, std::chrono::milliseconds(0));
    move(2, Control::Bright, std::chrono::milliseconds(600));
    move(3, Control::Bright, std::chrono::milliseconds(1200));  // each within a second of the last
    QCOMPARE(history.steps(), std::size_t{1});
    move(4, Control::Bright, std::chrono::milliseconds(3000));  // a pause: a new step
    QCOMPARE(history.steps(), std::size_t{2});
    move(5, Control::None, std::chrono::milliseconds(3100));  // a typed value: its own step
    move(6, Control::Bright, std::chrono::milliseconds(3200));
    QCOMPARE(history.steps(), std::size_t{4});
}

void UndoHistoryTest::unwrittenChangesAreAskedAboutBeforeTheyGo() {
    {
        Window w;
        w.open(path("a.bmp"));
        QVERIFY(!w->hasUnwrittenChanges());
        QVERIFY(w->close());  // nothing to ask about
        QVERIFY(w.dialogs->writeChangesAsked.isEmpty());
    }
    Window w;
    w.open(path("a.bmp"));
    w->ContrastScrollBar1->setValue(100);
    QVERIFY(w->hasUnwrittenChanges());
    // Cancel: the window stays, and so does the other picture's open.
    w.dialogs->writeChangesAnswers.push_back(Dialogs::Unwritten::Cancel);
    QVERIFY(!w->close());
    QCOMPARE(w.dialogs->writeChangesAsked, QStringList{"a.bmp"});
    w.dialogs->writeChangesAnswers.push_back(Dialogs::Unwritten::Cancel);
    w.open(path("b.bmp"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - a.bmp"));
    // Write: written, then it goes.
    w.dialogs->writeChangesAnswers.push_back(Dialogs::Unwritten::Write);
    w.dialogs->answers.push_back(path("b.bmp"));    // the Open dialog
    w.dialogs->answers.push_back(path("out.bmp"));  // then Write's, before b.bmp opens
    w->OpenButtonClick();
    QVERIFY(QFileInfo::exists(path("out.bmp")));
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - b.bmp"));
    // Back at the neutral preset there is nothing to ask; an Apply is, until written.
    QVERIFY(!w->hasUnwrittenChanges());
    w->applyMappingAction->trigger();
    QVERIFY(w->hasUnwrittenChanges());
    w.write(path("applied.bmp"));
    QVERIFY(!w->hasUnwrittenChanges());
    w->ContrastScrollBar1->setValue(10);
    w.dialogs->writeChangesAsked.clear();
    QVERIFY(w->close());  // discarded (the scripted default)
    QCOMPARE(w.dialogs->writeChangesAsked, QStringList{"applied.bmp"});
}

void UndoHistoryTest::settingsSavedAndLoadedAreOneStep() {
    Window w;
    w.open(path("a.bmp"));
    test::selectMode(w, Mode::Cosine);
    w->BrightScrollBar1->setValue(70);
    w->ContrastScrollBar1->setValue(200);
    w->document->setRange({20, 220});
    const SettingsState saved = stateOf(w);
    const ColorTable table = w->mappedColors().table;
    w.dialogs->answers.push_back(path("tuned"));  // the filter's extension is added
    w->saveSettingsAction->trigger();
    QVERIFY(QFileInfo::exists(path("tuned.greyloom")));
    QCOMPARE(w->recentSettings->files(), QStringList{path("tuned.greyloom")});

    w->resetAction->trigger();
    test::selectMode(w, Mode::BinaryOut);
    w->document->setRange({0, 255});
    const SettingsState before = stateOf(w);
    const std::size_t steps = w->history().steps();
    w.dialogs->answers.push_back(path("tuned.greyloom"));
    w->loadSettingsAction->trigger();
    QVERIFY(w.dialogs->messages.isEmpty());
    QCOMPARE(stateOf(w), saved);
    QCOMPARE(w->mappedColors().table, table);
    QCOMPARE(w->history().steps(), steps + 1);
    w->undoAction->trigger();
    QCOMPARE(stateOf(w), before);
    // The recent list loads it again; a file that is none is refused, saying why.
    w->recentSettingsMenu->actions().front()->trigger();
    QCOMPARE(stateOf(w), saved);
    w->loadSettings(path("a.bmp"));
    QCOMPARE(w.dialogs->messages, QStringList{"Cannot load the settings"});
    QVERIFY(w.dialogs->reasons.front().startsWith(QStringLiteral("a.bmp: ")));
    QCOMPARE(stateOf(w), saved);
}

void UndoHistoryTest::aLoadedTableStandsForTheModeUntilAnotherIsChosen() {
    // An inverting table, as lut --format csv writes one.
    QByteArray csv = "level,mapped\n";
    for (int v = 0; v < 256; ++v)
        csv += QByteArray::number(v) + ',' + QByteArray::number(255 - v) + '\n';
    QVERIFY(test::writeFile(path("invert.csv"), csv));
    ColorTable inverted{};
    for (int v = 0; v < 256; ++v) {
        const auto l = static_cast<std::uint8_t>(255 - v);
        inverted[static_cast<std::size_t>(v)] = ColorEntry{l, l, l, 0};
    }
    Window w;
    w.open(path("a.bmp"));
    w.dialogs->answers.push_back(path("invert.csv"));
    w->loadTableAction->trigger();
    QVERIFY(w.dialogs->messages.isEmpty());
    QCOMPARE(w->mappedColors().table, inverted);
    QCOMPARE(w->RadioGroup1->title(), QStringLiteral("Table: invert.csv"));
    QVERIFY(!w->BrightScrollBar1->isEnabled() && !w->ContrastScrollBar1->isEnabled());
    // Written as it is.
    w.write(path("inverted.bmp"));
    QCOMPARE(test::readFile(path("inverted.bmp")).mid(54 + 4 * 10, 3), QByteArray(3, char(245)));
    // Another mode ends it; Undo brings it back.
    test::selectMode(w, Mode::Gaussian);
    QCOMPARE(w->RadioGroup1->title(), QStringLiteral("Ops"));
    QVERIFY(w->BrightScrollBar1->isEnabled());
    const ModePreset& gauss = presetFor(Mode::Gaussian);
    QCOMPARE(w->mappedColors().table,
             computeMapping(Mode::Gaussian, gauss.brightPosition, gauss.contrastPosition).table);
    w->undoAction->trigger();
    QCOMPARE(w->mappedColors().table, inverted);
    QCOMPARE(w->RadioGroup1->title(), QStringLiteral("Table: invert.csv"));
    // A file that is no table is refused, saying why, and changes nothing.
    w->loadTable(path("a.bmp"));
    QCOMPARE(w.dialogs->messages, QStringList{"Cannot load the table"});
    QVERIFY(w.dialogs->reasons.front().contains(QStringLiteral("expected 768 bytes")));
    QCOMPARE(w->mappedColors().table, inverted);
}

QTEST_MAIN(UndoHistoryTest)
#include "undo_history_test.moc"

// The main window around the panel and the picture: its menus and their keys, the commands that
// need a picture, the recent files, the about box, and what it keeps across runs.

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "window/radio_group.hpp"
#include "window/recent_files.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Preferences;
using greyloom::test::Window;

namespace {

// These tests drive the main window from outside through its actions, key presses and button
// handlers, or the fixture's open and write calls, then read back titles, menus, labels and lists.
// The fixture stands between the window and its dialogs: a test queues an answer before the step
// that asks for it, and afterwards reads which dialogs were shown and which messages and reasons
// were given. The files come from a temporary folder that is made anew before each test. Tests
// about what is kept destroy one window and build the next with Preferences::Kept.
QStringList titles(const QList<QAction*>& actions) {
    QStringList out;
    for (const QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The four pixels get different levels: 0 and 60 in row y = 0, 120 and 180 in row y = 1.
QByteArray tinyBmp() {
    return test::bmp24(2, 2, [](int x, int y) { return test::gray(60 * (x + 2 * y)); });
}

// A window that takes keys: shortcuts only reach the active window.
}  // namespace

// Qt Test runs the private slots in the order declared here. It calls init() before each test, and
// before each row of a test with data. The slot ending in _data only supplies the rows for its
// namesake.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void tellsTheDesktopWhoItIs();
    void init();
    void menusHoldTheirCommandsInOrder();
    void noTwoCommandsShareAKey();
    void noTwoControlsShareAnAltKey();
    void keysReachTheirCommands_data();
    void keysReachTheirCommands();
    void fileKeysOpenWriteAndQuit();
    void commandsThatNeedAPictureWaitForOne();
    void recentFilesKeepTheLastEightNewestFirst();
    void recentFileOpensThroughTheOpenPath();
    void settingsAreKeptAcrossTwoWindows();
    void messagesKeepTheirTextAndSayWhy();
    void aboutBoxSaysWhatAndWhichVersion();
    void imageMenuAppearsOnlyWhenUsed();

  private:
    // Replaced by init(), so no test sees files that an earlier one wrote.
    std::unique_ptr<QTemporaryDir> dir_;
    // Only builds the name. It neither creates nor checks the file, so the tests also use it for
    // files that must be missing.
    QString path(const QString& name) const { return dir_->filePath(name); }
};

void MainWindowTest::init() {
    // Assigning the new folder destroys the old one, which removes its files from the disk.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(test::writeFile(path("tiny.bmp"), tinyBmp()));
}

void MainWindowTest::tellsTheDesktopWhoItIs() {
    Window w;
    // The entry's id, so a dock finds the entry (and its icon) for the window.
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.greyloom.Greyloom"));
    const QList<QSize> sizes = w->windowIcon().availableSizes();
    // Each of these sizes must be offered exactly. Further sizes in the icon do no harm, and a
    // failure prints the size that is missing.
    for (const int size : {16, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
}

// Whole lists are compared, so an entry that is added, moved or reworded, or whose ampersand or
// separator shifts, fails here until the list is updated.
void MainWindowTest::menusHoldTheirCommandsInOrder() {
    Window w;
    QCOMPARE(titles(w->menuBar()->actions()),
             QStringList({"&File", "&Edit", "&View", "&Image", "&Help"}));
    QCOMPARE(titles(w->editMenu->actions()), QStringList({"&Undo", "&Redo"}));
    QCOMPARE(titles(w->fileMenu->actions()),
             QStringList({"&Open\u2026", "Open &Recent", "&Write\u2026", "Export &Table\u2026", "-",
                          "Memory &Limit\u2026", "-", "&Quit"}));
    QCOMPARE(titles(w->viewMenu->actions()),
             QStringList({"Zoom &In", "Zoom &Out", "&Fit to Window", "&Actual Size", "-",
                          "Fit &Large Pictures on Open", "&Keep Mapping for the Next Picture", "-",
                          "&Histogram", "Show &Clipping", "-", "Next &Page", "Pre&vious Page",
                          "Pla&y Pages", "Stac&k Histogram", "Colo&rs"}));
    QCOMPARE(titles(w->colorsMenu->actions()),
             QStringList({"&Gray", "&Inverted Gray", "&Fire", "I&ce", "&Spectrum", "&Viridis",
                          "&Magma", "I&nferno", "C&ividis", "-", "From &File\u2026"}));
    QCOMPARE(titles(w->imageMenu()->actions()),
             QStringList({"&Apply Mapping", "&Undo Apply", "-", "&Reset", "A&uto", "-",
                          "Draw Re&gion", "Draw &Profile Line", "-", "Load &Table\u2026",
                          "&Save Settings\u2026", "&Load Settings\u2026", "Rece&nt Settings",
                          "Save Pr&eset\u2026", "&Windows and Presets"}));
    QCOMPARE(titles(w->helpMenu->actions()), QStringList({"&About Greyloom"}));
    QVERIFY(w->fitLargeOnOpenAction->isCheckable());
    QVERIFY(w->fitLargeOnOpenAction->isChecked());  // the whole picture at first sight

    // The status bar holds the two fields, empty without a picture.
    QCOMPARE(w->pictureStatusLabel->parentWidget(), w->statusBar());
    QCOMPARE(w->pointerStatusLabel->parentWidget(), w->statusBar());
    QVERIFY(w->pictureStatusLabel->text().isEmpty());
}

// Two actions on one key make it ambiguous, and Qt then runs neither.
void MainWindowTest::noTwoCommandsShareAKey() {
    Window w;
    QHash<QString, QString> owner;
    // The search goes through all descendants, so it also finds actions that stand in no menu.
    // Each action may bring several keys.
    for (const QAction* action : w->findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            // The portable form does not depend on platform or language, so equal keys give equal
            // text.
            const QString text = key.toString(QKeySequence::PortableText);
            QVERIFY2(!owner.contains(text),
                     qPrintable(text + ": " + owner.value(text) + " and " + action->text()));
            owner.insert(text, action->text());
        }
    }
    // Guards the loop itself: had it found no actions, there would be no clash and the test would
    // pass without checking anything.
    QVERIFY(owner.contains(QStringLiteral("Ctrl+Z")));
}

// Two controls on one Alt key only take turns at the focus: neither is pressed.
void MainWindowTest::noTwoControlsShareAnAltKey() {
    Window w;
    w.open(path("tiny.bmp"));
    QHash<QString, QString> owner;
    // Records who owns the Alt key that a text asks for: "&Open" gives Alt+O, and a text without a
    // marked letter is skipped. The check returns from this lambda only, so after a clash the
    // first owner stays recorded, the loops go on, and later clashes are reported too.
    const auto claim = [&](const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (key.isEmpty()) return;
        const QString name = key.toString(QKeySequence::PortableText);
        QVERIFY2(!owner.contains(name),
                 qPrintable(name + ": " + owner.value(name) + " and " + text));
        owner.insert(name, text);
    };
    // Only the titles in the menu bar compete with the controls; the letters of the entries inside
    // a menu count while that menu is open.
    for (const QAction* menu : w->menuBar()->actions()) claim(menu->text());
    for (const QAbstractButton* button : w->findChildren<QAbstractButton*>()) claim(button->text());
    // A label passes its Alt key on to its buddy. Without a buddy it has no such key, so its text
    // is left out.
    for (const QLabel* label : w->findChildren<QLabel*>())
        if (label->buddy() != nullptr) claim(label->text());
    QVERIFY(owner.contains(QStringLiteral("Alt+O")));  // Open
}

// Each row gives a key and the one command it must trigger. The command must be spelt as in the
// table of keysReachTheirCommands(); an unknown name matches no action there, and the row would
// then expect that nothing is triggered.
void MainWindowTest::keysReachTheirCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The columns are declared as int and fetched as int, so the enum values are stored as int and
    // cast back at the key press.
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Ctrl+O") << QStringLiteral("open") << int(Qt::Key_O) << ctrl;
    QTest::newRow("Ctrl+S") << QStringLiteral("write") << int(Qt::Key_S) << ctrl;
    QTest::newRow("Ctrl++") << QStringLiteral("zoom in") << int(Qt::Key_Plus) << ctrl;
    // Zoom in has two keys, because on many keyboards the plus sign shares a key with the equals
    // sign and needs Shift.
    QTest::newRow("Ctrl+=") << QStringLiteral("zoom in") << int(Qt::Key_Equal) << ctrl;
    QTest::newRow("Ctrl+-") << QStringLiteral("zoom out") << int(Qt::Key_Minus) << ctrl;
    QTest::newRow("Ctrl+0") << QStringLiteral("fit") << int(Qt::Key_0) << ctrl;
    QTest::newRow("Ctrl+1") << QStringLiteral("actual size") << int(Qt::Key_1) << ctrl;
    QTest::newRow("Ctrl+Q") << QStringLiteral("quit") << int(Qt::Key_Q) << ctrl;
}

void MainWindowTest::keysReachTheirCommands() {
    QFETCH(QString, command);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Window w;
    w.open(path("tiny.bmp"));  // so that every command is available
    activate(w);
    w.dialogs->answers.push_back(std::nullopt);  // a dialog, if one comes, is cancelled

    const struct {
        const char* name;
        QAction* action;
    } commands[] = {{"open", w->openAction},       {"write", w->writeAction},
                    {"zoom in", w->zoomInAction},  {"zoom out", w->zoomOutAction},
                    {"fit", w->fitToWindowAction}, {"actual size", w->actualSizeAction},
                    {"quit", w->quitAction}};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // The spies are made in the order of the table, so spies[i] belongs to commands[i], and they
    // must listen before the key is pressed.
    for (const auto& c : commands)
        spies.push_back(std::make_unique<QSignalSpy>(c.action, &QAction::triggered));

    // Pressed where the focus is, as a user would: on the first slider.
    w->BrightScrollBar1->setFocus();
    QTest::keyClick(w->BrightScrollBar1, static_cast<Qt::Key>(key),
                    static_cast<Qt::KeyboardModifiers>(modifiers));
    // Checks the silent commands as well as the wanted one: for Ctrl+= the count of "zoom in" must
    // be 1 and those of the other six 0.
    for (std::size_t i = 0; i < spies.size(); ++i)
        QVERIFY2(spies[i]->count() == (command == commands[i].name ? 1 : 0), commands[i].name);
    QCOMPARE(w->BrightScrollBar1->value(), 0);  // the key did not also move the slider
}

void MainWindowTest::fileKeysOpenWriteAndQuit() {
    Window w;
    activate(w);

    // Ctrl+S without a picture shows nothing; Ctrl+O shows the open dialog.
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(w.dialogs->shown.empty());
    // The answer must be queued before the key press, since the dialog is asked and answered while
    // the key is being handled.
    w.dialogs->answers.push_back(path("tiny.bmp"));
    QTest::keyClick(w.form.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(w.dialogs->shown.size(), std::size_t{1});
    QCOMPARE(w.dialogs->shown[0].kind, FileDialog::Kind::Open);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - tiny.bmp"));

    // Ctrl+S now writes through the save dialog, as the Write button does.
    w.dialogs->answers.push_back(path("written.bmp"));
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.dialogs->shown.size(), std::size_t{2});
    QCOMPARE(w.dialogs->shown[1].kind, FileDialog::Kind::Save);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - written.bmp"));
    // The written file has one byte per pixel: 1078 bytes of headers and palette (14 + 40 + 256 *
    // 4), then two rows of 2 pixels, each padded to 4 bytes, 1086 in all.
    QCOMPARE(test::readFile(path("written.bmp")).size(), 1078 + 2 * 4);

    QTest::keyClick(w.form.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!w->isVisible());
}

void MainWindowTest::commandsThatNeedAPictureWaitForOne() {
    Window w;
    QAction* const needPicture[] = {w->writeAction, w->zoomInAction, w->zoomOutAction,
                                    w->fitToWindowAction, w->actualSizeAction};
    // Counts the enabled actions. The test expects only 0 or 5, the two extremes, so each count
    // settles the state of every action in the list. An action added to needPicture changes the 5
    // below.
    const auto available = [&] {
        int count = 0;
        for (QAction* a : needPicture) count += a->isEnabled() ? 1 : 0;
        return count;
    };
    QCOMPARE(available(), 0);
    QVERIFY(w->openAction->isEnabled());

    w.open(path("missing.bmp"));  // a failed first open leaves them unavailable
    QCOMPARE(available(), 0);
    QVERIFY(!w->WriteButton->isEnabled());

    w.open(path("tiny.bmp"));
    QCOMPARE(available(), 5);
    QVERIFY(w->WriteButton->isEnabled());

    w.open(path("missing.bmp"));  // the picture shown before stays, and so do they
    QCOMPARE(available(), 5);
}

void MainWindowTest::recentFilesKeepTheLastEightNewestFirst() {
    QStringList opened;
    {
        Window w;
        QVERIFY(!w->recentMenu->isEnabled());  // nothing to offer yet
        // Ten files are more than the list holds. `opened` mirrors what is expected, newest first:
        // 9, 8, 7 and so on down to 0.
        for (int i = 0; i < 10; ++i) {
            const QString name = path(QStringLiteral("picture & %1.bmp").arg(i));
            QVERIFY(test::writeFile(name, tinyBmp()));
            w.open(name);
            opened.prepend(name);
        }
        w.open(path("missing.bmp"));  // a failed open is no recent file
        // opened[3] is picture 6. With it moved to the front and the list cut to eight, the
        // expected order is 6, 9, 8, 7, 5, 4, 3, 2, so pictures 1 and 0 drop out.
        w.open(opened[3]);            // opening one again moves it to the top, once
        opened.move(3, 0);
        opened = opened.mid(0, RecentFiles::kMaximum);
        QCOMPARE(w->recentFiles->files(), opened);
        QVERIFY(w->recentMenu->isEnabled());
    }

    // The first window is already destroyed here, so the list can only come from what was stored.
    Window next(Preferences::Kept);
    QCOMPARE(next->recentFiles->files(), opened);
    // One entry per file, numbered, with the ampersand shown as one; then the clearing entry.
    const QList<QAction*> entries = next->recentMenu->actions();
    // The menu has two entries beyond the files, the last of which clears the list.
    QCOMPARE(entries.size(), RecentFiles::kMaximum + 2);
    QCOMPARE(
        entries[0]->text(),
        QStringLiteral("&1  picture && 6.bmp  (%1)").arg(QDir::toNativeSeparators(dir_->path())));
    entries.back()->trigger();
    QVERIFY(next->recentFiles->files().isEmpty());
    QVERIFY(!next->recentMenu->isEnabled());
    // A third window shows that the clearing was stored too, and did not just empty the list in
    // memory.
    Window third(Preferences::Kept);
    QVERIFY(third->recentFiles->files().isEmpty());
}

void MainWindowTest::recentFileOpensThroughTheOpenPath() {
    Window w;
    w.open(path("tiny.bmp"));
    QVERIFY(test::writeFile(path("other.bmp"), tinyBmp()));
    w.open(path("other.bmp"));
    // Leaves item 0, so that the reset to it can be seen after the next open.
    w->RadioGroup1->setItemIndex(5);
    QCOMPARE(w->op(), std::int8_t{5});

    // The second entry is tiny.bmp: no dialog, the title rule, and the mode back to item 0.
    w->recentMenu->actions()[1]->trigger();
    // Both dialogs come from the two w.open() calls above; the recent entry has added none.
    QVERIFY(w.dialogs->shown.size() == 2);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - tiny.bmp"));
    QCOMPARE(w->op(), std::int8_t{0});
    // Opening through the menu also moves the file to the front. That leaves other.bmp as the
    // second entry, which the failing open below relies on.
    QCOMPARE(w->recentFiles->files().front(), path("tiny.bmp"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old entries go

    // A recent file that has gone since fails like any open, saying why.
    QVERIFY(QFile::remove(path("other.bmp")));
    // The menu still lists the removed file, so the failure comes from the open itself. Afterwards
    // the title carries no file name.
    w->recentMenu->actions()[1]->trigger();
    QCOMPARE(w.dialogs->messages, QStringList{"Cannot open requested file"});
    QVERIFY(w.dialogs->reasons[0].contains("No such file or directory"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom"));
}

void MainWindowTest::settingsAreKeptAcrossTwoWindows() {
    QRect geometry;
    {
        Window w;
        // Before anything is written, the save dialog starts where the picture was found.
        w.open(path("tiny.bmp"));
        // The answer cancels the dialog, as only the folder it starts in is of interest.
        w.dialogs->answers.push_back(std::nullopt);
        w->WriteButtonClick();
        QCOMPARE(w.dialogs->shown.back().folder, dir_->path());
        QVERIFY(w->fitLargeOnOpenAction->isChecked());
        // Triggering toggles the check mark, here from the default on to off, so the next window
        // can tell a stored value from the default.
        w->fitLargeOnOpenAction->trigger();
        w.open(path("tiny.bmp"));
        w.dialogs->answers.push_back(dir_->filePath("out/written.bmp"));
        // The folder has to exist by the time WriteButtonClick() uses the queued answer, not yet
        // when the answer is queued.
        QVERIFY(QDir(dir_->path()).mkdir("out"));
        w->WriteButtonClick();
        w->setGeometry(QRect(40, 50, 800, 500));
        // The geometry is read back from the window instead of reusing the rectangle, because the
        // platform may adjust what was asked for.
        geometry = w->geometry();
        w->close();
    }
    {
        Window w(Preferences::Kept);
        QVERIFY(!w->fitLargeOnOpenAction->isChecked());  // turned off in the first window
        QCOMPARE(w->geometry(), geometry);
        // Each dialog starts in the folder it was last used in.
        w.dialogs->answers.push_back(std::nullopt);
        w->OpenButtonClick();
        // The last write went to "out", yet Open still starts in the folder of the picture: the
        // two dialogs remember their folders separately.
        QCOMPARE(w.dialogs->shown.back().folder, dir_->path());
        w.open(path("tiny.bmp"));
        w.dialogs->answers.push_back(std::nullopt);
        w->WriteButtonClick();
        QCOMPARE(w.dialogs->shown.back().folder, dir_->filePath("out"));
        // Turns the setting on again, so the third window checks that a later change replaces the
        // stored "off".
        w->fitLargeOnOpenAction->trigger();
    }
    Window w(Preferences::Kept);
    QVERIFY(w->fitLargeOnOpenAction->isChecked());
}

void MainWindowTest::messagesKeepTheirTextAndSayWhy() {
    QVERIFY(test::writeFile(path("text.bmp"), "just some text\n"));
    QByteArray cut = tinyBmp();
    // A 24-bit BMP of 2 by 2 with the usual 54 header bytes has two rows of 6 bytes padded to 8,
    // 70 bytes in all. Cutting at 60 keeps the header whole and ends inside the first row.
    cut.truncate(60);
    QVERIFY(test::writeFile(path("cut.bmp"), cut));
    // The message is compared whole, letter for letter, while the reason need only occur in the
    // informative text. In the last case the path leads through tiny.bmp, a file where a folder is
    // needed.
    const struct {
        bool write;
        const char* name;
        const char* message;
        const char* reason;  // a part of the informative text
    } cases[] = {
        {false, "missing.bmp", "Cannot open requested file", "No such file or directory"},
        {false, "text.bmp", "Cannot open requested file", "not a picture format"},
        {false, "cut.bmp", "Cannot open requested file", "the file is truncated"},
        {true, "no-folder/out.bmp", "Cannot write reqested file", "No such file or directory"},
        {true, "tiny.bmp/out.bmp", "Cannot write reqested file", "Not a directory"},
    };
    for (const auto& c : cases) {
        // A new window for each case starts with empty lists, so exactly one message and one
        // reason are expected. Opening tiny.bmp first gives the write cases a picture to write.
        Window w;
        w.open(path("tiny.bmp"));
        if (c.write)
            w.write(path(c.name));
        else
            w.open(path(c.name));
        QVERIFY2(w.dialogs->messages == QStringList{c.message}, c.name);
        // The size is tested first, so reasons[0] is not read from an empty list.
        QVERIFY2(w.dialogs->reasons.size() == 1 && w.dialogs->reasons[0].contains(c.reason),
                 qPrintable(w.dialogs->reasons.join('|')));
    }
}

void MainWindowTest::aboutBoxSaysWhatAndWhichVersion() {
    Window w;
    w->aboutAction->trigger();
    QCOMPARE(w.dialogs->abouts.size(), 1);
    const QString& text = w.dialogs->abouts[0];
    // GREYLOOM_TEST_VERSION must be a string literal, since it is joined to the text before it at
    // compile time. The version the window shows has to agree with it.
    QVERIFY2(text.contains(QStringLiteral("Greyloom " GREYLOOM_TEST_VERSION)), qPrintable(text));
    QVERIFY(text.contains("gray-level enhancement", Qt::CaseInsensitive));
    QVERIFY(text.contains("License"));
}

// Asking for the Image menu twice must return the same object and leave a single &Image title in
// the menu bar, in its place between View and Help.
void MainWindowTest::imageMenuAppearsOnlyWhenUsed() {
    Window w;
    QMenu* image = w->imageMenu();
    QCOMPARE(w->imageMenu(), image);  // made once
    QCOMPARE(titles(w->menuBar()->actions()),
             QStringList({"&File", "&Edit", "&View", "&Image", "&Help"}));
}

// Supplies main() with the application object that the widgets need. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

// Opening without the dialog: a file named on the command line and a file dropped on the window
// take the Open button's path after its dialog, with its message, title rule and mode reset.

#include <QFileInfo>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "window/command_line.hpp"
#include "window/picture_view.hpp"
#include "window/radio_group.hpp"
#include "window/recent_files.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Window;

namespace {

QByteArray tinyBmp() {
    return test::bmp24(2, 1, [](int x, int) { return test::gray(x == 0 ? 30 : 200); });
}

// Gives the window a mode and positions that an open must reset.
void leaveMode(Window& w) {
    w->RadioGroup1->setItemIndex(5);
    w->ContrastScrollBar1->setValue(100);
}

void checkOpened(Window& w, const QString& name) {
    QVERIFY(w.dialogs->messages.isEmpty());
    QVERIFY(w.dialogs->shown.empty());  // no dialog on this path
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - ") + name);
    QCOMPARE(w->op(), std::int8_t{0});
    QCOMPARE(w->RadioGroup1->itemIndex(), 0);
    QCOMPARE(w->ContrastScrollBar1->value(), 255);
    QCOMPARE(w->Image1->picture().width, 2);
    QCOMPARE(w->Image1->picture().height, 1);
}

void checkRefused(Window& w) {
    QCOMPARE(w.dialogs->messages, QStringList{"Cannot open requested file"});
    QVERIFY(w.dialogs->reasons[0].contains("No such file or directory"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom"));
    QCOMPARE(w->op(), std::int8_t{5});  // a failed open leaves the mode alone
    QCOMPARE(w->ContrastScrollBar1->value(), 100);
}

std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

// Drags `data` over the window and, if the window takes it, drops it; returns whether it did.
bool drop(Window& w, QMimeData* data) {
    const QPoint at = w->Image1->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.form.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.form.get(), &dropped);
    QCoreApplication::processEvents();  // the open runs once the drop has ended
    return dropped.isAccepted();
}

}  // namespace

class OpenFromAnywhereTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void commandLineIsRead();
    void commandLineFileTakesTheOpenPath();
    void dropTakesOnlyLocalFiles();
    void droppedFileTakesTheOpenPath();

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path(const QString& name) const { return dir_->filePath(name); }
};

void OpenFromAnywhereTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(test::writeFile(path("one.bmp"), tinyBmp()));
    QVERIFY(test::writeFile(path("two.bmp"), tinyBmp()));
}

void OpenFromAnywhereTest::commandLineIsRead() {
    using Action = CommandLine::Action;
    const struct {
        QStringList arguments;
        Action action;
        QString file;
    } cases[] = {
        {{"greyloom"}, Action::Run, {}},
        {{"greyloom", "a.bmp"}, Action::Run, "a.bmp"},
        // One picture at a time: several files are refused, none opened.
        {{"greyloom", "a.bmp", "b.bmp"}, Action::Fail, {}},
        {{"greyloom", "--", "-odd name.bmp"}, Action::Run, "-odd name.bmp"},
        {{"greyloom", "--help"}, Action::ShowHelp, {}},
        {{"greyloom", "-h", "a.bmp"}, Action::ShowHelp, {}},
        {{"greyloom", "--version"}, Action::ShowVersion, {}},
        {{"greyloom", "-v"}, Action::ShowVersion, {}},
        {{"greyloom", "--bogus", "a.bmp"}, Action::Fail, {}},
    };
    // Qt's own options are left to Qt; the program's are checked without them.
    QCOMPARE(withoutQtOptions({"greyloom", "-platform", "offscreen", "-reverse", "--bogus", "a.bmp",
                               "-style=fusion"}),
             QStringList({"greyloom", "--bogus", "a.bmp"}));
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        const QByteArray name = c.arguments.join(' ').toUtf8();
        QVERIFY2(line.action == c.action, name);
        QVERIFY2(line.file == c.file, name);
        QVERIFY2(line.error.isEmpty() == (c.action != Action::Fail), name);
    }
}

void OpenFromAnywhereTest::commandLineFileTakesTheOpenPath() {
    {
        Window w;
        leaveMode(w);
        w->openFile(parseCommandLine({"greyloom", path("one.bmp")}).file);
        checkOpened(w, "one.bmp");
        QCOMPARE(w->recentFiles->files(), QStringList{path("one.bmp")});
        // The next Open starts in the picture's folder, with no name of its own to go stale.
        w.dialogs->answers.push_back(std::nullopt);
        w->OpenButtonClick();
        QCOMPARE(w.dialogs->shown.back().folder, QFileInfo(path("one.bmp")).absolutePath());
        QVERIFY(w.dialogs->shown.back().FileName.isEmpty());
    }
    Window w;
    leaveMode(w);
    w->openFile(parseCommandLine({"greyloom", path("missing.bmp")}).file);
    checkRefused(w);
}

void OpenFromAnywhereTest::dropTakesOnlyLocalFiles() {
    Window w;
    const auto text = std::make_unique<QMimeData>();
    text->setText(path("one.bmp"));
    QVERIFY(!drop(w, text.get()));
    QVERIFY(!drop(w, urls({QUrl("https://example.org/one.bmp")}).get()));
    QVERIFY(!drop(w, urls({}).get()));
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom"));
    QVERIFY(w.dialogs->messages.isEmpty());
}

void OpenFromAnywhereTest::droppedFileTakesTheOpenPath() {
    {
        // Several files: the first local one.
        Window w;
        leaveMode(w);
        QVERIFY(
            drop(w, urls({QUrl("https://example.org/x.bmp"), QUrl::fromLocalFile(path("two.bmp")),
                          QUrl::fromLocalFile(path("one.bmp"))})
                        .get()));
        checkOpened(w, "two.bmp");
    }
    Window w;
    leaveMode(w);
    QVERIFY(drop(w, urls({QUrl::fromLocalFile(path("missing.bmp"))}).get()));
    checkRefused(w);
}

QTEST_MAIN(OpenFromAnywhereTest)
#include "open_from_anywhere_test.moc"

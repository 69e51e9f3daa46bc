// A long open: the window keeps painting and resizing, the status bar shows how much is read,
// no second open starts, and Escape cancels the open as if it had never been asked for.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <vector>

#include "picture/parallel.hpp"
#include "window/picture_view.hpp"
#include "window/radio_group.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::Window;

namespace {

// A 24-bit BMP large enough that one thread reads it for a good part of a second, written row by
// row; level (x + 3y) mod 256.
bool writeLargeBmp(const QString& path, int width, int height) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const int stride = (width * 3 + 3) & ~3;
    QByteArray header(54, '\0');
    const auto put32 = [&header](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, static_cast<quint32>(54 + stride * height));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<quint32>(width));
    put32(22, static_cast<quint32>(height));
    header[26] = 1;
    header[28] = 24;
    if (f.write(header) != header.size()) return false;
    QByteArray row(stride, '\0');
    for (int stored = 0; stored < height; ++stored) {
        const int y = height - 1 - stored;
        for (int x = 0; x < width; ++x) {
            const char level = static_cast<char>((x + 3 * y) & 255);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = level;
        }
        if (f.write(row) != row.size()) return false;
    }
    return true;
}

// Calls `step` every few milliseconds while the test's open runs; the window's nested event loop
// is what lets it run at all.
class Watcher {
  public:
    explicit Watcher(std::function<void()> step) {
        QObject::connect(&timer_, &QTimer::timeout, step);
        timer_.start(5);
    }

  private:
    QTimer timer_;
};

// Counts the paint and resize events of the window's widgets.
class EventCounter : public QObject {
  public:
    int paints = 0;
    int resizes = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        if (event->type() == QEvent::Resize) ++resizes;
        return false;
    }
};

QProgressBar* progressBar(const Window& w) { return w->statusBar()->findChild<QProgressBar*>(); }

}  // namespace

class OpenInBackgroundTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void longOpenShowsProgressAndKeepsTheWindowAlive();
    void quickOpenShowsNoProgress();
    void longOpenShowsTheRowsReadSoFar();
    void escapeCancelsAndChangesNothing();
    void closingTheWindowCancelsTheOpen();

  private:
    QTemporaryDir dir_;
    QString large_;
    QString small_;
};

void OpenInBackgroundTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // One thread: the read then lasts long enough to be watched.
    setThreadLimit(1);
    large_ = dir_.filePath(QStringLiteral("large.bmp"));
    QVERIFY(writeLargeBmp(large_, 9000, 6000));
    small_ = dir_.filePath(QStringLiteral("small.bmp"));
    QVERIFY(test::writeFile(
        small_, test::bmp24(5, 4, [](int x, int y) { return test::gray(40 * x + y); })));
}

void OpenInBackgroundTest::cleanupTestCase() { setThreadLimit(0); }

void OpenInBackgroundTest::longOpenShowsProgressAndKeepsTheWindowAlive() {
    Window w;
    w->openProgressDelay = std::chrono::milliseconds(0);
    EventCounter counter;
    qApp->installEventFilter(&counter);

    bool sawProgress = false, imageAreaCleared = true, openOffered = false;
    int paintsDuringRead = 0, resizesDuringRead = 0, stepsDuringRead = 0;
    int paintsBefore = -1, resizesBefore = -1;
    const QSize start = w->size();
    const Watcher watcher([&] {
        if (!w->opening()) return;
        if (paintsBefore < 0) {
            paintsBefore = counter.paints;
            resizesBefore = counter.resizes;
        }
        ++stepsDuringRead;
        const QProgressBar* bar = progressBar(w);
        const auto* label = w->statusBar()->findChild<QLabel*>(QStringLiteral("readingLabel"));
        if (bar != nullptr && bar->isVisible() && bar->value() > 0 && bar->value() < 1000 &&
            label != nullptr && label->isVisible() &&
            label->text() == QStringLiteral("Reading %1\u2026 (Esc cancels)")
                                 .arg(QFileInfo(large_).fileName()) &&
            bar->text().endsWith(QStringLiteral(" %")))
            sawProgress = true;
        imageAreaCleared = imageAreaCleared && !w->Image1->isVisible();
        openOffered = openOffered || w->OpenButton->isEnabled() || w->openAction->isEnabled();
        // The user drags the window's edge.
        w->resize(start + QSize(stepsDuringRead % 40, 0));
        paintsDuringRead = counter.paints - paintsBefore;
        resizesDuringRead = counter.resizes - resizesBefore;
    });
    // A second open asked for meanwhile is not started.
    w.dialogs->answers.push_back(small_);
    QTimer::singleShot(20, w.form.get(), [&] { w->OpenButtonClick(); });

    w->openFile(large_);
    qApp->removeEventFilter(&counter);

    QVERIFY2(stepsDuringRead > 2, "the open did not let the event loop run");
    QVERIFY(sawProgress);
    QVERIFY(paintsDuringRead > 0);
    QVERIFY(resizesDuringRead > 0);
    QVERIFY(imageAreaCleared);
    QVERIFY(!openOffered);
    QCOMPARE(w.dialogs->shown.size(), std::size_t{0});  // no dialog for the second open

    // Then everything as after any open.
    QVERIFY(!w->opening());
    QCOMPARE(QSize(w->Image1->picture().width, w->Image1->picture().height), QSize(9000, 6000));
    QCOMPARE(w->Image1->picture().row(1)[0], std::uint8_t{3});
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - large.bmp"));
    QVERIFY(w->Image1->isVisible());
    QVERIFY(w->OpenButton->isEnabled());
    QVERIFY(w->writeAction->isEnabled());
    QVERIFY(progressBar(w) == nullptr);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(w.dialogs->messages.isEmpty());
}

// While a large picture reads, its rows read so far show where the picture will be, scaled to
// fit: here a plain PGM, bright above and dark below, caught with its top read and its bottom
// not yet.
void OpenInBackgroundTest::longOpenShowsTheRowsReadSoFar() {
    const QString path = dir_.filePath(QStringLiteral("plain.pgm"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const int width = 3000, height = 2000;
        f.write(QStringLiteral("P2\n%1 %2\n255\n").arg(width).arg(height).toLatin1());
        QByteArray row;
        for (int y = 0; y < height; ++y) {
            row = (y < height / 2 ? QByteArray("200 ") : QByteArray("90 ")).repeated(width);
            row.back() = '\n';
            f.write(row);
        }
    }
    Window w;
    w->openProgressDelay = std::chrono::milliseconds(0);
    bool sawTopOnly = false, sawPreview = false;
    const Watcher watcher([&] {
        if (!w->opening()) return;
        auto* preview = w->findChild<QLabel*>(QStringLiteral("readingPreview"));
        if (preview == nullptr || !preview->isVisible()) return;
        const QPixmap shown = preview->pixmap();
        if (shown.isNull()) return;
        sawPreview = true;
        QVERIFY(preview->geometry() == w->Image1->geometry());
        const QImage image = shown.toImage();
        const int top = qGray(image.pixel(image.width() / 2, 2));
        const int bottom = qGray(image.pixel(image.width() / 2, image.height() - 3));
        if (top > 180 && bottom < 30) sawTopOnly = true;
    });
    w->openFile(path);
    QVERIFY(sawPreview);
    QVERIFY(sawTopOnly);
    QVERIFY(w->findChild<QLabel*>(QStringLiteral("readingPreview")) == nullptr);
    QCOMPARE(w->Image1->picture().row(1999)[0], std::uint8_t{90});
}

void OpenInBackgroundTest::quickOpenShowsNoProgress() {
    Window w;  // the delay as shipped
    bool barShown = false;
    const Watcher watcher([&] {
        const QProgressBar* bar = progressBar(w);
        barShown = barShown || (bar != nullptr && bar->isVisible());
    });
    w->openFile(small_);
    QVERIFY(!barShown);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - small.bmp"));
}

void OpenInBackgroundTest::escapeCancelsAndChangesNothing() {
    Window w;
    w->openFile(small_);
    test::selectMode(w, Mode::Gaussian);
    w->BrightScrollBar1->setValue(70);
    const GrayPicture before = w->Image1->picture();
    const Mapping mapping = w->mappedColors();
    const int bright = w->BrightScrollBar1->value(), contrast = w->ContrastScrollBar1->value();

    w->openProgressDelay = std::chrono::milliseconds(0);
    bool pressed = false;
    const Watcher watcher([&] {
        const QProgressBar* bar = progressBar(w);
        if (pressed || !w->opening() || bar == nullptr || bar->value() == 0) return;
        // Part of the file is read: the user gives up.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.form.get(),
                        Qt::Key_Escape);
        pressed = true;
    });
    w->openFile(large_);

    QVERIFY(pressed);
    QVERIFY(!w->opening());
    QCOMPARE(w->Image1->picture().width, before.width);
    QVERIFY(w->Image1->picture().levels == before.levels);
    QVERIFY(w->Image1->shownTable() == mapping.table);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - small.bmp"));
    QCOMPARE(w->op(), static_cast<std::int8_t>(Mode::Gaussian));
    QCOMPARE(w->RadioGroup1->itemIndex(), static_cast<int>(Mode::Gaussian));
    QCOMPARE(w->BrightScrollBar1->value(), bright);
    QCOMPARE(w->ContrastScrollBar1->value(), contrast);
    QVERIFY(w.dialogs->messages.isEmpty());
    QVERIFY(w->Image1->isVisible());
    QVERIFY(w->OpenButton->isEnabled());
    QVERIFY(progressBar(w) == nullptr);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

QTEST_MAIN(OpenInBackgroundTest)
// The window closed while a large picture is being read: the read stops soon, the window goes,
// and nothing of the picture arrives or is reported afterwards.
void OpenInBackgroundTest::closingTheWindowCancelsTheOpen() {
    Window w;
    w->openFile(small_);
    const GrayPicture before = w->Image1->picture();
    w->openProgressDelay = std::chrono::milliseconds(0);
    bool closed = false;
    double shareReadAtClose = 0;
    const Watcher watcher([&] {
        const QProgressBar* bar = progressBar(w);
        if (closed || !w->opening() || bar == nullptr || bar->value() == 0) return;
        shareReadAtClose = bar->value() / 1000.0;
        closed = w->close();
    });
    w->openFile(large_);

    QVERIFY(closed);
    QVERIFY(shareReadAtClose < 1);
    QVERIFY(!w->opening());
    QVERIFY(!w->isVisible());
    QVERIFY(w->Image1->picture().levels == before.levels);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - small.bmp"));
    QVERIFY(progressBar(w) == nullptr);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(w.dialogs->messages.isEmpty());
    // Whatever the event loop still had for the window runs without a trace of the read.
    QCoreApplication::processEvents();
    QVERIFY(w->Image1->picture().levels == before.levels);
}

#include "open_in_background_test.moc"

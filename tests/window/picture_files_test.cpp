// Opening and writing pictures through the window: what is shown, what is written, the title, and
// what every failure leaves alone.

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "io/bmp/bmp_reader.hpp"
#include "mapping/transfer.hpp"
#include "reading.hpp"
#include "window/picture_view.hpp"
#include "window/radio_group.hpp"
#include "window_fixture.hpp"

using namespace greyloom;
using greyloom::test::gray;
using greyloom::test::Window;

namespace {

using greyloom::testing_support::Levels;
using greyloom::testing_support::rowLevels;

// Six pixels whose gray levels are the truncated means of their components.
const QRgb kSmallColors[2][3] = {{qRgb(255, 0, 0), qRgb(255, 255, 255), qRgb(1, 1, 0)},
                                 {qRgb(10, 20, 30), qRgb(0, 0, 0), qRgb(200, 100, 51)}};
const Levels kSmallLevels = {{85, 255, 0}, {20, 0, 117}};

QByteArray smallBmp() {
    return test::bmp24(3, 2, [](int x, int y) { return kSmallColors[y][x]; });
}

// A picture larger than the image area, level (x + y) mod 256 at (x, y).
QByteArray largeBmp() {
    return test::bmp24(400, 400, [](int x, int y) { return gray((x + y) & 255); });
}

QRgb mapped(const Window& w, int level) {
    return gray(w->mappedColors().table[static_cast<std::size_t>(level)].red);
}

}  // namespace

class PictureFilesTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void openShowsTheGrayPictureCentred();
    void pictureIsCutOffEvenlyAndResizingRepaintsTheBackground();
    void slidersNeverTouchThePixels();
    void openFailureKeepsPictureModeAndSliders();
    void openFailureBeforeAnyPictureKeepsWriteUnavailable();
    void cancelChangesNothing();
    void secondOpenResetsTheMode();
    void writeStoresTheLevelsWithTheShownTable();
    void writeChoosesPngByNameOrFilter();
    void suggestedNamesFollowTheFilter();
    void writeWhileComparingStoresTheMapping();
    void writeFailureLeavesFileAndTitleAlone();
    void writeIsUnavailableBeforeAnyPicture();
    void opensEveryPictureOfTheSuite();
    void memoryLimitRefusesLargerPicturesAndIsKept();

  private:
    std::unique_ptr<QTemporaryDir> dir_;  // a fresh folder for every test
    QString path(const QString& name) const { return dir_->filePath(name); }
};

void PictureFilesTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(test::writeFile(path("small.bmp"), smallBmp()));
    QVERIFY(test::writeFile(path("large.bmp"), largeBmp()));
}

void PictureFilesTest::openShowsTheGrayPictureCentred() {
    Window w;
    w.resizeCentralArea(QSize(613, 328));
    w.open(path("large.bmp"));  // covers the whole area, and must leave no trace
    w->Image1->grab();
    w.open(path("small.bmp"));

    QCOMPARE(w.dialogs->shown.size(), std::size_t{2});
    QCOMPARE(w.dialogs->shown[1].kind, FileDialog::Kind::Open);
    // Every format at once first, each on its own (BMP among them), then anything.
    const QStringList filters = w.dialogs->shown[1].filter.split(QStringLiteral(";;"));
    QVERIFY2(filters.front().startsWith(QStringLiteral("Pictures (*.bmp *.png *.jpg")),
             qPrintable(filters.front()));
    for (const char* pattern : {"*.tif", "*.gif", "*.webp", "*.pgm"})
        QVERIFY2(filters.front().contains(QLatin1String(pattern)), pattern);
    QVERIFY(filters.contains(QStringLiteral("Bitmap (*.bmp)")));
    QVERIFY(filters.contains(QStringLiteral("PNG (*.png)")));
    QCOMPARE(filters.back(), QStringLiteral("All files (*)"));
    QVERIFY(w.dialogs->messages.isEmpty());
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - small.bmp"));
    QVERIFY(w->WriteButton->isEnabled());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    const GrayPicture& picture = w->Image1->picture();
    QVERIFY(rowLevels(picture) == kSmallLevels);
    QVERIFY(picture.table == identityTable());

    // Centred in the 378 x 318 area, on button face.
    const QImage shown = w->Image1->grab().toImage();
    const QPoint origin((378 - 3) / 2, (318 - 2) / 2);
    QCOMPARE(w->Image1->pictureOrigin(), origin);
    for (std::size_t y = 0; y < 2; ++y)
        for (std::size_t x = 0; x < 3; ++x)
            QCOMPARE(shown.pixel(origin + QPoint(int(x), int(y))), gray(kSmallLevels[y][x]));
    const QRgb face = w->palette().color(QPalette::Button).rgb();
    QCOMPARE(shown.pixel(origin + QPoint(-1, 0)), face);
    QCOMPARE(shown.pixel(origin + QPoint(3, 1)), face);
    QCOMPARE(shown.pixel(origin + QPoint(0, 2)), face);
    for (int y = 0; y < shown.height(); y += 5)
        for (int x = 0; x < shown.width(); x += 5)
            if (!QRect(origin, QSize(3, 2)).contains(x, y) && shown.pixel(x, y) != face)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is not background").arg(x).arg(y)));
}

void PictureFilesTest::pictureIsCutOffEvenlyAndResizingRepaintsTheBackground() {
    Window w;
    w->fitLargeOnOpenAction->setChecked(false);  // at 100 %, larger than the area
    w.resizeCentralArea(QSize(613, 328));
    w.open(path("large.bmp"));
    const QRgb face = w->palette().color(QPalette::Button).rgb();
    // Scroll bars take this much of the bottom and right edges where the picture is larger.
    const int bar = w->Image1->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const struct {
        QSize window;   // the central area
        QPoint origin;  // of the 400 x 400 picture in the image area
    } cases[] = {
        // Larger than the area: cut evenly, both scroll bars shown.
        {{613, 328}, {(378 - bar - 400) / 2, (318 - bar - 400) / 2}},
        {{1000, 700}, {(765 - 400) / 2, (690 - 400) / 2}},       // smaller: centred on background
        {{613, 427}, {(378 - 400) / 2, (417 - bar - 400) / 2}},  // wider only: one bar
    };
    for (const auto& c : cases) {
        w.resizeCentralArea(c.window);
        QCOMPARE(w->Image1->pictureOrigin(), c.origin);
        // The picture and the background around it, but for the scroll bars.
        const QImage shown = w->Image1->grab(w->Image1->viewRect()).toImage();
        for (int y = 0; y < shown.height(); y += 7) {
            for (int x = 0; x < shown.width(); x += 7) {
                const QPoint p = QPoint(x, y) - c.origin;
                const bool inside = p.x() >= 0 && p.y() >= 0 && p.x() < 400 && p.y() < 400;
                const QRgb expected = inside ? mapped(w, (p.x() + p.y()) & 255) : face;
                if (shown.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 in a %3 x %4 window")
                                         .arg(x)
                                         .arg(y)
                                         .arg(c.window.width())
                                         .arg(c.window.height())));
            }
        }
    }
}

void PictureFilesTest::slidersNeverTouchThePixels() {
    Window w;
    w->fitLargeOnOpenAction->setChecked(false);
    w.resizeCentralArea(QSize(613, 328));
    w.open(path("large.bmp"));
    // The view shows the picture's own buffer, and keeps showing it.
    const std::uint8_t* pixels = w->Image1->picture().levels.data();
    const Levels levels = rowLevels(w->Image1->picture());

    selectMode(w, Mode::Cosine);
    for (int c = 500; c > 480; --c) {
        w->ContrastScrollBar1->setValue(c);
        const QImage shown = w->Image1->grab().toImage();  // painting must not copy either
        const QPoint o = w->Image1->pictureOrigin();       // the top-left shows pixel -o
        QCOMPARE(shown.pixel(0, 0), mapped(w, (-o.x() - o.y()) & 255));
    }
    QCOMPARE(w->Image1->picture().levels.data(), pixels);
    QVERIFY(w->Image1->shownTable() == w->mappedColors().table);
    QVERIFY(rowLevels(w->Image1->picture()) == levels);
}

void PictureFilesTest::openFailureKeepsPictureModeAndSliders() {
    QVERIFY(QDir(dir_->path()).mkdir("folder.bmp"));
    QVERIFY(test::writeFile(path("text.bmp"), "just some text, not a picture\n"));
    QVERIFY(test::writeFile(path("header-only.bmp"), smallBmp().left(30)));
    QByteArray truncated = largeBmp();
    truncated.truncate(54 + 1000);
    QVERIFY(test::writeFile(path("truncated.bmp"), truncated));
    QByteArray hugeHeader = smallBmp();
    hugeHeader[18] = '\xFF', hugeHeader[19] = '\xFF', hugeHeader[20] = '\xFF',
    hugeHeader[21] = '\x7F';
    QVERIFY(test::writeFile(path("huge.bmp"), hugeHeader));
    // A named pipe nobody writes to: opening it must not wait for a writer.
    QCOMPARE(::mkfifo(path("pipe.bmp").toLocal8Bit().constData(), 0600), 0);

    const char* failing[] = {"missing.bmp",   "folder.bmp", "text.bmp", "header-only.bmp",
                             "truncated.bmp", "huge.bmp",   "pipe.bmp"};
    for (const char* name : failing) {
        Window w;
        w.open(path("small.bmp"));
        selectMode(w, Mode::Gaussian);
        w->BrightScrollBar1->setValue(100);
        w->ContrastScrollBar1->setValue(300);
        const std::uint8_t* pixels = w->Image1->picture().levels.data();
        const Mapping before = w->mappedColors();

        w.open(path(name));

        QVERIFY2(w.dialogs->messages == QStringList{"Cannot open requested file"}, name);
        QVERIFY2(!w.dialogs->busyDuringMessage, name);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom"));
        QVERIFY2(w->Image1->picture().levels.data() == pixels, name);
        QVERIFY2(rowLevels(w->Image1->picture()) == kSmallLevels, name);
        QVERIFY2(w->Image1->shownTable() == before.table, name);
        QCOMPARE(w->op(), static_cast<std::int8_t>(Mode::Gaussian));
        QCOMPARE(w->RadioGroup1->itemIndex(), static_cast<int>(Mode::Gaussian));
        QCOMPARE(w->BrightScrollBar1->value(), 100);
        QCOMPARE(w->ContrastScrollBar1->value(), 300);
        QVERIFY2(w->mappedColors().table == before.table, name);
        QCOMPARE(w->Label4->text(), QString::fromStdString(before.secondText));
        QVERIFY(w->WriteButton->isEnabled());
    }
}

void PictureFilesTest::openFailureBeforeAnyPictureKeepsWriteUnavailable() {
    Window w;
    w.open(path("missing.bmp"));
    QCOMPARE(w.dialogs->messages, QStringList{"Cannot open requested file"});
    QVERIFY(w->Image1->picture().empty());
    QVERIFY(!w->WriteButton->isEnabled());
}

void PictureFilesTest::cancelChangesNothing() {
    Window w;
    w.open(path("small.bmp"));
    selectMode(w, Mode::Triangle);
    w->ContrastScrollBar1->setValue(9);
    const std::uint8_t* pixels = w->Image1->picture().levels.data();
    const QStringList before =
        QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    w.dialogs->answers.push_back(std::nullopt);
    w->OpenButtonClick();
    w.dialogs->answers.push_back(std::nullopt);
    w->WriteButtonClick();

    QCOMPARE(w.dialogs->shown.size(), std::size_t{3});
    QVERIFY(w.dialogs->messages.isEmpty());
    QVERIFY(!w.dialogs->busyDuringDialog);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - small.bmp"));
    QCOMPARE(w->Image1->picture().levels.data(), pixels);
    QCOMPARE(w->op(), static_cast<std::int8_t>(Mode::Triangle));
    QCOMPARE(w->ContrastScrollBar1->value(), 9);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
}

void PictureFilesTest::secondOpenResetsTheMode() {
    Window w;
    w.open(path("small.bmp"));
    selectMode(w, Mode::Cosine);
    w->BrightScrollBar1->setValue(100);
    w->ContrastScrollBar1->setValue(64);

    w.open(path("large.bmp"));

    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - large.bmp"));
    QCOMPARE(QSize(w->Image1->picture().width, w->Image1->picture().height), QSize(400, 400));
    QCOMPARE(w->op(), std::int8_t{0});
    QVERIFY(w->RadioGroup1->item(0)->isChecked());
    QCOMPARE(w->Label1->text(), QStringLiteral("Brightness"));
    QCOMPARE(w->Label2->text(), QStringLiteral("Contrast"));
    QCOMPARE(w->BrightScrollBar1->minimum(), -255);
    QCOMPARE(w->BrightScrollBar1->value(), 0);
    // Bright/Contrast leaves the contrast minimum where Cosine put it.
    QCOMPARE(w->ContrastScrollBar1->minimum(), 2);
    QCOMPARE(w->ContrastScrollBar1->maximum(), 255);
    QCOMPARE(w->ContrastScrollBar1->value(), 255);
    QVERIFY(w->mappedColors().table == identityTable());
    QVERIFY(w->Image1->shownTable() == identityTable());
    QCOMPARE(w->Label4->text(), QStringLiteral("1.000"));
}

void PictureFilesTest::writeStoresTheLevelsWithTheShownTable() {
    Window w;
    w.open(path("small.bmp"));
    selectMode(w, Mode::BinaryIn);
    const ColorTable binary = computeMapping(Mode::BinaryIn, 0, 255).table;

    w.write(path("out.bmp"));
    QCOMPARE(w.dialogs->shown.back().kind, FileDialog::Kind::Save);
    QCOMPARE(w.dialogs->shown.back().filter, QStringLiteral("Bitmaps (*.bmp);;PNG (*.png)"));
    QVERIFY(w.dialogs->messages.isEmpty());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - out.bmp"));
    const QByteArray expected = test::gray8Bmp(kSmallLevels, binary);
    QCOMPARE(expected.size(), 1078 + 2 * 4);
    QCOMPARE(test::readFile(path("out.bmp")), expected);

    // Replacing that file, and a name without extension, which takes the filter's.
    selectMode(w, Mode::ThresholdIn);
    w->ContrastScrollBar1->setValue(100);
    const ColorTable threshold = computeMapping(Mode::ThresholdIn, 0, 100).table;
    w.write(path("out.bmp"));
    w.write(path("plain"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - plain.bmp"));
    QCOMPARE(test::readFile(path("out.bmp")), test::gray8Bmp(kSmallLevels, threshold));
    QCOMPARE(test::readFile(path("plain.bmp")), test::gray8Bmp(kSmallLevels, threshold));
    QVERIFY(!QFileInfo::exists(path("plain")));
    QVERIFY(w.dialogs->messages.isEmpty());
}

// The original shown (the Original button held, or backslash) changes what the view shows, never
// what the file holds: the scripted dialog takes no focus, so nothing ends the comparison first.
void PictureFilesTest::writeWhileComparingStoresTheMapping() {
    Window w;
    w.open(path("small.bmp"));
    selectMode(w, Mode::BinaryIn);
    const ColorTable binary = computeMapping(Mode::BinaryIn, 0, 255).table;
    w->showOriginal(true);
    QVERIFY(w->showingOriginal());
    QVERIFY(w->Image1->shownTable() == identityTable());

    w.write(path("compared.bmp"));
    w.write(path("compared.png"));
    QVERIFY(w->showingOriginal());
    QVERIFY(w.dialogs->messages.isEmpty());
    QCOMPARE(test::readFile(path("compared.bmp")), test::gray8Bmp(kSmallLevels, binary));
    const QImage png = QImageReader(path("compared.png"), "png").read();
    QCOMPARE(png.format(), QImage::Format_Indexed8);
    for (int i = 0; i < 256; ++i) {
        const ColorEntry& e = binary[static_cast<std::size_t>(i)];
        QCOMPARE(png.color(i), qRgb(e.red, e.green, e.blue));
    }
}

// The typed name says the format when it ends in .bmp or .png; any other name gets the selected
// filter's extension and is written in that format; a name made longer is asked about before it
// replaces a file.
void PictureFilesTest::writeChoosesPngByNameOrFilter() {
    Window w;
    w.open(path("small.bmp"));
    selectMode(w, Mode::BinaryIn);
    const ColorTable binary = computeMapping(Mode::BinaryIn, 0, 255).table;
    const struct {
        const char* name;
        const char* filter;
        const char* written;
        bool png;
    } cases[] = {
        {"named.png", "Bitmaps (*.bmp)", "named.png", true},
        {"NAMED.PNG", "", "NAMED.PNG", true},
        {"no-extension", "PNG (*.png)", "no-extension.png", true},
        {"cam_tri", "Bitmaps (*.bmp)", "cam_tri.bmp", false},
        {"cam.tri", "PNG (*.png)", "cam.tri.png", true},
        {"picture.bmp", "Bitmaps (*.bmp)", "picture.bmp", false},
    };
    for (const auto& c : cases) {
        w.dialogs->chosenFilter = QString::fromLatin1(c.filter);
        w.write(path(c.name));
        QVERIFY2(w.dialogs->messages.isEmpty(), c.name);
        QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - ") + QString::fromLatin1(c.written));
        if (!c.png) {
            QCOMPARE(test::readFile(path(c.written)), test::gray8Bmp(kSmallLevels, binary));
            continue;
        }
        QImageReader reader(path(c.written), "png");
        const QImage image = reader.read();
        QVERIFY2(image.format() == QImage::Format_Indexed8, c.name);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const int level =
                    kSmallLevels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                QCOMPARE(int(image.scanLine(y)[x]), level);
                const ColorEntry& e = binary[static_cast<std::size_t>(level)];
                QCOMPARE(image.pixel(x, y), qRgb(e.red, e.green, e.blue));
            }
        }
    }
    // "cam_tri" again: cam_tri.bmp exists, which the dialog never saw; it is asked about, and
    // kept when the answer is no.
    QVERIFY(w.dialogs->replaceAsked.isEmpty());
    const QByteArray before = test::readFile(path("cam_tri.bmp"));
    selectMode(w, Mode::BinaryOut);
    w.dialogs->chosenFilter = QStringLiteral("Bitmaps (*.bmp)");
    w.dialogs->replaceAnswer = false;
    w.write(path("cam_tri"));
    QCOMPARE(w.dialogs->replaceAsked, QStringList{path("cam_tri.bmp")});
    QCOMPARE(test::readFile(path("cam_tri.bmp")), before);
}

void PictureFilesTest::suggestedNamesFollowTheFilter() {
    const QString png = QStringLiteral("PNG (*.png)");
    QCOMPARE(nameFollowingFilter(QStringLiteral("/a/shot.bmp"), png),
             QStringLiteral("/a/shot.png"));
    QCOMPARE(nameFollowingFilter(QStringLiteral("shot"), png), QStringLiteral("shot.png"));
    QCOMPARE(nameFollowingFilter(QStringLiteral("/a.b/shot.tar.bmp"), png),
             QStringLiteral("/a.b/shot.tar.png"));
    QCOMPARE(filterExtensions(QStringLiteral("TIFF (*.tif *.TIFF)")),
             (QStringList{QStringLiteral("tif"), QStringLiteral("tiff")}));
    FileDialog table{FileDialog::Kind::Save,
                     QStringLiteral("Lookup table (*.lut);;CSV table (*.csv)"),
                     QStringLiteral("/t/tri.CSV"),
                     {},
                     QStringLiteral("Lookup table (*.lut)")};
    QCOMPARE(savedName(table), QStringLiteral("/t/tri.CSV"));  // the name says CSV
    table.FileName = QStringLiteral("/t/tri");
    QCOMPARE(savedName(table), QStringLiteral("/t/tri.lut"));
}

void PictureFilesTest::writeFailureLeavesFileAndTitleAlone() {
    const QByteArray keep = "an existing file that must survive";
    QVERIFY(test::writeFile(path("readonly.bmp"), keep));
    QVERIFY(QFile::setPermissions(path("readonly.bmp"), QFile::ReadOwner | QFile::ReadGroup));
    QVERIFY(QDir(dir_->path()).mkdir("folder.bmp"));
    const QStringList before =
        QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    const char* failing[] = {"readonly.bmp", "folder.bmp", "no-such-folder/out.bmp"};
    for (const char* name : failing) {
        Window w;
        w.open(path("small.bmp"));
        w.write(path(name));
        QVERIFY2(w.dialogs->messages == QStringList{"Cannot write reqested file"}, name);
        QVERIFY2(!w.dialogs->busyDuringMessage, name);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - small.bmp"));
    }
    QCOMPARE(test::readFile(path("readonly.bmp")), keep);
    QCOMPARE(QFileInfo(path("readonly.bmp")).permissions() & QFile::WriteOwner,
             QFile::Permissions());
    QVERIFY(QFileInfo(path("folder.bmp")).isDir());
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
}

void PictureFilesTest::writeIsUnavailableBeforeAnyPicture() {
    Window w;
    QVERIFY(!w->WriteButton->isEnabled());
    w.dialogs->answers.push_back(path("empty.bmp"));
    QTest::mouseClick(w->WriteButton, Qt::LeftButton);
    w->WriteButtonClick();
    QVERIFY(w.dialogs->shown.empty());
    QVERIFY(w.dialogs->messages.isEmpty());
    QVERIFY(!QFileInfo::exists(path("empty.bmp")));
    QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom"));
}

void PictureFilesTest::opensEveryPictureOfTheSuite() {
    const QDir suite(QStringLiteral(GREYLOOM_BMPSUITE_DIR "/g"));
    const QStringList names = suite.entryList({"*.bmp"}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        QSKIP("BMP Suite not found in " GREYLOOM_BMPSUITE_DIR "/g; set GREYLOOM_BMPSUITE_DIR");
    Window w;
    for (const QString& name : names) {
        const QString file = suite.filePath(name);
        w.open(file);
        QVERIFY2(w.dialogs->messages.isEmpty(), qPrintable(name));
        QCOMPARE(w->windowTitle(), QStringLiteral("Greyloom - ") + name);
        const BmpInfo info = readBmpInfo(file.toStdString());
        const GrayPicture& shown = w->Image1->picture();
        QCOMPARE(QSize(shown.width, shown.height), QSize(info.width, std::abs(info.height)));
        QVERIFY(shown.table == identityTable());
    }
}

void PictureFilesTest::memoryLimitRefusesLargerPicturesAndIsKept() {
    const auto limitAnswered = [](Window& w, std::optional<QString> answer) {
        w.dialogs->textAnswers.push_back(answer);
        w->memoryLimitAction->trigger();
    };
    {
        Window w;
        QCOMPARE(TForm1::memoryLimit().bytes, defaultMemoryLimit().bytes);
        // 400 x 400 levels take 160,000 bytes.
        limitAnswered(w, QStringLiteral("100K"));
        w.open(path("large.bmp"));
        QCOMPARE(w.dialogs->messages, QStringList{"Cannot open requested file"});
        QCOMPARE(w.dialogs->reasons,
                 QStringList{"large.bmp: a picture of 400 x 400 pixels needs 156.2 KB; the limit "
                             "is 100.0 KB (File > Memory Limit)"});
        QVERIFY(w->Image1->picture().empty());
        w.open(path("small.bmp"));  // 8 bytes
        QCOMPARE(w.dialogs->messages.size(), 1);
        QVERIFY(!w->Image1->picture().empty());

        // The question starts from the limit in force; a cancel or a size it cannot read keeps
        // it; an empty answer returns to the default.
        limitAnswered(w, std::nullopt);
        limitAnswered(w, QStringLiteral("lots"));
        QCOMPARE(w.dialogs->messages.size(), 2);
        QCOMPARE(w.dialogs->messages.back(), QStringLiteral("The memory limit stays as it was"));
        QCOMPARE(TForm1::memoryLimit().bytes, std::uint64_t{100 * 1024});
        limitAnswered(w, QStringLiteral(" 160000 "));
        w.open(path("large.bmp"));
        QCOMPARE(w.dialogs->messages.size(), 2);
        QCOMPARE(w->Image1->picture().width, 400);
        // Empty while none is set: the default.
        QCOMPARE(w.dialogs->askedTexts, (QStringList{"", "100K", "100K", "100K"}));
    }
    {
        Window w(test::Preferences::Kept);  // the next run keeps the limit
        QCOMPARE(TForm1::memoryLimit().bytes, std::uint64_t{160000});
        limitAnswered(w, QString());
        QCOMPARE(TForm1::memoryLimit().bytes, defaultMemoryLimit().bytes);
        QVERIFY(!openSettings()->contains(settings_key::kMaxMemory));
        QCOMPARE(w.dialogs->askedTexts, QStringList{"160000"});
    }
}

QTEST_MAIN(PictureFilesTest)
#include "picture_files_test.moc"

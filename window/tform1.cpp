#include "window/tform1.hpp"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <exception>
#include <filesystem>
#include <utility>

#include "files/bmp_reader.hpp"
#include "files/bmp_writer.hpp"
#include "mapping/presets.hpp"
#include "window/application.hpp"
#include "window/busy_cursor.hpp"
#include "window/picture_view.hpp"
#include "window/radio_group.hpp"

namespace greyloom {

TForm1* Form1 = nullptr;

namespace {

// Client sizes of a classic sizeable Windows frame of 621 x 355 (minimum 245 x 355) outside:
// 4-pixel borders and a 19-pixel caption bar. The window manager adds its own frame here.
constexpr QSize kClientSize{613, 328};
constexpr QSize kMinimumClientSize{237, 328};
constexpr int kBorderWidth = 5;
constexpr int kPanelWidth = 225;
constexpr int kRampHeight = 256;

const QString kTitle = QStringLiteral("Greyloom");

QString titleAfter(const QString& fileName) {
    return kTitle + QStringLiteral(" - ") + QFileInfo(fileName).fileName();
}

std::filesystem::path localPath(const QString& fileName) {
    return std::filesystem::path(QFile::encodeName(fileName).toStdString());
}

QStringList modeItems() {
    QStringList items;
    for (const ModePreset& p : modePresets())
        items << QString::fromUtf8(p.item.data(), static_cast<qsizetype>(p.item.size()));
    return items;
}

// Labels size themselves to their text.
void setCaption(QLabel* label, std::string_view text) {
    label->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    label->adjustSize();
}

QLabel* makeLabel(QWidget* parent, int x, int y, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QScrollBar* makeSlider(QWidget* parent, int x, int y, int min, int max, int position) {
    auto* bar = new QScrollBar(Qt::Vertical, parent);  // minimum at the top
    bar->setGeometry(x, y, 16, kRampHeight);
    bar->setRange(min, max);
    bar->setValue(position);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setFocusPolicy(Qt::StrongFocus);
    return bar;
}

QPushButton* makeButton(QWidget* parent, int x, int y, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(x, y, 51, 25);
    return button;
}

// 8 points at 96 dots per inch, as pixels so the fixed pixel layout holds at any resolution.
QFont windowFont(QFont font) {
    font.setFamilies({QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// The ramp: 16 columns, row r holding level r, shown through the identity table at first.
GrayPicture makeRamp(int width) {
    GrayPicture ramp;
    ramp.width = width;
    ramp.height = kRampHeight;
    ramp.levels.assign(ramp.stride() * kRampHeight, 0);
    for (int r = 0; r < kRampHeight; ++r) {
        std::uint8_t* row = ramp.row(r);
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(r);
    }
    ramp.table = identityTable();
    return ramp;
}

}  // namespace

TForm1::TForm1(std::unique_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent),
      Panel1(new QWidget(this)),
      Image1(new PictureView(PictureView::Placement::Centred, this)),
      OpenButton(makeButton(Panel1, 9, 8, QStringLiteral("Open"))),
      OpenDialog1{FileDialog::Kind::Open, QStringLiteral("Bitmap (*.bmp)"), {}},
      BrightScrollBar1(makeSlider(Panel1, 120, 39, -255, kBrightMax, 0)),
      ContrastScrollBar1(makeSlider(Panel1, 173, 39, 0, 255, 255)),
      Label1(makeLabel(Panel1, 120, 20, QStringLiteral("Brightness"))),
      Label2(makeLabel(Panel1, 173, 20, QStringLiteral("Contrast"))),
      Label3(makeLabel(Panel1, 121, 300, QStringLiteral("0"))),
      Label4(makeLabel(Panel1, 173, 300, QStringLiteral("1."))),
      WriteButton(makeButton(Panel1, 60, 8, QStringLiteral("Write"))),
      GrayScale(new PictureView(PictureView::Placement::TopLeft, Panel1)),
      RadioGroup1(new RadioGroup(QStringLiteral("Ops"), modeItems(), Panel1)),
      SaveDialog1{FileDialog::Kind::Save, QStringLiteral("Bitmaps (*.bmp)"), {}},
      dialogs_(std::move(dialogs)),
      decimalSeparator_(QLocale().decimalPoint().toStdString()) {
    setWindowTitle(kTitle);
    setFont(windowFont(font()));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    GrayScale->setGeometry(147, 39, 16, kRampHeight);
    RadioGroup1->setGeometry(8, 34, 104, 261);

    // Write is unavailable until a picture is open: an empty picture is no bitmap.
    WriteButton->setEnabled(false);

    setTabOrder(OpenButton, BrightScrollBar1);
    setTabOrder(BrightScrollBar1, ContrastScrollBar1);
    setTabOrder(ContrastScrollBar1, WriteButton);
    setTabOrder(WriteButton, RadioGroup1->item(0));

    // Connected after the controls took their first values, so that setting up runs no handler.
    connect(OpenButton, &QPushButton::clicked, this, &TForm1::OpenButtonClick);
    connect(WriteButton, &QPushButton::clicked, this, &TForm1::WriteButtonClick);
    connect(BrightScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBarChange);
    connect(ContrastScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBarChange);
    connect(RadioGroup1, &RadioGroup::selectionChanged, this, &TForm1::RadioGroup1Click);

    resize(kClientSize);
    setMinimumSize(kMinimumClientSize);
    arrangeControls();
    if (const QScreen* s = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, kClientSize,
                                        s->availableGeometry()));

    // A failure here leaves the window usable without its ramp, as a failed start-up step would.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        showException(this, e);
    }
}

TForm1::~TForm1() = default;

void TForm1::arrangeControls() {
    // The panel keeps its width on the left; the picture area takes all the rest.
    const QRect inside = rect().adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth);
    Panel1->setGeometry(inside.left(), inside.top(), kPanelWidth, inside.height());
    Image1->setGeometry(inside.left() + kPanelWidth, inside.top(),
                        qMax(0, inside.width() - kPanelWidth), inside.height());
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeControls();
    FormResize();
}

void TForm1::FormCreate() {
    GrayScale->setPicture(makeRamp(BrightScrollBar1->width()));
    GrayColors = GrayScale->picture().table;
    Op = 0;
    RadioGroup1->setItemIndex(0);
    RadioGroup1Click();
}

void TForm1::FormResize() {
    // The picture view paints the button-face background around the picture on every repaint.
    Image1->update();
}

void TForm1::ScrollBarChange() {
    computeMapping(static_cast<Mode>(Op), BrightScrollBar1->value(), ContrastScrollBar1->value(),
                   decimalSeparator_, MappedColors);
    Image1->setColorTable(MappedColors.table);
    GrayScale->setColorTable(MappedColors.table);
    GrayScale->update();
    Image1->update();
    setCaption(Label3, MappedColors.brightText);
    setCaption(Label4, MappedColors.secondText);
}

void TForm1::RadioGroup1Click() {
    // Op first: every slider change below already computes the new mode. The steps run in this
    // order because each slider setter may run ScrollBarChange on its own.
    Op = static_cast<std::int8_t>(RadioGroup1->itemIndex());
    const ModePreset& preset = presetFor(static_cast<Mode>(Op));
    setCaption(Label1, preset.label1);
    setCaption(Label2, preset.label2);
    BrightScrollBar1->setMinimum(preset.brightMin);
    BrightScrollBar1->setValue(preset.brightPosition);
    if (preset.contrastMin) ContrastScrollBar1->setMinimum(*preset.contrastMin);
    ContrastScrollBar1->setMaximum(preset.contrastMax);
    ContrastScrollBar1->setValue(preset.contrastPosition);
    ScrollBarChange();
}

void TForm1::OpenButtonClick() {
    if (!dialogs_->execute(this, OpenDialog1)) return;
    bool opened = false;
    {
        const BusyCursor busy;
        try {
            // The reader gives a whole gray picture or throws: nothing shown changes on failure.
            GrayPicture picture = readBmpAsGray(localPath(OpenDialog1.FileName));
            picture.table = GrayColors;
            Image1->setPicture(std::move(picture));
            FormResize();
            setWindowTitle(titleAfter(OpenDialog1.FileName));
            WriteButton->setEnabled(true);
            Op = 0;
            RadioGroup1->setItemIndex(0);
            RadioGroup1Click();
            opened = true;
        } catch (...) {
            // Every failure gets the one message below.
        }
    }
    if (!opened) {
        dialogs_->showMessage(this, QStringLiteral("Cannot open requested file"));
        setWindowTitle(kTitle);
    }
}

void TForm1::WriteButtonClick() {
    if (Image1->picture().empty()) return;
    if (!dialogs_->execute(this, SaveDialog1)) return;
    bool written = false;
    {
        const BusyCursor busy;
        try {
            // Replaces the file only once the new one is complete.
            writeGrayBmp(localPath(SaveDialog1.FileName), Image1->picture());
            setWindowTitle(titleAfter(SaveDialog1.FileName));
            written = true;
        } catch (...) {
            // Every failure gets the one message below.
        }
    }
    if (!written) dialogs_->showMessage(this, QStringLiteral("Cannot write reqested file"));
}

}  // namespace greyloom

#pragma once
// The one window: a panel of controls on the left (file commands, modes, the two sliders with the
// gray ramp between them and their readouts) and the picture on the rest.

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "mapping/color_table.hpp"
#include "mapping/transfer.hpp"
#include "window/dialogs.hpp"

class QLabel;
class QPushButton;
class QScrollBar;

namespace greyloom {

class PictureView;
class RadioGroup;

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(std::unique_ptr<Dialogs> dialogs = std::make_unique<QtDialogs>(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, owned by the window through Qt's parent-child tree.
    QWidget* const Panel1;
    PictureView* const Image1;
    QPushButton* const OpenButton;
    FileDialog OpenDialog1;
    QScrollBar* const BrightScrollBar1;
    QScrollBar* const ContrastScrollBar1;
    QLabel* const Label1;
    QLabel* const Label2;
    QLabel* const Label3;
    QLabel* const Label4;
    QPushButton* const WriteButton;
    PictureView* const GrayScale;
    RadioGroup* const RadioGroup1;
    FileDialog SaveDialog1;

    // The handlers. Each runs on its control's signal and may be called directly.
    void FormCreate();
    void FormResize();
    void ScrollBarChange();
    void RadioGroup1Click();
    void OpenButtonClick();
    void WriteButtonClick();

    const ColorTable& grayColors() const { return GrayColors; }
    const Mapping& mappedColors() const { return MappedColors; }
    std::int8_t op() const { return Op; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void arrangeControls();

    std::unique_ptr<Dialogs> dialogs_;
    std::string decimalSeparator_;  // the user's, fixed for the window's lifetime

    ColorTable GrayColors{};  // the identity table, read back from the ramp
    Mapping MappedColors{};   // the current table and the texts of Label3 and Label4
    std::int8_t Op = 0;       // the selected mode, always RadioGroup1's item index
};

// The program's one window while it runs.
extern TForm1* Form1;

}  // namespace greyloom

#pragma once
// The one window: a panel of controls on the left (file commands, modes, the two sliders with the
// gray ramp between them and their readouts) and the picture on the rest, under a menu bar and
// above a status bar.

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

#include "files/memory_limit.hpp"
#include "mapping/color_table.hpp"
#include "mapping/transfer.hpp"
#include "window/dialogs.hpp"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;

namespace greyloom {

class PictureView;
class RadioGroup;
class RecentFiles;

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    explicit TForm1(std::unique_ptr<Dialogs> dialogs = std::make_unique<QtDialogs>(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, owned by the window through Qt's parent-child tree. Panel1 and Image1 lie in
    // the central area (centralWidget()), whose default size is 613 x 328.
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

    // The menus and their commands. Write and the zoom commands are available only while a
    // picture is open.
    QMenu* const fileMenu;
    QMenu* const recentMenu;
    QMenu* const viewMenu;
    QMenu* const helpMenu;
    QAction* const openAction;
    QAction* const writeAction;
    QAction* const quitAction;
    QAction* const zoomInAction;
    QAction* const zoomOutAction;
    QAction* const fitToWindowAction;
    QAction* const actualSizeAction;
    QAction* const fitLargeOnOpenAction;  // checkable, kept across runs
    QAction* const aboutAction;
    QAction* const memoryLimitAction;  // File > Memory Limit: the largest picture to open
    RecentFiles* const recentFiles;

    // The status bar's two permanent fields: the picture's size and zoom, and the pixel under
    // the pointer.
    QLabel* const pictureStatusLabel;
    QLabel* const pointerStatusLabel;

    // The "Image" menu, made on first use and placed before "Help", so that it only appears once
    // it has something in it.
    QMenu* imageMenu();

    // The handlers. Each runs on its control's signal and may be called directly.
    void FormCreate();
    void FormResize();
    void ScrollBarChange();
    void RadioGroup1Click();
    void OpenButtonClick();
    void WriteButtonClick();

    // Opens `fileName` as OpenButtonClick does once its dialog has been answered: the one path
    // for the dialog, the recent files, a dropped file and the command line.
    void openFile(const QString& fileName);

    // The limit on an opened picture's gray levels: the setting, or half the machine's memory.
    static MemoryLimit memoryLimit();
    // Asks for a new limit (File > Memory Limit); an empty answer returns to the default.
    void chooseMemoryLimit();

    const ColorTable& grayColors() const { return GrayColors; }
    const Mapping& mappedColors() const { return MappedColors; }
    std::int8_t op() const { return Op; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void arrangeControls();
    void createMenus();
    void showAbout();
    // Makes the commands that need a picture available or not.
    void updateCommands();

    std::unique_ptr<Dialogs> dialogs_;
    std::string decimalSeparator_;  // the user's, fixed for the window's lifetime
    QMenu* imageMenu_ = nullptr;

    ColorTable GrayColors{};  // the identity table, read back from the ramp
    Mapping MappedColors{};   // the current table and the texts of Label3 and Label4
    std::int8_t Op = 0;       // the selected mode, always RadioGroup1's item index
};

// The program's one window while it runs.
extern TForm1* Form1;

}  // namespace greyloom

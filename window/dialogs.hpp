#pragma once
// Everything the window asks the user in a dialog of its own. The program answers through
// QFileDialog and QMessageBox; the behaviour tests answer through their own implementation.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace greyloom {

// A file dialog's fixed settings, where it starts, and the path chosen the last time it was shown.
struct FileDialog {
    enum class Kind { Open, Save };
    Kind kind;
    QString filter;    // Qt name filters, ";;" between them: "Bitmaps (*.bmp);;PNG (*.png)"
    QString FileName;  // full path of the last accepted choice
    QString folder;    // where the dialog starts when FileName is empty; empty: Qt's choice
    QString selectedFilter = {};  // the filter chosen at the last acceptance
};

// The extensions a filter names, lower case: {"bmp"} of "Bitmaps (*.bmp)", {"tif", "tiff"} of
// "TIFF (*.tif *.tiff)".
QStringList filterExtensions(const QString& filter);

// The name a save dialog's answer is written under: the chosen name when it ends in an extension
// one of the dialog's filters names (any case), which then says the format; otherwise the name
// with the selected filter's extension (the first filter's when none is reported) added:
// "cam_tri" under "PNG (*.png)" is written as "cam_tri.png".
QString savedName(const FileDialog& dialog);

// `name` with its extension replaced by `filter`'s, so the name a save dialog suggests follows the
// filter chosen in it: "shot.bmp" under "PNG (*.png)" is "shot.png". A name without a dot gets
// the extension added.
QString nameFollowingFilter(const QString& name, const QString& filter);

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Shows `dialog` and waits; on acceptance sets dialog.FileName and dialog.selectedFilter and
    // returns true, on cancel returns false and leaves the dialog as it was. A save dialog asks
    // before it accepts an existing file; a name typed without a dot gets the selected filter's
    // extension there, so that it asks about the name that will be written.
    virtual bool execute(QWidget* parent, FileDialog& dialog) = 0;
    // Whether `fileName`, which exists, may be replaced: for a name savedName() has made longer
    // than the one the dialog asked about.
    virtual bool confirmReplace(QWidget* parent, const QString& fileName) = 0;
    // Asks "Write changes to NAME?" before changes that were never written go (a quit, a close,
    // another picture): Write them first, Discard them, or Cancel what was asked for.
    enum class Unwritten { Write, Discard, Cancel };
    virtual Unwritten askWriteChanges(QWidget* parent, const QString& name) = 0;
    // A plain message box with one button: `text` as given, with `reason` (why it happened, may
    // be empty) below it in smaller type.
    virtual void showMessage(QWidget* parent, const QString& text, const QString& reason) = 0;
    // What the program is: a box titled `title` showing `text` (rich text).
    virtual void showAbout(QWidget* parent, const QString& title, const QString& text) = 0;
    // Asks for one line of text under `label`, starting from `text`; nothing when cancelled.
    virtual std::optional<QString> askText(QWidget* parent, const QString& title,
                                           const QString& label, const QString& text) = 0;
};

class QtDialogs final : public Dialogs {
  public:
    bool execute(QWidget* parent, FileDialog& dialog) override;
    bool confirmReplace(QWidget* parent, const QString& fileName) override;
    Unwritten askWriteChanges(QWidget* parent, const QString& name) override;
    void showMessage(QWidget* parent, const QString& text, const QString& reason) override;
    void showAbout(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label,
                                   const QString& text) override;
};

}  // namespace greyloom

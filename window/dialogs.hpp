#pragma once
// Everything the window asks the user in a dialog of its own. The program answers through
// QFileDialog and QMessageBox; the behaviour tests answer through their own implementation.

#include <QString>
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

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Shows `dialog` and waits; on acceptance sets dialog.FileName and dialog.selectedFilter and
    // returns true, on cancel
    // returns false and leaves the dialog as it was. A save dialog asks before it accepts an
    // existing file and never adds an extension to the name typed.
    virtual bool execute(QWidget* parent, FileDialog& dialog) = 0;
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
    void showMessage(QWidget* parent, const QString& text, const QString& reason) override;
    void showAbout(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label,
                                   const QString& text) override;
};

}  // namespace greyloom

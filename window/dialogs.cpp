/*
 * Puts the window's questions to the user through Qt's modal boxes and works out the file name a
 * save goes to. A FileDialog record goes into execute() and brings the accepted path and filter
 * back out; a cancel leaves it untouched. The name helpers share one parser of Qt filter strings,
 * and the first extension it finds in a filter is the one added to a name. After an accepted save,
 * savedName() turns the record into the name to write, and confirmReplace() serves the case where
 * that name is not the one the box asked about.
 */
#include "window/dialogs.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace greyloom {

// Splits the text between the first "(" and the last ")" at spaces. In "Bitmaps (*.bmp)" these
// stand at 8 and 14, which leaves "*.bmp" and gives "bmp". A filter such as "All files (*)" yields
// nothing, and the functions below then leave the name as it is.
QStringList filterExtensions(const QString& filter) {
    QStringList extensions;
    const qsizetype open = filter.indexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    // A missing ")" gives -1, so the second test catches that too.
    if (open < 0 || close <= open) return extensions;
    for (const QString& pattern :
         filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (pattern.startsWith(QStringLiteral("*.")) && pattern.size() > 2)
            extensions << pattern.mid(2).toLower();
    }
    return extensions;
}

QString savedName(const FileDialog& dialog) {
    const QStringList filters = dialog.filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    QStringList known;
    for (const QString& f : filters) known << filterExtensions(f);
    const QString suffix = QFileInfo(dialog.FileName).suffix().toLower();
    // The suffix is compared with the extensions of all filters, not just the selected one: with
    // Bitmaps and PNG on offer, "cam.bmp" stays as typed even under PNG. An unknown suffix counts
    // as part of the name, so "scan.v2" under PNG becomes "scan.v2.png".
    if (!suffix.isEmpty() && known.contains(suffix)) return dialog.FileName;
    const QString selected = dialog.selectedFilter.isEmpty() && !filters.isEmpty()
                                 ? filters.front()
                                 : dialog.selectedFilter;
    const QStringList extensions = filterExtensions(selected);
    if (extensions.isEmpty()) return dialog.FileName;
    return dialog.FileName + QLatin1Char('.') + extensions.front();
}

QString nameFollowingFilter(const QString& name, const QString& filter) {
    const QStringList extensions = filterExtensions(filter);
    if (name.isEmpty() || extensions.isEmpty()) return name;
    const QFileInfo info(name);
    // Only the last extension is replaced: "a.tar.gz" under PNG becomes "a.tar.png".
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    const QString renamed = base + QLatin1Char('.') + extensions.front();
    // path() returns "." for a bare "shot.bmp" as well as for "./shot.bmp"; the second test tells
    // them apart, so a bare name does not gain a "./".
    return info.path() == QStringLiteral(".") && !name.startsWith(QStringLiteral("./"))
               ? renamed
               : info.path() + QLatin1Char('/') + renamed;
}

bool QtDialogs::execute(QWidget* parent, FileDialog& dialog) {
    QFileDialog box(parent);
    box.setNameFilter(dialog.filter);
    if (!dialog.selectedFilter.isEmpty()) box.selectNameFilter(dialog.selectedFilter);
    if (dialog.kind == FileDialog::Kind::Open) {
        box.setWindowTitle(QStringLiteral("Open"));
        box.setAcceptMode(QFileDialog::AcceptOpen);
        box.setFileMode(QFileDialog::ExistingFile);
    } else {
        // Qt asks before replacing an existing file unless told otherwise; an empty default
        // suffix keeps a name typed without extension as it is.
        box.setWindowTitle(QStringLiteral("Save As"));
        box.setAcceptMode(QFileDialog::AcceptSave);
        box.setFileMode(QFileDialog::AnyFile);
        // A name typed without extension takes the selected filter's, and the suggested name
        // follows the filter chosen.
        const auto suffixOf = [](const QString& filter) {
            const QStringList extensions = filterExtensions(filter);
            return extensions.isEmpty() ? QString() : extensions.front();
        };
        // Set here for the filter the box starts with; the connection below only follows later
        // choices.
        box.setDefaultSuffix(suffixOf(dialog.selectedFilter.isEmpty()
                                          ? dialog.filter.section(QStringLiteral(";;"), 0, 0)
                                          : dialog.selectedFilter));
        QObject::connect(
            &box, &QFileDialog::filterSelected, &box, [&box, suffixOf](const QString& filter) {
                box.setDefaultSuffix(suffixOf(filter));
                const QStringList files = box.selectedFiles();
                // With no name entered, selectedFiles() holds the current folder, which must not
                // be renamed as if it were a file.
                if (files.size() == 1 && !QFileInfo(files.front()).isDir())
                    box.selectFile(
                        QFileInfo(nameFollowingFilter(files.front(), filter)).fileName());
            });
    }
    // The last accepted path wins over the folder, since selecting a full path also brings up the
    // folder it lies in.
    if (!dialog.FileName.isEmpty())
        box.selectFile(dialog.FileName);
    else if (!dialog.folder.isEmpty())
        box.setDirectory(dialog.folder);
    if (box.exec() != QDialog::Accepted) return false;
    const QStringList chosen = box.selectedFiles();
    if (chosen.isEmpty()) return false;
    // The record is written only from here on, after every way out that returns false.
    dialog.FileName = chosen.front();
    dialog.selectedFilter = box.selectedNameFilter();
    return true;
}

bool QtDialogs::confirmReplace(QWidget* parent, const QString& fileName) {
    // No is the default button, so a stray Enter keeps the existing file, and anything but Yes
    // counts as a refusal.
    return QMessageBox::question(parent, QStringLiteral("Save As"),
                                 QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(fileName).fileName()),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

Dialogs::Unwritten QtDialogs::askWriteChanges(QWidget* parent, const QString& name) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Greyloom"),
                    QStringLiteral("Write changes to %1?").arg(name), QMessageBox::NoButton,
                    parent);
    box.setInformativeText(QStringLiteral("The mapping has changed since it was last written."));
    QPushButton* write = box.addButton(QStringLiteral("&Write"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(write);
    box.exec();
    // Buttons with texts of their own have no standard code for exec() to return, so the clicked
    // one is found by its pointer. Escape or closing the box matches neither and ends as Cancel.
    if (box.clickedButton() == write) return Unwritten::Write;
    if (box.clickedButton() == discard) return Unwritten::Discard;
    return Unwritten::Cancel;
}

void QtDialogs::showMessage(QWidget* parent, const QString& text, const QString& reason) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Greyloom"), text, QMessageBox::Ok, parent);
    box.setInformativeText(reason);
    box.exec();
}

void QtDialogs::showAbout(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::about(parent, title, text);
}

std::optional<QString> QtDialogs::askText(QWidget* parent, const QString& title,
                                          const QString& label, const QString& text) {
    bool accepted = false;
    const QString answer =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &accepted);
    // The flag is what separates a cancel from an empty line that was accepted, which is returned
    // as an empty string.
    if (!accepted) return std::nullopt;
    return answer;
}

}  // namespace greyloom

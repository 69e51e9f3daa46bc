#include "window/dialogs.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

namespace greyloom {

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
        box.setDefaultSuffix(QString());
    }
    if (!dialog.FileName.isEmpty())
        box.selectFile(dialog.FileName);
    else if (!dialog.folder.isEmpty())
        box.setDirectory(dialog.folder);
    if (box.exec() != QDialog::Accepted) return false;
    const QStringList chosen = box.selectedFiles();
    if (chosen.isEmpty()) return false;
    dialog.FileName = chosen.front();
    dialog.selectedFilter = box.selectedNameFilter();
    return true;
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
    if (!accepted) return std::nullopt;
    return answer;
}

}  // namespace greyloom

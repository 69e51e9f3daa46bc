#include "window/recent_files.hpp"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include "window/settings.hpp"

namespace greyloom {

namespace {

// The same file reached by two spellings of its path is one entry.
QString normalPath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A menu entry's text: the key number, the name, and the folder it lies in. An ampersand in a
// name would otherwise be taken for a mnemonic.
QString entryText(int index, const QString& path) {
    const QFileInfo info(path);
    QString name = info.fileName();
    QString folder = QDir::toNativeSeparators(info.path());
    name.replace(QLatin1Char('&'), QStringLiteral("&&"));
    folder.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("&%1  %2  (%3)").arg(index + 1).arg(name, folder);
}

}  // namespace

RecentFiles::RecentFiles(QMenu* menu, QObject* parent, const char* key, int maximum)
    : QObject(parent),
      menu_(menu),
      key_(key != nullptr ? key : settings_key::kRecentFiles),
      maximum_(maximum) {
    // Whatever the settings hold, the list stays a short list of distinct paths.
    for (const QString& path : openSettings()->value(key_).toStringList()) {
        const QString normal = normalPath(path);
        if (!path.isEmpty() && !files_.contains(normal) && files_.size() < maximum_)
            files_ << normal;
    }
    rebuildMenu();
}

void RecentFiles::add(const QString& path) {
    const QString normal = normalPath(path);
    files_.removeAll(normal);
    files_.prepend(normal);
    while (files_.size() > maximum_) files_.removeLast();
    store();
    rebuildMenu();
}

void RecentFiles::clear() {
    files_.clear();
    store();
    rebuildMenu();
}

void RecentFiles::store() { openSettings()->setValue(key_, files_); }

void RecentFiles::rebuildMenu() {
    // Later, not now: the entry that was chosen may be the one whose signal is running.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    for (int i = 0; i < files_.size(); ++i) {
        const QString path = files_[i];
        QAction* entry = menu_->addAction(entryText(i, path));
        entry->setStatusTip(QDir::toNativeSeparators(path));
        connect(entry, &QAction::triggered, this, [this, path] { emit chosen(path); });
    }
    if (!files_.isEmpty()) {
        menu_->addSeparator();
        connect(menu_->addAction(tr("&Clear Menu")), &QAction::triggered, this,
                &RecentFiles::clear);
    }
    menu_->setEnabled(!files_.isEmpty());
}

}  // namespace greyloom

#pragma once
// The files opened last, newest first, as a menu of their own; the list is kept in the settings
// at every change, so it survives a crash too.

#include <QObject>
#include <QStringList>

class QMenu;

namespace greyloom {

class RecentFiles : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaximum = 8;

    // Fills `menu` (owned by the caller) from the settings' `key`, at most `maximum` files.
    explicit RecentFiles(QMenu* menu, QObject* parent = nullptr, const char* key = nullptr,
                         int maximum = kMaximum);

    // Puts `path` at the top, once, dropping the oldest beyond the maximum.
    void add(const QString& path);
    void clear();
    const QStringList& files() const { return files_; }

  signals:
    // The user chose `path` from the menu.
    void chosen(const QString& path);

  private:
    void store();
    void rebuildMenu();

    QMenu* menu_;
    const char* key_;
    int maximum_;
    QStringList files_;
};

}  // namespace greyloom

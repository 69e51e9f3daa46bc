#pragma once
// The program's settings, kept across runs in the user's configuration. Every key lives here, so
// two parts of the window never pick the same one by accident.

#include <QSettings>
#include <QString>
#include <memory>

namespace greyloom {

// The settings as they stand; changes are written when the returned object goes, at the latest.
std::unique_ptr<QSettings> openSettings();

// Keeps the settings in `path` (an INI file) from now on instead of the user's configuration, so
// tests never read or change a real user's settings. An empty path returns to the user's.
void useSettingsFile(const QString& path);

namespace settings_key {
inline constexpr char kRecentFiles[] = "files/recent";             // QStringList, newest first
inline constexpr char kRecentSettings[] = "files/recentSettings";  // QStringList, newest first
inline constexpr char kSettingsFolder[] = "files/settingsFolder";  // QString
inline constexpr char kOpenFolder[] = "files/openFolder";          // QString
inline constexpr char kSaveFolder[] = "files/saveFolder";          // QString
inline constexpr char kWindowGeometry[] = "window/geometry";       // QByteArray (saveGeometry)
inline constexpr char kFitLargeOnOpen[] = "view/fitLargeOnOpen";   // bool, true when absent
inline constexpr char kKeepMapping[] = "view/keepMapping";         // bool, false when absent
inline constexpr char kWindowState[] = "window/state";  // QByteArray (saveState): the docks
inline constexpr char kHistogramLogScale[] = "histogram/logScale";  // bool, false when absent
// qulonglong: the most a picture's gray levels may take, in bytes; absent: half the memory
inline constexpr char kMaxMemory[] = "files/maxMemory";
}  // namespace settings_key

}  // namespace greyloom

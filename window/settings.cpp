#include "window/settings.hpp"

namespace greyloom {

namespace {

QString& settingsFile() {
    static QString path;
    return path;
}

}  // namespace

std::unique_ptr<QSettings> openSettings() {
    if (!settingsFile().isEmpty())
        return std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Greyloom"), QStringLiteral("Greyloom"));
}

void useSettingsFile(const QString& path) { settingsFile() = path; }

}  // namespace greyloom

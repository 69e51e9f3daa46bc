#pragma once
// What the window tests share: dialogs answered from a script, a window using them with settings
// of its own, and BMP files assembled byte by byte.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mapping/color_table.hpp"
#include "window/dialogs.hpp"
#include "window/settings.hpp"
#include "window/tform1.hpp"

namespace greyloom::test {

// Answers each file dialog with the next scripted path (nullopt: the user cancels) and records
// every dialog and message the window showed.
class ScriptedDialogs final : public Dialogs {
  public:
    std::deque<std::optional<QString>> answers;
    std::deque<QString> filterAnswers;  // the filter each accepted dialog reports, in turn
    std::vector<FileDialog> shown;      // each dialog as it was when shown
    QStringList messages;
    QStringList reasons;             // the informative text of each message
    QStringList abouts;              // the text of each about box
    bool busyDuringMessage = false;  // the wait cursor was on while a message was shown
    bool busyDuringDialog = false;

    bool execute(QWidget*, FileDialog& dialog) override {
        shown.push_back(dialog);
        busyDuringDialog = busyDuringDialog || QGuiApplication::overrideCursor() != nullptr;
        if (answers.empty()) return false;
        const std::optional<QString> answer = answers.front();
        answers.pop_front();
        if (!answer) return false;
        dialog.FileName = *answer;
        if (!filterAnswers.empty()) {
            dialog.selectedFilter = filterAnswers.front();
            filterAnswers.pop_front();
        }
        return true;
    }
    void showMessage(QWidget*, const QString& text, const QString& reason) override {
        messages << text;
        reasons << reason;
        busyDuringMessage = busyDuringMessage || QGuiApplication::overrideCursor() != nullptr;
    }
    void showAbout(QWidget*, const QString&, const QString& text) override { abouts << text; }
};

// The settings file of this test program, in a folder of its own that goes when the program
// ends; never the user's settings.
inline QString settingsFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("greyloom.ini"));
        useSettingsFile(file);
        return file;
    }();
    return path;
}

// Forgets every setting, as on a first run.
inline void clearSettings() {
    settingsFile();
    openSettings()->clear();
}

// Whether a window starts from a first run's settings or from those the last window left.
enum class Settings { Fresh, Kept };

// A shown window whose dialogs the test answers.
struct Window {
    ScriptedDialogs* dialogs;
    std::unique_ptr<TForm1> form;

    explicit Window(Settings settings = Settings::Fresh) {
        if (settings == Settings::Fresh)
            clearSettings();
        else
            settingsFile();
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        form = std::make_unique<TForm1>(std::move(scripted));
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
    }
    TForm1* operator->() const { return form.get(); }

    // Resizes the window so that its central area (the panel and the picture) gets `size`.
    void resizeCentralArea(const QSize& size) const {
        form->resize(size + form->size() - form->centralWidget()->size());
    }

    void open(const QString& path) {
        dialogs->answers.push_back(path);
        form->OpenButtonClick();
    }
    void write(const QString& path) {
        dialogs->answers.push_back(path);
        form->WriteButtonClick();
    }
};

inline void putLe(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// A 24-bit bottom-up BMP; color(x, y) gives the pixel, y = 0 being the top row.
inline QByteArray bmp24(int width, int height, const std::function<QRgb(int, int)>& color) {
    const int stride = (width * 3 + 3) & ~3;
    const auto dataSize = static_cast<std::uint32_t>(stride * height);
    QByteArray out;
    out.append("BM");
    putLe(out, 54 + dataSize, 4);
    putLe(out, 0, 4);
    putLe(out, 54, 4);
    putLe(out, 40, 4);
    putLe(out, static_cast<std::uint32_t>(width), 4);
    putLe(out, static_cast<std::uint32_t>(height), 4);
    putLe(out, 1, 2);
    putLe(out, 24, 2);
    putLe(out, 0, 4);
    putLe(out, dataSize, 4);
    putLe(out, 0, 16);  // resolutions, colors used, important colors
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const QRgb c = color(x, y);
            out.append(static_cast<char>(qBlue(c)));
            out.append(static_cast<char>(qGreen(c)));
            out.append(static_cast<char>(qRed(c)));
        }
        out.append(QByteArray(stride - width * 3, '\0'));
    }
    return out;
}

// The 8-bit file the window writes: 1078 bytes of headers and table, then the levels bottom row
// first, each row padded with zeros to a multiple of 4. levels[y][x], y = 0 being the top row.
inline QByteArray gray8Bmp(const std::vector<std::vector<std::uint8_t>>& levels,
                           const ColorTable& table) {
    const int height = static_cast<int>(levels.size());
    const int width = height == 0 ? 0 : static_cast<int>(levels[0].size());
    const int stride = (width + 3) & ~3;
    const auto dataSize = static_cast<std::uint32_t>(stride * height);
    QByteArray out;
    out.append("BM");
    putLe(out, 1078 + dataSize, 4);
    putLe(out, 0, 4);
    putLe(out, 1078, 4);
    putLe(out, 40, 4);
    putLe(out, static_cast<std::uint32_t>(width), 4);
    putLe(out, static_cast<std::uint32_t>(height), 4);
    putLe(out, 1, 2);
    putLe(out, 8, 2);
    putLe(out, 0, 4);
    putLe(out, dataSize, 4);
    putLe(out, 0, 8);
    putLe(out, 256, 4);
    putLe(out, 0, 4);
    for (const ColorEntry& e : table) {
        out.append(static_cast<char>(e.blue));
        out.append(static_cast<char>(e.green));
        out.append(static_cast<char>(e.red));
        out.append(static_cast<char>(e.reserved));
    }
    for (int y = height - 1; y >= 0; --y) {
        for (std::uint8_t v : levels[static_cast<std::size_t>(y)]) out.append(static_cast<char>(v));
        out.append(QByteArray(stride - width, '\0'));
    }
    return out;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QRgb gray(int level) { return qRgb(level, level, level); }

}  // namespace greyloom::test

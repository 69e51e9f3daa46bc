#pragma once
// What the window tests share: dialogs answered from a script, a window using them with settings
// of its own, the choice of a mode, and BMP files assembled byte by byte.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRadioButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bmp_builder.hpp"
#include "mapping/transfer.hpp"
#include "picture/color_table.hpp"
#include "window/dialogs.hpp"
#include "window/radio_group.hpp"
#include "window/settings.hpp"
#include "window/tform1.hpp"

namespace greyloom::test {

// Answers each file dialog with the next scripted path (nullopt: the user cancels) and records
// every dialog and message the window showed.
class ScriptedDialogs final : public Dialogs {
  public:
    std::deque<std::optional<QString>> answers;
    std::vector<FileDialog> shown;  // each dialog as it was when shown
    QString chosenFilter;           // the filter an accepted dialog reports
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
        dialog.selectedFilter = chosenFilter;
        return true;
    }
    QStringList writeChangesAsked;  // each name askWriteChanges was asked about
    // The answers to askWriteChanges in turn; Discard once they run out.
    std::deque<Unwritten> writeChangesAnswers;
    Unwritten askWriteChanges(QWidget*, const QString& name) override {
        writeChangesAsked << name;
        if (writeChangesAnswers.empty()) return Unwritten::Discard;
        const Unwritten answer = writeChangesAnswers.front();
        writeChangesAnswers.pop_front();
        return answer;
    }
    QStringList replaceAsked;  // each name confirmReplace was asked about
    bool replaceAnswer = true;
    bool confirmReplace(QWidget*, const QString& fileName) override {
        replaceAsked << fileName;
        return replaceAnswer;
    }
    void showMessage(QWidget*, const QString& text, const QString& reason) override {
        messages << text;
        reasons << reason;
        busyDuringMessage = busyDuringMessage || QGuiApplication::overrideCursor() != nullptr;
    }
    void showAbout(QWidget*, const QString&, const QString& text) override { abouts << text; }

    std::deque<std::optional<QString>> textAnswers;  // for askText; nullopt: cancelled
    QStringList askedTexts;                          // the starting text of each question
    std::optional<QString> askText(QWidget*, const QString&, const QString&,
                                   const QString& text) override {
        askedTexts << text;
        if (textAnswers.empty()) return std::nullopt;
        const std::optional<QString> answer = textAnswers.front();
        textAnswers.pop_front();
        return answer;
    }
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
enum class Preferences { Fresh, Kept };

// A shown window whose dialogs the test answers.
struct Window {
    ScriptedDialogs* dialogs;
    std::unique_ptr<TForm1> form;

    explicit Window(Preferences preferences = Preferences::Fresh) {
        if (preferences == Preferences::Fresh)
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

// A user's click on a radio item, on its indicator.
inline void clickItem(QRadioButton* item) {
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(6, item->height() / 2));
}

// Chooses a mode as the user does: a click on its item.
// Makes the window the active one, as keyboard shortcuts need.
inline void activate(Window& w) {
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
}

inline void selectMode(Window& w, Mode mode) {
    clickItem(w->RadioGroup1->item(static_cast<int>(mode)));
}

inline QByteArray toQByteArray(const testing_support::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// A 24-bit bottom-up BMP; color(x, y) gives the pixel, y = 0 being the top row.
inline QByteArray bmp24(int width, int height, const std::function<QRgb(int, int)>& color) {
    return toQByteArray(
        testing_support::rgb24Bmp(width, height, [&](std::int32_t x, std::int32_t y) {
            const QRgb c = color(x, y);
            return testing_support::Rgb{static_cast<std::uint8_t>(qRed(c)),
                                        static_cast<std::uint8_t>(qGreen(c)),
                                        static_cast<std::uint8_t>(qBlue(c))};
        }).build());
}

// The 8-bit file the window writes. levels[y][x], y = 0 being the top row.
inline QByteArray gray8Bmp(const std::vector<std::vector<std::uint8_t>>& levels,
                           const ColorTable& table) {
    return toQByteArray(testing_support::gray8Bmp(levels, table).build());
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

#pragma once
// Reads a picture on a worker thread while the window's event loop goes on, so that the window
// keeps repainting and resizing however long the read takes. A progress bar in the status bar
// shows the share read once the read has taken `progressDelay`; Escape, or closing the window,
// cancels it.

#include <QMainWindow>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "io/bmp/bmp_reader.hpp"
#include "picture/source_picture.hpp"

namespace greyloom {

struct PictureLoad {
    std::optional<SourcePicture> picture;  // set on success
    std::exception_ptr failure;            // set when the reader threw
    bool cancelled = false;                // the user cancelled: neither of the above
};

// Runs `read` on a worker thread with options that report its progress and cancel it; returns
// once it has ended. A read that takes longer than `progressDelay` shows "Reading NAME… (Esc
// cancels)" and its percentage in the status bar. The caller keeps whatever must not run meanwhile
// disabled.
using PictureReader = std::function<SourcePicture(const ReadOptions&)>;
// Where `previewOver` is given (the hidden picture view), what has been decoded so far shows in
// its place once the progress shows, scaled to fit, instead of a bare area.
PictureLoad loadPicture(QMainWindow& window, const QString& name, const PictureReader& read,
                        std::chrono::milliseconds progressDelay, QWidget* previewOver = nullptr);

}  // namespace greyloom

#include "window/picture_loading.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace greyloom {
namespace {

// How often the progress bar follows the read: about every frame.
constexpr int kPollMs = 16;

// Escape anywhere in the program, and closing the window, cancel the read.
class CancelOnEscape : public QObject {
  public:
    CancelOnEscape(QMainWindow& window, std::atomic<bool>& cancel)
        : window_(window), cancel_(cancel) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~CancelOnEscape() override { QCoreApplication::instance()->removeEventFilter(this); }
    CancelOnEscape(const CancelOnEscape&) = delete;
    CancelOnEscape& operator=(const CancelOnEscape&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancel_.store(true);
            return true;
        }
        if (event->type() == QEvent::Close && watched == &window_) cancel_.store(true);
        return false;
    }

  private:
    QMainWindow& window_;
    std::atomic<bool>& cancel_;
};

// The preview's levels as a gray image: 8-bit levels as they are, 16-bit ones stretched from 0
// to the highest decoded so far.
QImage previewImage(ReadPreview& preview) {
    const std::lock_guard hold(preview.lock);
    QImage image(preview.width, preview.height, QImage::Format_Grayscale8);
    std::uint16_t top = 255;
    if (preview.deep) {
        top = 1;
        for (const std::uint16_t v : preview.levels) top = std::max(top, v);
    }
    for (int y = 0; y < preview.height; ++y) {
        uchar* out = image.scanLine(y);
        const std::uint16_t* in =
            preview.levels.data() +
            static_cast<std::size_t>(y) * static_cast<std::size_t>(preview.width);
        for (int x = 0; x < preview.width; ++x) out[x] = static_cast<uchar>(in[x] * 255u / top);
    }
    return image;
}

}  // namespace

PictureLoad loadPicture(QMainWindow& window, const QString& name, const PictureReader& read,
                        std::chrono::milliseconds progressDelay, QWidget* previewOver) {
    PictureLoad load;
    ReadProgress progress;
    ReadPreview preview;
    std::uint64_t previewShown = 0;
    QLabel* previewLabel = nullptr;
    if (previewOver != nullptr && previewOver->parentWidget() != nullptr) {
        previewLabel = new QLabel(previewOver->parentWidget());
        previewLabel->setObjectName(QStringLiteral("readingPreview"));
        previewLabel->setAlignment(Qt::AlignCenter);
        previewLabel->setGeometry(previewOver->geometry());
        previewLabel->hide();
    }
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    QEventLoop loop;

    const CancelOnEscape escape(window, cancel);
    // Made now, shown only once the read takes long enough: a quick open shows no bar at all.
    auto* label = new QLabel(
        QCoreApplication::translate("greyloom", "Reading %1\u2026 (Esc cancels)").arg(name),
        window.statusBar());
    label->setObjectName(QStringLiteral("readingLabel"));
    label->hide();
    auto* bar = new QProgressBar(window.statusBar());
    bar->setRange(0, 1000);
    bar->setFormat(QStringLiteral("%p %"));
    bar->setMaximumWidth(200);
    bar->hide();
    window.statusBar()->addWidget(label);
    window.statusBar()->addWidget(bar);

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done.load()) {
            loop.quit();
            return;
        }
        if (clock.elapsed() < progressDelay.count()) return;
        const std::uint64_t total = progress.total.load();
        const std::uint64_t decoded = progress.done.load();
        bar->setValue(total == 0 ? 0 : static_cast<int>(decoded * 1000 / total));
        label->show();
        bar->show();
        if (previewLabel != nullptr) {
            std::uint64_t version = 0;
            {
                const std::lock_guard hold(preview.lock);
                version = preview.width > 0 ? preview.version : 0;
            }
            if (version != previewShown) {
                previewShown = version;
                const QSize room = previewLabel->size();
                previewLabel->setPixmap(
                    QPixmap::fromImage(previewImage(preview))
                        .scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                previewLabel->show();
            }
        }
    });
    poll.start(kPollMs);

    std::jthread worker([&] {
        ReadOptions options;
        options.progress = &progress;
        options.cancel = &cancel;
        if (previewLabel != nullptr) options.preview = &preview;
        try {
            load.picture = read(options);
        } catch (const ReadCancelled&) {
            load.cancelled = true;
        } catch (...) {
            load.failure = std::current_exception();
        }
        done.store(true);
        // Wakes the loop at once rather than at the next poll.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Runs until the worker is done; a quit posted before the loop starts still ends it.
    while (!done.load()) loop.exec();
    worker.join();

    // Out of the status bar's layout at once, so that the bar's height is not still counted
    // when the window is laid out next.
    window.statusBar()->removeWidget(bar);
    window.statusBar()->removeWidget(label);
    delete bar;
    delete label;
    delete previewLabel;
    // A cancel that came after the read had ended changes nothing: the picture is there.
    if (load.picture) load.cancelled = false;
    return load;
}

}  // namespace greyloom

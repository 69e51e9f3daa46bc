#include "window/application.hpp"

#include <QMessageBox>
#include <QString>
#include <stdexcept>

namespace greyloom {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    // Qt cannot unwind an exception through its event loop, so it stops here.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showException(activeWindow(), e);
    } catch (...) {
        showException(activeWindow(), std::runtime_error("Unknown error"));
    }
    return false;
}

void showException(QWidget* parent, const std::exception& error) {
    QMessageBox::critical(parent, QStringLiteral("Greyloom"), QString::fromLocal8Bit(error.what()));
}

}  // namespace greyloom

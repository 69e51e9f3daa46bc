#pragma once
// The application object: an exception that escapes an event handler is shown in a message box
// and the program goes on, instead of ending it.

#include <QApplication>
#include <exception>

namespace greyloom {

class Application : public QApplication {
  public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The box in which an unexpected error is shown.
void showException(QWidget* parent, const std::exception& error);

}  // namespace greyloom

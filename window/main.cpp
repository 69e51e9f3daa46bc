// greyloom: the window program.

#include <QMessageBox>
#include <exception>

#include "window/application.hpp"
#include "window/tform1.hpp"

int main(int argc, char* argv[]) {
    greyloom::Application application(argc, argv);
    try {
        greyloom::TForm1 window;
        greyloom::Form1 = &window;
        window.show();
        greyloom::Application::exec();
        greyloom::Form1 = nullptr;
    } catch (const std::exception& e) {
        greyloom::Form1 = nullptr;
        greyloom::showException(nullptr, e);
    }
    // The result of the run is what the user saw; the exit status says nothing more.
    return 0;
}

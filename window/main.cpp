// greyloom: the window program.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "picture/parallel.hpp"
#include "window/application.hpp"
#include "window/command_line.hpp"
#include "window/tform1.hpp"

int main(int argc, char* argv[]) {
    // A setting that is not a number would otherwise be ignored without a word.
    if (const char* threads = std::getenv("GREYLOOM_THREADS");
        threads != nullptr && !greyloom::parseThreadCount(threads)) {
        std::fprintf(stderr,
                     "greyloom: GREYLOOM_THREADS=\"%s\" is not a whole number of threads of at "
                     "least 1; it is ignored\n",
                     threads);
    }
    QCoreApplication::setApplicationName(QStringLiteral("greyloom"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GREYLOOM_VERSION));

    // Help and the version are printed without a display: a plain application object is enough,
    // and Qt's own printing ends the program.
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    const greyloom::CommandLine first = greyloom::parseCommandLine(greyloom::withoutQtOptions(raw));
    const greyloom::CommandLine::Action asked = first.action;
    // A usage error is told before any display is needed, with the usual status 2.
    if (asked == greyloom::CommandLine::Action::Fail) {
        std::fprintf(stderr, "greyloom: %s\nTry 'greyloom --help'.\n", qPrintable(first.error));
        return 2;
    }
    if (asked == greyloom::CommandLine::Action::ShowHelp ||
        asked == greyloom::CommandLine::Action::ShowVersion) {
        const QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        greyloom::describeCommandLine(parser);
        parser.process(core);
        return 0;
    }

    greyloom::Application application(argc, argv);
    // Again, now without the options Qt took for itself (-platform, -style, ...).
    const greyloom::CommandLine line = greyloom::parseCommandLine(QCoreApplication::arguments());
    if (line.action == greyloom::CommandLine::Action::Fail) {
        std::fprintf(stderr, "greyloom: %s\nTry 'greyloom --help'.\n", qPrintable(line.error));
        return 2;
    }
    try {
        greyloom::TForm1 window;
        greyloom::Form1 = &window;
        window.show();
        if (!line.file.isEmpty()) window.openFile(line.file);
        greyloom::Application::exec();
        greyloom::Form1 = nullptr;
    } catch (const std::exception& e) {
        greyloom::Form1 = nullptr;
        greyloom::showException(nullptr, e);
    }
    // The result of the run is what the user saw; the exit status says nothing more.
    return 0;
}

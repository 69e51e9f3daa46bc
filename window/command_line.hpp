#pragma once
// What the program is asked to do at start: greyloom [--help | --version] [FILE].

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace greyloom {

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Run;
    QString file;   // the picture to open at start; empty: none
    QString error;  // why the arguments were refused (Action::Fail)
};

// Describes the program's options and arguments to `parser`.
void describeCommandLine(QCommandLineParser& parser);

// Reads `arguments` (the program's name first). One picture opens at a time: several files are
// refused.
CommandLine parseCommandLine(const QStringList& arguments);

// `arguments` without the options Qt's application object takes for itself (-platform xcb,
// -style X, -reverse, ...), so that the program's own can be checked before a display is opened.
QStringList withoutQtOptions(const QStringList& arguments);

}  // namespace greyloom

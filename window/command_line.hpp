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

// Reads `arguments` (the program's name first). Several files: the first is opened.
CommandLine parseCommandLine(const QStringList& arguments);

}  // namespace greyloom

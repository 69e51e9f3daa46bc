#include "window/command_line.hpp"

#include <QCoreApplication>

namespace greyloom {

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(QCoreApplication::translate(
        "greyloom", "Gray-level enhancement of pictures: opens FILE, if given, at start."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QCoreApplication::translate(
            "greyloom", "A picture to open: BMP, PNG, JPEG, TIFF, GIF, WebP or PBM/PGM/PPM."),
        QStringLiteral("[FILE]"));
}

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    describeCommandLine(parser);
    CommandLine line;
    const bool parsed = parser.parse(arguments);
    // Asking for help or the version wins over anything else on the line.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        line.action = CommandLine::Action::ShowHelp;
    } else if (parser.isSet(QStringLiteral("version"))) {
        line.action = CommandLine::Action::ShowVersion;
    } else if (!parsed) {
        line.action = CommandLine::Action::Fail;
        line.error = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        line.file = parser.positionalArguments().front();
    }
    return line;
}

}  // namespace greyloom

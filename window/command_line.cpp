#include "window/command_line.hpp"

#include <QCoreApplication>

#include "io/readers/picture_formats.hpp"

namespace greyloom {

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(QCoreApplication::translate(
        "greyloom", "Gray-level enhancement of pictures: opens FILE, if given, at start."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QCoreApplication::translate("greyloom", "A picture to open: %1.")
                                     .arg(QString::fromStdString(formatList())),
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
    } else if (parser.positionalArguments().size() > 1) {
        line.action = CommandLine::Action::Fail;
        line.error = QCoreApplication::translate("greyloom",
                                                 "one picture opens at a time (got %1 files); "
                                                 "open the others from the window")
                         .arg(parser.positionalArguments().size());
    } else if (!parser.positionalArguments().isEmpty()) {
        line.file = parser.positionalArguments().front();
    }
    return line;
}

QStringList withoutQtOptions(const QStringList& arguments) {
    // Qt's own options, with a value and without (QGuiApplication and QApplication).
    static const QStringList withValue{
        QStringLiteral("-platform"),        QStringLiteral("-platformpluginpath"),
        QStringLiteral("-platformtheme"),   QStringLiteral("-plugin"),
        QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
        QStringLiteral("-qwindowtitle"),    QStringLiteral("-session"),
        QStringLiteral("-display"),         QStringLiteral("-geometry"),
        QStringLiteral("-style"),           QStringLiteral("-stylesheet")};
    static const QStringList alone{QStringLiteral("-reverse"), QStringLiteral("-widgetcount"),
                                   QStringLiteral("-nograb"), QStringLiteral("-dograb"),
                                   QStringLiteral("-sync")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (i > 0 && withValue.contains(a)) {
            ++i;  // and its value
            continue;
        }
        if (i > 0 && (alone.contains(a) || (a.startsWith(QLatin1Char('-')) &&
                                            withValue.contains(a.section(QLatin1Char('='), 0, 0)))))
            continue;
        kept << a;
    }
    return kept;
}

}  // namespace greyloom

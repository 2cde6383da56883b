#include "tour.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loadbed-tour"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the test bed on a private X server (Xvfb) under openbox and goes through its typical\n"
        "event with real input: releases the button, scrolls the list with the wheel and the arrow\n"
        "keys while the GUI thread sleeps 100 times a second, closes the dialog with Escape and the\n"
        "window the way a window manager does. Saves a screenshot of the window with the open dialog.\n"
        "Arguments after -- go to the test bed."));
    parser.addHelpOption();
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("The test bed to run (required)."),
                                           QStringLiteral("path"));
    const QCommandLineOption outputOption(QStringLiteral("output"),
                                          QStringLiteral("Where the screenshot goes (default: the current directory)."),
                                          QStringLiteral("directory"), QStringLiteral("."));
    parser.addOption(programOption);
    parser.addOption(outputOption);
    parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("Arguments for the test bed."),
                                 QStringLiteral("[-- arguments...]"));
    parser.process(app);

    if (!parser.isSet(programOption)) {
        std::fprintf(stderr, "loadbed-tour: --program is required; see --help\n");
        return 2;
    }
    Tour::Settings settings;
    settings.program = QDir::current().absoluteFilePath(parser.value(programOption));
    settings.programArguments = parser.positionalArguments();
    settings.outputDirectory = parser.value(outputOption);
    return Tour(settings).run();
}

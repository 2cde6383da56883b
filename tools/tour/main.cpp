/*
 * Reads the command line, checks all that can be checked without a desktop, then builds the
 * desktop for the chosen platform and hands it to a Tour, whose result becomes the exit status.
 * Each check returns at once with its own exit code, so a bad option or path is reported before
 * any server or program has been started.
 */
#include "desktopforplatform.h"
#include "tour.h"

#include "atomicfile.h"
#include "commandline.h"
#include "companions.h"
#include "interruption.h"
#include "runtimedirectory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

// Plain, so that the two windows stand out in the screenshot.
const qint64 desktopColour = 0x4d5b69;

// Only the background is set; the other options keep their defaults.
drive::x11::X11Desktop::Options x11Options()
{
    drive::x11::X11Desktop::Options options;
    options.background = desktopColour;
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    // Declared ahead of the application object, and so destroyed after it and after the desktop.
    const cli::RuntimeDirectory runtimeDirectory;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loadbed-tour"));

    QCommandLineParser parser;
    cli::describeTool(
        parser,
        QStringLiteral(
            "Runs the test bed on a private desktop (Xvfb, openbox, a session bus) and goes through its\n"
            "typical event with real input: releases the button, scrolls the list with the wheel and the\n"
            "arrow keys while the GUI thread sleeps 100 times a second, closes the dialog with Escape and\n"
            "the window the way a window manager does. Saves a screenshot of the window with the open\n"
            "dialog. Arguments after -- go to the test bed."),
        QStringLiteral("a step failed (it is named), or the program ended with another status"));
    const QCommandLineOption programOption(
        QStringLiteral("program"),
        QStringLiteral("The test bed to run (default: the loadbed installed with this tour; in a build\n"
                       "tree, the one of its build)."),
        QStringLiteral("path"));
    const QCommandLineOption outputOption(QStringLiteral("output"),
                                          QStringLiteral("Where the screenshot goes, a directory made if missing, in one\n"
                                                         "that is there (default: the current directory)."),
                                          QStringLiteral("directory"), QStringLiteral("."));
    const QCommandLineOption platformOption = cli::platformOption(
        QStringLiteral("xcb (Xvfb and openbox, the default) or wayland (a headless sway, Qt's Wayland platform)."),
        QStringLiteral("name"));
    parser.addOption(programOption);
    parser.addOption(outputOption);
    parser.addOption(platformOption);
    parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("Arguments for the test bed."),
                                 QStringLiteral("[-- arguments...]"));
    // A value means the run ends here, and that includes a status of 0, since the test is on the
    // optional and not on the number in it.
    if (const std::optional<int> status = cli::parse(parser, app.arguments(), cli::Positional::AfterSeparator))
        return *status;
    QString error;
    QString platform;
    if (!cli::readPlatform(parser, platformOption, &platform, &error))
        return cli::fail(cli::BadCommandLine, error);
    Tour::Settings settings;
    if (!cli::findTestBed(parser.value(programOption), &settings.program, &error))
        return cli::fail(cli::SetupFailed, error);

    // Installed before the desktop is made, so that a signal during the tour is seen by its waits,
    // which then end the run with the exit code for that signal.
    cli::installInterruptionHandler();
    settings.programArguments = parser.positionalArguments();
    settings.outputDirectory = parser.value(outputOption);
    // Cleaning drops a trailing slash, which would otherwise make the directory its own parent:
    // "shots/may/" becomes "shots/may", whose parent is "shots". That parent must exist, because
    // the screenshot step creates the last directory only; checked here, a mistyped path fails now
    // and not after most of the tour.
    const QString outputParent = QFileInfo(QDir::cleanPath(settings.outputDirectory)).absolutePath();
    if (!QFileInfo(outputParent).isDir())
        return cli::fail(cli::SetupFailed, QStringLiteral("cannot make %1: %2 is no directory")
                                               .arg(settings.outputDirectory, outputParent));
    if (!cli::isOutputPath(Tour::screenshotFile(settings.outputDirectory), &error))
        return cli::fail(cli::BadCommandLine, error);
    // The X11 options are passed whatever the platform. The desktop is owned here and lent to the
    // Tour, a temporary that is destroyed at the end of the return expression and so before the
    // desktop it refers to.
    const std::unique_ptr<drive::AbstractDesktop> desktop = testbed::makeDesktop(platform, x11Options());
    return Tour(settings, *desktop).run();
}

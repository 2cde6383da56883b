// loadbed-desktop: runs a command on a private desktop (Xvfb, openbox, a
// session bus, optionally the accessibility bus) and stops it all once the
// command has ended, as xvfb-run and dbus-run-session do together.

#include "commandline.h"
#include "desktopforplatform.h"
#include "interruption.h"
#include "runtimedirectory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>

#include <memory>

// Works in one pass: check the command line, bring the desktop up, run the command in its
// environment, take the desktop down, then settle the exit status. Usage errors return before any
// process exists. From the start of the desktop on, the unique_ptr that owns it is what cleans up
// on an early return. Three sources compete for the status: the command's own end, what it left
// running, and a signal sent to this tool, which outranks the other two.
int main(int argc, char *argv[])
{
    // Declared first, so it is destroyed last, after the desktop and the application, whichever
    // return is taken.
    const cli::RuntimeDirectory runtimeDirectory;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loadbed-desktop"));

    QCommandLineParser parser;
    cli::describeTool(
        parser,
        QStringLiteral(
            "Runs a command on a private desktop: an Xvfb of its own, openbox, a D-Bus session bus\n"
            "and, with --accessibility, the AT-SPI accessibility bus and registry, with DISPLAY,\n"
            "DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR set for it; with --platform wayland, a\n"
            "headless sway instead of Xvfb and openbox. Once the command has ended, everything is\n"
            "stopped, and so is anything the command left running on the desktop. Its status is\n"
            "the command's, but 1 where the command ended with 0 and left something running."),
        QStringLiteral("the command ended with 1, or it ended with 0 and left something running,\n"
                       "          which was stopped"),
        QStringLiteral("  N       any other status of the command, passed on as it came: a 2, a 3 or a 128+N\n"
                       "          after the command has started is the command's"));
    const QCommandLineOption noWindowManagerOption(QStringLiteral("no-window-manager"),
                                                   QStringLiteral("Start no openbox."));
    const QCommandLineOption accessibilityOption(
        QStringLiteral("accessibility"),
        QStringLiteral("Start the accessibility bus and registry, as a screen reader would find them."));
    const QCommandLineOption platformOption = cli::platformOption(
        QStringLiteral("xcb (the default: Xvfb, openbox) or wayland (a headless sway with a virtual keyboard\n"
                       "and pointer; WAYLAND_DISPLAY and QT_QPA_PLATFORM=wayland are set for the command)."),
        QStringLiteral("name"));
    parser.addOptions({noWindowManagerOption, accessibilityOption, platformOption});
    // QCommandLineParser takes everything after -- as positional, so the command's own options
    // reach it unread.
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command and its arguments."),
                                 QStringLiteral("-- command [arguments...]"));
    if (const std::optional<int> status = cli::parse(parser, app.arguments(), cli::Positional::Any))
        return *status;
    const QStringList command = parser.positionalArguments();
    // Also guards constFirst() below, which needs a non-empty list.
    if (command.isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("no command given; see --help"));

    QString platform;
    QString error;
    if (!cli::readPlatform(parser, platformOption, &platform, &error))
        return cli::fail(cli::BadCommandLine, error);
    if (platform == QLatin1String("wayland") && parser.isSet(noWindowManagerOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--no-window-manager is for the X11 desktop only"));

    // Installed before the desktop starts, so that a signal during the start is already noted when
    // the failure is reported.
    cli::installInterruptionHandler();
    drive::x11::X11Desktop::Options x11Options;
    x11Options.windowManager = !parser.isSet(noWindowManagerOption);
    const std::unique_ptr<drive::AbstractDesktop> desktopOfPlatform = testbed::makeDesktop(platform, x11Options);
    drive::AbstractDesktop &desktop = *desktopOfPlatform;
    // The order matters: the accessibility bus needs the session bus that start() brings up.
    // Without the option the second call only stops a bus that is not there and succeeds.
    if (!desktop.start(&error) || !desktop.setAccessibility(parser.isSet(accessibilityOption), &error)) {
        // A start cut short by a signal reports that signal, not a failed setup.
        const int signalNumber = cli::interruptionSignal();
        return cli::fail(signalNumber ? cli::exitCodeForSignal(signalNumber) : cli::SetupFailed, error);
    }

    QProcess process;
    process.setProcessEnvironment(desktop.environment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // No shell is involved: for "-- ls -l /tmp" the program is ls and its arguments are -l and
    // /tmp.
    process.start(command.constFirst(), command.mid(1));
    if (!process.waitForStarted())
        return cli::fail(cli::SetupFailed,
                         QStringLiteral("cannot start %1: %2").arg(command.constFirst(), process.errorString()));
    cli::setProgramUnderTest(pid_t(process.processId()));
    // Without the -1, QProcess would give up waiting after 30 seconds.
    process.waitForFinished(-1);
    // Once the wait has reaped the process, the system may give its pid to another one.
    cli::setProgramUnderTest(-1);

    // After a crash exit, QProcess on Unix holds the signal's number in exitCode().
    int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                              : cli::exitCodeForSignal(process.exitCode());
    // Called here rather than left to the destructor, which discards the list of leftovers.
    const QStringList left = desktop.stop();
    if (!left.isEmpty()) {
        cli::warn(QStringLiteral("stopped what the command left running: %1").arg(left.join(QLatin1String(", "))));
        // Only a success is downgraded: 0 becomes 1, while a 3 stays 3.
        if (status == cli::Done)
            status = cli::StepFailed;
    }
    // Read after stop(), so a signal that came during the shutdown counts too.
    if (const int signalNumber = cli::interruptionSignal())
        return cli::exitCodeForSignal(signalNumber);
    return status;
}

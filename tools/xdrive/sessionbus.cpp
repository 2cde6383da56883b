/*
 * Runs a private dbus-daemon on a socket in the given runtime directory. start() returns true only
 * after the daemon has printed its address through a pipe, so a bus address is stored only for a
 * daemon that was ready; stop() ends the process and forgets the address.
 */
#include "sessionbus.h"

#include <QDir>

namespace xdrive {

SessionBus::~SessionBus()
{
    stop();
}

bool SessionBus::start(const QString &runtimeDirectory, const QProcessEnvironment &environment, QString *error,
                       Milliseconds timeout)
{
    stop();
    const QString executable = ChildProcess::findExecutable(QStringLiteral("dbus-daemon"));
    if (executable.isEmpty()) {
        *error = QStringLiteral("dbus-daemon not found in PATH (Debian package dbus-daemon)");
        return false;
    }
    ReadinessPipe ready;
    if (!ready.isValid()) {
        *error = QStringLiteral("pipe: %1").arg(systemError());
        return false;
    }
    // Where a session bus of the user's login would be: $XDG_RUNTIME_DIR/bus.
    const QString socket = QDir(runtimeDirectory).filePath(QStringLiteral("bus"));
    // With --nofork the daemon remains the very process that was started, so stopping that child
    // stops the bus.
    const QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--nopidfile"), QStringLiteral("--nosyslog"),
                                QStringLiteral("--address=unix:path=") + socket,
                                QStringLiteral("--print-address=%1").arg(ready.writeEnd())};
    if (!process.start(executable, arguments, environment, error, ready.writeEnd()))
        return false;
    // While this process held a write end too, the pipe would not report a daemon that died, and
    // the read would last until the timeout.
    ready.closeWriteEnd();

    // The daemon prints its address once it listens.
    QByteArray printed;
    const ReadinessPipe::Result result = ready.readLine(timeout, &printed);
    if (result != ReadinessPipe::Result::Line || printed.isEmpty()) {
        // Stopped before its output is read, so that the message has all it wrote.
        process.stop();
        const QByteArray output = process.output();
        *error = QStringLiteral("dbus-daemon did not start%1%2")
                     .arg(result == ReadinessPipe::Result::TimedOut
                              ? QStringLiteral(" within %1 ms").arg(timeout.count())
                              : QString(),
                          output.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(output));
        return false;
    }
    busAddress = QString::fromLocal8Bit(printed);
    return true;
}

void SessionBus::stop()
{
    process.stop();
    busAddress.clear();
}

} // namespace xdrive

/*
 * Runs dbus-daemon as a child process and keeps the address it reports. start ends any earlier
 * daemon first and sets busAddress once the new one has printed its line; stop, which the
 * destructor calls too, clears it.
 */
#include "sessionbus.h"

#include <QDir>

namespace drive {

SessionBus::~SessionBus()
{
    stop();
}

bool SessionBus::start(const QString &runtimeDirectory, const QProcessEnvironment &environment, QString *error,
                       Milliseconds timeout)
{
    stop();
    const QString executable =
        ChildProcess::findExecutable(QStringLiteral("dbus-daemon"), QStringLiteral("dbus-daemon"), error);
    if (executable.isEmpty())
        return false;
    // Where a session bus of the user's login would be: $XDG_RUNTIME_DIR/bus.
    const QString socket = QDir(runtimeDirectory).filePath(QStringLiteral("bus"));
    // A function, since the descriptor to print to is known only inside startAndReadLine:
    // descriptor 5 gives --print-address=5. With --nofork the daemon stays the very child that
    // process can stop.
    const auto arguments = [&socket](int readyFd) {
        return QStringList{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                           QStringLiteral("--nosyslog"), QStringLiteral("--address=unix:path=") + socket,
                           QStringLiteral("--print-address=%1").arg(readyFd)};
    };
    // The daemon prints its address once it listens.
    QByteArray printed;
    if (!process.startAndReadLine(executable, arguments, environment, timeout, &printed, error))
        return false;
    busAddress = QString::fromLocal8Bit(printed);
    return true;
}

void SessionBus::stop()
{
    process.stop();
    busAddress.clear();
}

} // namespace drive

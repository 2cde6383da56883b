#include "xvfbserver.h"

#include "unixsocket.h"

#include <QFile>

#include <unistd.h>

namespace drive::x11 {

XvfbServer::XvfbServer(const Options &options)
    : options(options)
{
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(const QProcessEnvironment &environment, QString *error)
{
    if (isRunning())
        return true;
    stop();

    const QString executable =
        ChildProcess::findExecutable(QStringLiteral("Xvfb"), QStringLiteral("xvfb"), error);
    if (executable.isEmpty())
        return false;
    const auto arguments = [this](int readyFd) {
        return QStringList{QStringLiteral("-displayfd"), QString::number(readyFd), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("%1x%2x%3").arg(options.width).arg(options.height).arg(options.depth)}
            + options.arguments;
    };
    // The server writes its display number once it accepts connections.
    QByteArray answer;
    if (!process.startAndReadLine(executable, arguments, environment, options.startTimeout, &answer, error))
        return false;
    lastPid = process.pid();
    bool ok = false;
    const int announced = answer.trimmed().toInt(&ok);
    if (!ok) {
        *error = process.stopWithReason(QStringLiteral("announced no display number but \"%1\"")
                                            .arg(QString::fromLocal8Bit(answer)));
        return false;
    }
    number = announced;
    return true;
}

void XvfbServer::stop()
{
    process.stop();
    removeLeftovers();
}

void XvfbServer::killHard()
{
    // The socket and the lock file stay as a crash leaves them until stop().
    process.kill();
}

// A server that ends by a signal it cannot catch leaves its socket behind
// (and its lock file; with -displayfd Xvfb makes none). Only what is ours
// goes: a socket that still answers belongs to a server that took the
// display number since, and a lock file names the server's pid.
void XvfbServer::removeLeftovers()
{
    if (number < 0 || lastPid <= 0)
        return;
    const QString socketPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    if (QFile::exists(socketPath) && !acceptsConnections(socketPath))
        QFile::remove(socketPath);
    const QString lockPath = QStringLiteral("/tmp/.X%1-lock").arg(number);
    QFile lock(lockPath);
    if (lock.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const pid_t owner = static_cast<pid_t>(lock.readAll().trimmed().toInt(&ok));
        lock.close();
        if (ok && owner == lastPid)
            QFile::remove(lockPath);
    }
    number = -1;
    lastPid = -1;
}

bool XvfbServer::isRunning() const
{
    return process.isRunning();
}

QString XvfbServer::displayName() const
{
    return number < 0 ? QString() : QStringLiteral(":%1").arg(number);
}

} // namespace drive::x11

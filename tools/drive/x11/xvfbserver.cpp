#include "xvfbserver.h"

#include "unixsocket.h"

#include <QFile>

#include <sys/stat.h>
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
    socketFile = SocketFile::of(socketPath(number));
    return true;
}

// A file system may give the inode of a removed file to the next one made,
// so the time each was made at tells the two apart.
XvfbServer::SocketFile XvfbServer::SocketFile::of(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

QString XvfbServer::socketPath(int display)
{
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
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
// goes: another server may have taken the display number since, and its
// socket is another file, one that may not listen yet; a lock file names
// the server's pid.
void XvfbServer::removeLeftovers()
{
    if (number < 0 || lastPid <= 0)
        return;
    const QString socket = socketPath(number);
    if (socketFile.inode != 0 && SocketFile::of(socket) == socketFile && !acceptsConnections(socket))
        QFile::remove(socket);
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
    socketFile = {};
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

/*
 * Makes one locked directory per object and clears away those whose maker has gone. The
 * constructor creates the directory and then takes an exclusive flock on a descriptor that stays
 * open until the destructor. removeStale() asks two questions before it deletes: whether the pid
 * in the name is free and whether the same lock can be had.
 */
#include "temporarydirectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

int openDirectory(const QString &path)
{
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isAlive(pid_t pid)
{
    // Signal 0 sends nothing and just checks; EPERM means the process exists under another user.
    // Zero must be ruled out, since kill would take it for the caller's own process group.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

TemporaryDirectory::TemporaryDirectory(const QString &kind)
{
    // mkdtemp makes it 0700.
    QByteArray pattern = QFile::encodeName(
        QStringLiteral("%1/loadbed-%2-%3-XXXXXX").arg(QDir::tempPath(), kind).arg(getpid()));
    if (!mkdtemp(pattern.data())) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    const QString made = QFile::decodeName(pattern);
    lockFd = openDirectory(made);
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        QDir(made).removeRecursively();
        return;
    }
    directoryPath = made;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The directory goes before the lock does, so that a concurrent removeStale() cannot lock it
    // halfway through.
    if (!directoryPath.isEmpty())
        QDir(directoryPath).removeRecursively();
    if (lockFd >= 0)
        close(lockFd);
}

QString TemporaryDirectory::filePath(const QString &name) const
{
    return QDir(directoryPath).filePath(name);
}

void TemporaryDirectory::removeStale()
{
    static const QRegularExpression ownName(
        QStringLiteral("^loadbed-(desktop|compositor|runtime|probe)-(\\d+)-[A-Za-z0-9]{6}$"));
    const QDir temporary(QDir::tempPath());
    const QStringList names = temporary.entryList({QStringLiteral("loadbed-*")}, QDir::Dirs | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = ownName.match(name);
        // The second group is the pid: loadbed-probe-4711-a1B2c3 gives 4711.
        if (!match.hasMatch() || isAlive(pid_t(match.captured(2).toInt())))
            continue;
        const QString stale = temporary.filePath(name);
        // Held while it goes, so that no tool that starts meanwhile takes it
        // for its own; a link in its place is never opened.
        const int fd = openDirectory(stale);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(stale).removeRecursively();
        close(fd);
    }
}

} // namespace cli

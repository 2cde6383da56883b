/*
 * Finds the root that a path lies in, checks what is needed to run a program there, and builds the
 * command that runs it. commandInRoot() only puts the command line together and starts nothing;
 * its ProgramCommand carries the root along, which makes Program::start() look for the program
 * behind the sandbox. Paths go in as this machine sees them and are cut to the root's own view by
 * dropping the root's length, so they must begin with root.
 */
#include "rootprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <pwd.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace drive {

QString rootHolding(const QString &path)
{
    QDir directory(QDir::cleanPath(QDir(path).absolutePath()));
    // For /srv/r/usr/bin/x this tries the path itself, then each directory above it, and returns
    // /srv/r if the marker is there. The machine's own / is not tried.
    while (!directory.isRoot()) {
        if (QFileInfo::exists(directory.filePath(QStringLiteral(".loadbed-root"))))
            return directory.path();
        // Lexically: cdUp() would resolve a link on the way.
        directory.setPath(QFileInfo(directory.path()).path());
    }
    return QString();
}

bool isExecutableInRoot(const QString &root, const QString &path)
{
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    // Absolute links and ".." are resolved as if root were /: a link to /etc/x leads to the root's
    // own etc, not to this machine's.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const QByteArray inside = QFile::encodeName(path.mid(root.size()));
    const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, inside.constData(), &how, sizeof how));
    ::close(rootFd);
    // A kernel without openat2 ends up here too, so the answer is then false.
    if (fd < 0)
        return false;
    struct stat info = {};
    const bool executable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
    ::close(fd);
    return executable;
}

bool canMakeSandbox(const QString &enterRoot, QString *error)
{
    QProcess check;
    check.setStandardInputFile(QProcess::nullDevice());
    check.start(enterRoot, {QStringLiteral("--check")});
    if (check.waitForFinished(10000) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return true;
    // After a time-out the helper may still be running; it has to end before its output is read
    // for the message.
    check.kill();
    check.waitForFinished();
    const QString said = QString::fromLocal8Bit(check.readAllStandardError()).trimmed();
    *error = said.isEmpty() ? QStringLiteral("%1 --check: %2").arg(enterRoot, check.errorString()) : said;
    return false;
}

std::optional<cli::TemporaryDirectory::OtherUser> sandboxUser()
{
    // Without a value the caller is not root, or there is no user "nobody".
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd *user = ::getpwnam("nobody");
    if (!user)
        return std::nullopt;
    return cli::TemporaryDirectory::OtherUser{user->pw_uid, user->pw_gid};
}

ProgramCommand commandInRoot(const QString &root, const QString &enterRoot, const QString &executable,
                             const QStringList &arguments, const QStringList &sharedDirectories,
                             const QString &qtDirectory)
{
    QStringList helperArguments;
    for (const QString &directory : sharedDirectories)
        helperArguments << QStringLiteral("--bind") << directory;
    if (!qtDirectory.isEmpty())
        helperArguments << QStringLiteral("--tmpfs") << QFileInfo(QLatin1String(qtPlaceInRoot)).path()
                        << QStringLiteral("--ro-bind-at") << qtDirectory << QLatin1String(qtPlaceInRoot);
    // The options come first, then the root, the program's path inside it and the program's
    // arguments: /srv/r/usr/bin/x in /srv/r is passed as /srv/r and /usr/bin/x.
    helperArguments << root << executable.mid(root.size()) << arguments;
    return ProgramCommand{enterRoot, helperArguments, root};
}

} // namespace drive

#include "temporarydirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// A link in a directory's place fails to open; so does anything else that
// is not a directory, without opening it.
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A directory of the tools is emptied in a few passes; one that still
// fills up after these is left.
constexpr int removalPasses = 8;
// The holder of a directory no other user is handed.
constexpr gid_t noGroup = gid_t(-1);

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool isAlive(pid_t pid)
{
    // Signal 0 sends nothing and just checks; EPERM means the process exists under another user.
    // Zero must be ruled out, since kill would take it for the caller's own process group.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

QByteArray holderName(gid_t group)
{
    QByteArray name = "loadbed-" + QByteArray::number(geteuid());
    if (group != noGroup)
        name += '-' + QByteArray::number(group);
    return name;
}

// The names in a directory, read through its descriptor.
QList<QByteArray> entriesOf(int directoryFd)
{
    QList<QByteArray> names;
    const int listing = openat(directoryFd, ".", directoryFlags);
    DIR *directory = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!directory) {
        if (listing >= 0)
            close(listing);
        return names;
    }
    while (const dirent *entry = readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    closedir(directory);
    return names;
}

// Empties the directory open at directoryFd: every directory in it is
// entered through its own descriptor, everything else, a link too, is
// unlinked as a name. Nothing outside it is reached, whatever is renamed
// meanwhile.
void removeContents(int directoryFd)
{
    for (int pass = 0; pass < removalPasses; ++pass) {
        const QList<QByteArray> names = entriesOf(directoryFd);
        if (names.isEmpty())
            return;
        for (const QByteArray &name : names) {
            const int child = openat(directoryFd, name.constData(), directoryFlags);
            if (child >= 0) {
                removeContents(child);
                close(child);
                unlinkat(directoryFd, name.constData(), AT_REMOVEDIR);
            } else {
                unlinkat(directoryFd, name.constData(), 0);
            }
        }
    }
}

// Opens, and where create says so first makes, this user's directory in
// temporary that holds the tools' own: mode 0700, or 0710 with group as its
// group where one is named. One that another user owns, or that others could
// write, is refused, never mended: what they could have put there would
// stay. One of the user's own that only the user could write is set as it
// should be: the umask cuts what mkdir gives, and a tool that made it a
// moment ago may not have set it yet.
int openHolder(const QString &temporary, const QByteArray &name, gid_t group, bool create, QString *error)
{
    const QString path = QDir(temporary).filePath(QFile::decodeName(name));
    const int temporaryFd = open(QFile::encodeName(temporary).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temporaryFd < 0) {
        *error = QStringLiteral("%1: %2").arg(temporary, systemError());
        return -1;
    }
    if (create && mkdirat(temporaryFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%1: %2").arg(path, systemError());
        close(temporaryFd);
        return -1;
    }
    const int fd = openat(temporaryFd, name.constData(), directoryFlags);
    close(temporaryFd);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, errno == ENOTDIR || errno == ELOOP
                                                        ? QStringLiteral("not a directory")
                                                        : systemError());
        return -1;
    }
    const bool shared = group != noGroup;
    const mode_t mode = shared ? 0710 : 0700;
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, systemError());
        close(fd);
        return -1;
    }
    if (status.st_uid != geteuid() || (status.st_mode & 022) != 0) {
        *error = QStringLiteral("%1 is not this user's own (owner %2, mode %3)")
                     .arg(path)
                     .arg(status.st_uid)
                     .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
        close(fd);
        return -1;
    }
    const bool set = ((status.st_mode & 07777) == mode || fchmod(fd, mode) == 0)
        && (!shared || status.st_gid == group || fchown(fd, uid_t(-1), group) == 0);
    if (!set) {
        *error = QStringLiteral("%1: %2").arg(path, systemError());
        close(fd);
        return -1;
    }
    return fd;
}

QByteArray randomSuffix()
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix;
    for (int i = 0; i < 6; ++i)
        suffix += characters[QRandomGenerator::system()->bounded(int(sizeof characters - 1))];
    return suffix;
}

} // namespace

TemporaryDirectory::TemporaryDirectory(const QString &kind, std::optional<OtherUser> handedTo)
{
    const QString temporary = QDir::tempPath();
    const gid_t group = handedTo ? handedTo->group : noGroup;
    const QByteArray holder = holderName(group);
    holderFd = openHolder(temporary, holder, group, true, &error);
    if (holderFd < 0)
        return;
    // No "loadbed-" again: the holder says whose it is, and a socket's path
    // in it must fit into sun_path's 108 bytes.
    const QByteArray prefix = QFile::encodeName(kind) + '-' + QByteArray::number(getpid()) + '-';
    // As mkdtemp would, but in the directory held open.
    for (int attempt = 0; attempt < 100 && name.isEmpty(); ++attempt) {
        const QByteArray candidate = prefix + randomSuffix();
        if (mkdirat(holderFd, candidate.constData(), 0700) == 0)
            name = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (name.isEmpty()) {
        error = QStringLiteral("%1: %2").arg(QDir(temporary).filePath(QFile::decodeName(holder)), systemError());
        return;
    }
    lockFd = openat(holderFd, name.constData(), directoryFlags);
    const bool ready = lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) == 0 && fchmod(lockFd, 0700) == 0
        && (!handedTo || fchown(lockFd, handedTo->user, handedTo->group) == 0);
    if (!ready) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        if (lockFd >= 0)
            close(lockFd);
        lockFd = -1;
        unlinkat(holderFd, name.constData(), AT_REMOVEDIR);
        return;
    }
    directoryPath = QDir(temporary).filePath(QFile::decodeName(holder + '/' + name));
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (lockFd >= 0) {
        removeContents(lockFd);
        unlinkat(holderFd, name.constData(), AT_REMOVEDIR);
        close(lockFd);
    }
    if (holderFd >= 0)
        close(holderFd);
}

QString TemporaryDirectory::filePath(const QString &name) const
{
    return QDir(directoryPath).filePath(name);
}

void TemporaryDirectory::removeStale()
{
    static const QRegularExpression ownName(
        QStringLiteral("^(desktop|compositor|runtime|probe)-(\\d+)-[A-Za-z0-9]{6}$"));
    const QString temporary = QDir::tempPath();
    const QStringList holders = holdingDirectories(temporary);
    for (const QString &holder : holders) {
        const QByteArray holderName = QFile::encodeName(QFileInfo(holder).fileName());
        const qsizetype dash = holderName.indexOf('-', int(sizeof "loadbed-" - 1));
        const gid_t group = dash < 0 ? noGroup : gid_t(holderName.mid(dash + 1).toUInt());
        QString ignored;
        const int holderFd = openHolder(temporary, holderName, group, false, &ignored);
        if (holderFd < 0)
            continue;
        const QList<QByteArray> names = entriesOf(holderFd);
        for (const QByteArray &name : names) {
            const QRegularExpressionMatch match = ownName.match(QFile::decodeName(name));
            if (!match.hasMatch() || isAlive(pid_t(match.captured(2).toInt())))
                continue;
            // Held while it goes, so that no tool that starts meanwhile
            // takes it for its own; emptied through the descriptor that
            // holds the lock.
            const int fd = openat(holderFd, name.constData(), directoryFlags);
            if (fd < 0)
                continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                removeContents(fd);
                unlinkat(holderFd, name.constData(), AT_REMOVEDIR);
            }
            close(fd);
        }
        close(holderFd);
    }
}

QStringList TemporaryDirectory::holdingDirectories(const QString &temporary)
{
    static const QRegularExpression holder(QStringLiteral("^loadbed-%1(-\\d+)?$").arg(geteuid()));
    const QDir directory(temporary);
    QStringList paths;
    const QStringList names = directory.entryList({QStringLiteral("loadbed-*")}, QDir::Dirs | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (holder.match(name).hasMatch())
            paths << directory.filePath(name);
    }
    return paths;
}

} // namespace cli

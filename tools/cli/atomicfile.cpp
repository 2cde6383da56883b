#include "atomicfile.h"

#include "inputfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// A name of thousands of characters would bury the reason.
QString shown(const QString &path)
{
    const int most = 160;
    return path.size() > most ? path.left(most) + QStringLiteral("... (%1 characters)").arg(path.size()) : path;
}

bool failWith(const QString &path, const QString &reason, QString *error)
{
    *error = QStringLiteral("cannot write %1: %2").arg(shown(path), reason);
    return false;
}

// A name too long fails only when the file is named, after the work. So
// the names are measured first.
bool hasLegalName(const QString &path, QString *error)
{
    const QFileInfo file(path);
    const QByteArray absolute = QFile::encodeName(QDir::cleanPath(file.absoluteFilePath()));
    if (absolute.size() >= PATH_MAX)
        return failWith(path, systemError(ENAMETOOLONG), error);
    const QByteArray directory = QFile::encodeName(file.absolutePath());
    const long limit = pathconf(directory.constData(), _PC_NAME_MAX);
    const long nameMax = limit > 0 ? limit : NAME_MAX;
    const QList<QByteArray> components = absolute.split('/');
    for (const QByteArray &component : components) {
        if (component.size() > nameMax)
            return failWith(path, systemError(ENAMETOOLONG), error);
    }
    return true;
}

// The directory an output goes into, held open, and the output's name in
// it: everything after the opening is done relative to it.
class OutputDirectory
{
public:
    explicit OutputDirectory(const QString &path)
        : name(QFile::encodeName(QFileInfo(path).fileName())),
          fd(open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          openError(errno)
    {
    }
    ~OutputDirectory()
    {
        if (fd >= 0)
            close(fd);
    }
    OutputDirectory(const OutputDirectory &) = delete;
    OutputDirectory &operator=(const OutputDirectory &) = delete;

    // Empty when the directory is open and what has the name there, if
    // anything, is a regular file; its mode then in *mode, 0 for none.
    QString whyNot(mode_t *mode) const
    {
        if (fd < 0)
            return systemError(openError);
        if (name.isEmpty())
            return notARegularFile(S_IFDIR);
        struct stat status = {};
        *mode = 0;
        if (fstatat(fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? QString() : systemError(errno);
        if (!S_ISREG(status.st_mode))
            return notARegularFile(status.st_mode);
        *mode = status.st_mode & 07777;
        return QString();
    }

    // A new file beside the output, hidden, that no one else made: O_EXCL
    // and O_NOFOLLOW take no name that is already there.
    int createBeside(QByteArray *temporaryName) const
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray suffix = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            QByteArray candidate = '.' + name + '.' + suffix;
            if (candidate.size() > NAME_MAX)
                candidate = ".loadbed-" + suffix;
            const int file = openat(fd, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    0666);
            if (file >= 0) {
                *temporaryName = candidate;
                return file;
            }
            if (errno != EEXIST)
                return -1;
        }
        return -1;
    }

    const QByteArray name;
    const int fd;

private:
    const int openError;
};

bool writeAll(int fd, const QByteArray &contents)
{
    qsizetype done = 0;
    while (done < contents.size()) {
        const ssize_t written = write(fd, contents.constData() + done, std::size_t(contents.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

bool isOutputPath(const QString &path, QString *error)
{
    struct stat status = {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return true;  // what cannot be looked at shows when it is written
    *error = QStringLiteral("%1: %2").arg(shown(path), notARegularFile(status.st_mode));
    return false;
}

bool writeAtomically(const QString &path, const QByteArray &contents, QString *error, Existing existing)
{
    if (!hasLegalName(path, error))
        return false;
    const OutputDirectory directory(path);
    mode_t oldMode = 0;
    QString reason = directory.whyNot(&oldMode);
    if (!reason.isEmpty())
        return failWith(path, reason, error);
    QByteArray temporaryName;
    const int fd = directory.createBeside(&temporaryName);
    if (fd < 0)
        return failWith(path, systemError(errno), error);
    // A file replaced keeps its permissions.
    bool written = writeAll(fd, contents) && (oldMode == 0 || fchmod(fd, oldMode) == 0) && fsync(fd) == 0;
    int writeError = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    // Whatever took the name meanwhile is looked at once more: only a
    // regular file is replaced.
    if (written)
        reason = directory.whyNot(&oldMode);
    else
        reason = systemError(writeError);
    const unsigned int renameFlags = existing == Existing::Keep ? RENAME_NOREPLACE : 0;
    if (reason.isEmpty()
        && renameat2(directory.fd, temporaryName.constData(), directory.fd, directory.name.constData(), renameFlags) != 0)
        reason = systemError(errno);
    if (!reason.isEmpty()) {
        unlinkat(directory.fd, temporaryName.constData(), 0);
        return failWith(path, reason, error);
    }
    // The new name is on the disk too; a file system that cannot sync a
    // directory has nothing to flush.
    fsync(directory.fd);
    return true;
}

bool writeAtomically(const QString &path, const QImage &image, QString *error, Existing existing)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return failWith(path, QStringLiteral("the image could not be encoded as PNG"), error);
    return writeAtomically(path, png, error, existing);
}

bool isStandardOutput(const QString &path)
{
    return path == QLatin1String("-");
}

bool writeOutput(const QString &path, const QByteArray &contents, QString *error, Existing existing)
{
    if (!isStandardOutput(path))
        return writeAtomically(path, contents, error, existing);
    std::fflush(stdout);
    if (!writeAll(STDOUT_FILENO, contents))
        return failWith(QStringLiteral("standard output"), systemError(errno), error);
    return true;
}

bool canWriteAtomically(const QString &path, QString *error)
{
    if (!hasLegalName(path, error))
        return false;
    const OutputDirectory directory(path);
    mode_t oldMode = 0;
    const QString reason = directory.whyNot(&oldMode);
    if (!reason.isEmpty())
        return failWith(path, reason, error);
    QByteArray temporaryName;
    const int fd = directory.createBeside(&temporaryName);
    if (fd < 0)
        return failWith(path, systemError(errno), error);
    close(fd);
    unlinkat(directory.fd, temporaryName.constData(), 0);
    return true;
}

} // namespace cli

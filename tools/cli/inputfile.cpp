/*
 * Loads a whole file into memory under a byte limit. The file is opened once, and its type, size,
 * identity and contents are all taken from that descriptor, so renaming or replacing the path
 * meanwhile cannot mix two files. The reported size only gives an early refusal and a first buffer
 * size; the count of bytes really read decides in the end.
 */
#include "inputfile.h"

#include "commandline.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// What is read at a time once the file is larger than it said.
constexpr qint64 readChunk = qint64(1) << 20;

// Reads errno, so it has to run before close() or another call that may change it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString tooLarge(const QString &path, qint64 size, qint64 limit, const QString &description)
{
    return QStringLiteral("%1: %2 bytes, larger than %3 (at most %4 bytes)").arg(path).arg(size).arg(description).arg(limit);
}

} // namespace

QString notARegularFile(mode_t mode)
{
    const char *kind = S_ISDIR(mode)    ? "a directory"
        : S_ISCHR(mode)                 ? "a character device"
        : S_ISBLK(mode)                 ? "a block device"
        : S_ISFIFO(mode)                ? "a FIFO"
        : S_ISSOCK(mode)                ? "a socket"
        : S_ISLNK(mode)                 ? "a symbolic link"
                                        : "something";
    return QStringLiteral("%1, not a regular file").arg(QLatin1String(kind));
}

int readInputFile(const QString &path, qint64 limit, const QString &description, InputFile *file, QString *error)
{
    // O_NONBLOCK: a FIFO with no writer would hold the open itself.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemError());
        return SetupFailed;
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemError());
        close(fd);
        return SetupFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("%1: %2").arg(path, notARegularFile(status.st_mode));
        close(fd);
        return BadCommandLine;
    }
    if (status.st_size > limit) {
        *error = tooLarge(path, status.st_size, limit, description);
        close(fd);
        return BadCommandLine;
    }
    // Only the open needed the flag; the reads are ordinary blocking ones.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file->device = status.st_dev;
    file->inode = status.st_ino;
    // One byte more than the limit shows a file that grew past it, or one
    // whose size says nothing (/proc).
    QByteArray &contents = file->contents;
    // With a limit of 100, a file of 40 bytes gets a buffer of 41: one read fills 40, the next
    // returns 0 and ends the loop.
    contents.resize(qsizetype(std::min<qint64>(status.st_size, limit) + 1));
    qint64 done = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a read of zero bytes would look like
        // the end of the file. With a limit of 100 and a reported size of 0, it grows from 1 to
        // 101 bytes.
        if (done == contents.size()) {
            if (done > limit)
                break;
            contents.resize(qsizetype(std::min(limit + 1, done + readChunk)));
        }
        const ssize_t got = read(fd, contents.data() + done, std::size_t(contents.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, systemError());
            close(fd);
            return SetupFailed;
        }
        if (got == 0)
            break;
        done += got;
    }
    close(fd);
    if (done > limit) {
        *error = QStringLiteral("%1: more than %2 bytes, larger than %3").arg(path).arg(limit).arg(description);
        contents.clear();
        return BadCommandLine;
    }
    // Drops the spare byte, and more if the file shrank.
    contents.truncate(qsizetype(done));
    return Done;
}

} // namespace cli

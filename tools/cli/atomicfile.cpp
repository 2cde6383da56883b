#include "atomicfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace cli {

namespace {

bool failWith(const QString &path, const QString &reason, QString *error)
{
    // A name of thousands of characters would bury the reason.
    const int shown = 160;
    const QString name = path.size() > shown ? path.left(shown) + QStringLiteral("... (%1 characters)").arg(path.size())
                                             : path;
    *error = QStringLiteral("cannot write %1: %2").arg(name, reason);
    return false;
}

// On Linux the file is first created unnamed in its directory (O_TMPFILE)
// and only named when committed: a name too long would pass the open and
// fail only then, after the work. So the names are measured here.
bool hasLegalName(const QString &path, QString *error)
{
    const QFileInfo file(path);
    const QByteArray absolute = QFile::encodeName(QDir::cleanPath(file.absoluteFilePath()));
    if (absolute.size() >= PATH_MAX)
        return failWith(path, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)), error);
    const QByteArray directory = QFile::encodeName(file.absolutePath());
    const long limit = pathconf(directory.constData(), _PC_NAME_MAX);
    const long nameMax = limit > 0 ? limit : NAME_MAX;
    const QList<QByteArray> components = absolute.split('/');
    for (const QByteArray &component : components) {
        if (component.size() > nameMax)
            return failWith(path, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)), error);
    }
    return true;
}

bool openBeside(QSaveFile &file, const QString &path, QString *error)
{
    if (!hasLegalName(path, error))
        return false;
    if (QFileInfo(path).isDir())
        return failWith(path, QStringLiteral("it is a directory"), error);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(path, file.errorString(), error);
    return true;
}

} // namespace

bool writeAtomically(const QString &path, const QByteArray &contents, QString *error)
{
    QSaveFile file(path);
    if (!openBeside(file, path, error))
        return false;
    // A write that the file system cut short is no error to QSaveFile,
    // which would commit the part written: what was written is checked, and
    // only errno holds the reason then.
    errno = 0;
    const bool written = file.write(contents) == contents.size() && file.flush()
        && file.error() == QFileDevice::NoError;
    if (!written) {
        const int writeError = errno;
        const QString reason = writeError != 0 ? QString::fromLocal8Bit(std::strerror(writeError))
                                               : file.errorString();
        file.cancelWriting();
        return failWith(path, reason, error);
    }
    if (!file.commit())
        return failWith(path, file.errorString(), error);
    return true;
}

bool writeAtomically(const QString &path, const QImage &image, QString *error)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return failWith(path, QStringLiteral("the image could not be encoded as PNG"), error);
    return writeAtomically(path, png, error);
}

bool canWriteAtomically(const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!openBeside(file, path, error))
        return false;
    file.cancelWriting();
    return true;
}

} // namespace cli

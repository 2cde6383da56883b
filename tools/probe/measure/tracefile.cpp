#include "tracefile.h"

#include "atomicfile.h"
#include "traceformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace probe {

namespace {

// Far above what a run's trace holds, a line a record, and well within the
// probe's memory: a program that writes on without end is refused.
constexpr qint64 largestTrace = qint64(256) << 20;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

TraceFile::TraceFile(std::optional<cli::TemporaryDirectory::OtherUser> programUser)
    : directory(QStringLiteral("probe"), programUser)
{
    if (directory.isValid())
        filePath = directory.filePath(QStringLiteral("trace"));
}

void TraceFile::addTo(QProcessEnvironment *environment, const QByteArray &runId) const
{
    environment->insert(QLatin1String(tracefmt::fileVariable), filePath);
    environment->insert(QLatin1String(tracefmt::runVariable), QString::fromLatin1(runId));
}

bool TraceFile::read(QByteArray *text, QString *error) const
{
    if (!isValid()) {
        *error = QStringLiteral("no directory for the trace: %1").arg(errorString());
        return false;
    }
    if (!QFileInfo::exists(filePath) && !QFileInfo(filePath).isSymLink()) {
        *error = QStringLiteral("the program wrote no trace to %1").arg(filePath);
        return false;
    }
    return readTraceFile(filePath, text, error);
}

bool readTraceFile(const QString &path, QByteArray *text, QString *error)
{
    // O_NONBLOCK: a FIFO in the file's place must not hold the probe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENOENT ? QStringLiteral("there is no trace %1").arg(path)
                                 : QStringLiteral("cannot read the trace %1: %2").arg(path, systemError());
        return false;
    }
    struct stat status = {};
    bool taken = false;
    if (::fstat(fd, &status) != 0) {
        *error = QStringLiteral("cannot read the trace %1: %2").arg(path, systemError());
    } else if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("the trace %1 is not a regular file").arg(path);
    } else if (status.st_size > largestTrace) {
        *error = QStringLiteral("the trace %1 is larger than %2 MiB").arg(path).arg(largestTrace >> 20);
    } else {
        // Read to the size it had when looked at, and no further, whatever
        // is still appended to it.
        text->resize(qsizetype(status.st_size));
        qsizetype done = 0;
        ssize_t got = 1;
        while (done < text->size() && got != 0) {
            got = ::read(fd, text->data() + done, size_t(text->size() - done));
            if (got < 0 && errno != EINTR)
                break;
            done += qMax(got, ssize_t(0));
        }
        taken = done == text->size();
        if (!taken)
            *error = QStringLiteral("cannot read the trace %1: %2")
                         .arg(path, got < 0 ? systemError() : QStringLiteral("it shrank while read"));
        text->truncate(done);
    }
    ::close(fd);
    return taken;
}

bool keepTrace(const QByteArray &text, const QString &directory, const Configuration &configuration, QString *path,
               QString *error)
{
    // The configuration's label names the run in the matrix; what a build's
    // name may hold beyond a file name's letters becomes a dash.
    QString name = configuration.label();
    if (configuration.repeat > 1)
        name += QStringLiteral(" repeat %1").arg(configuration.repeat);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._:+-]+"));
    name.replace(unsafe, QStringLiteral("-"));
    if (!QDir().mkpath(directory)) {
        *error = QStringLiteral("cannot make the directory %1 to keep the trace in").arg(directory);
        return false;
    }
    const QString kept = QDir(directory).filePath(name + QStringLiteral(".trace"));
    if (!cli::writeAtomically(kept, text, error))
        return false;
    *path = kept;
    return true;
}

} // namespace probe

#include "tracefile.h"

#include "traceformat.h"

#include <QFile>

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
    // O_NONBLOCK: a FIFO in the file's place must not hold the probe.
    const int fd = ::open(QFile::encodeName(filePath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENOENT ? QStringLiteral("the program wrote no trace to %1").arg(filePath)
                                 : QStringLiteral("cannot read the trace %1: %2").arg(filePath, systemError());
        return false;
    }
    struct stat status = {};
    bool taken = false;
    if (::fstat(fd, &status) != 0) {
        *error = QStringLiteral("cannot read the trace %1: %2").arg(filePath, systemError());
    } else if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("the trace %1 is not a regular file").arg(filePath);
    } else if (status.st_size > largestTrace) {
        *error = QStringLiteral("the trace %1 is larger than %2 MiB").arg(filePath).arg(largestTrace >> 20);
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
                         .arg(filePath, got < 0 ? systemError() : QStringLiteral("it shrank while read"));
        text->truncate(done);
    }
    ::close(fd);
    return taken;
}

} // namespace probe

/*
 * Maps the probe's three shared counter words into this process and unmaps them at destruction.
 * While nothing is mapped, after an empty path or a failed open(), counters() yields the object's
 * own words instead. A reference taken from counters() before a successful open() stays on those
 * private words, so open() comes first.
 */
#include "loadcountersfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

LoadCountersFile::~LoadCountersFile()
{
    if (mapped)
        munmap(mapped, sizeof *mapped);
}

bool LoadCountersFile::open(const QString &path, QString *error)
{
    if (path.isEmpty())
        return true;
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("the load counters %1: %2").arg(path, why);
        return false;
    };
    const auto systemError = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    // The mapping outlives the descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(systemError());
    struct stat status = {};
    // An empty file would still map, and the first store would then raise SIGBUS.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != off_t(sizeof *mapped)) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file of %1 bytes").arg(sizeof *mapped));
    }
    void *memory = mmap(nullptr, sizeof *mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Reads errno before close(), which may overwrite it.
    const QString mapError = memory == MAP_FAILED ? systemError() : QString();
    ::close(fd);
    if (memory == MAP_FAILED)
        return fail(mapError);
    // The probe zero-filled the file, which is the counters' starting state.
    mapped = static_cast<loadcounters::Counters *>(memory);
    mapped->taken.store(loadcounters::takenMark, std::memory_order_relaxed);
    return true;
}

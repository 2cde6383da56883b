/*
 * Shares a small file of counters between this process and the program it measures, through a
 * shared memory mapping. The constructor creates, sizes and maps the file, and addTo() puts its
 * path in the environment the program is to start with. From then on read() polls the mapping
 * without locks or system calls. A failed setup leaves counters null and the reason in error.
 */
#include "loadcounters.h"

#include "loadcountersformat.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace probe {

LoadCounters::LoadCounters(std::optional<cli::TemporaryDirectory::OtherUser> programUser)
    : directory(QStringLiteral("probe"), programUser)
{
    if (!directory.isValid()) {
        error = directory.errorString();
        return;
    }
    filePath = directory.filePath(QStringLiteral("load-counters"));
    // Made here, in a directory only this user can write, and never taken
    // over: whatever the program opens by this name is this file.
    const int fd = ::open(QFile::encodeName(filePath).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(filePath, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    void *memory = MAP_FAILED;
    const bool handed = !programUser || fchown(fd, programUser->user, programUser->group) == 0;
    // ftruncate() fills the new file with zeros, so counts start at 0; touching a mapped page of
    // an empty file would raise SIGBUS. Whichever call fails stops the chain, leaving its errno
    // for the message below.
    if (handed && ftruncate(fd, off_t(sizeof(loadcounters::Counters))) == 0)
        memory = mmap(nullptr, sizeof(loadcounters::Counters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED)
        error = QStringLiteral("%1: %2").arg(filePath, QString::fromLocal8Bit(std::strerror(errno)));
    else
        counters = static_cast<const loadcounters::Counters *>(memory);
    ::close(fd);
}

LoadCounters::~LoadCounters()
{
    if (counters)
        munmap(const_cast<loadcounters::Counters *>(counters), sizeof *counters);
}

void LoadCounters::addTo(QProcessEnvironment *environment) const
{
    environment->insert(QLatin1String(loadcounters::fileVariable), filePath);
}

LoadCounters::Reading LoadCounters::read() const
{
    Reading reading;
    // Relaxed loads order nothing between fields, so passes and timerSlots may stem from slightly
    // different moments.
    if (!counters || counters->taken.load(std::memory_order_relaxed) != loadcounters::takenMark)
        return reading;
    reading.taken = true;
    reading.passes = counters->passes.load(std::memory_order_relaxed);
    reading.timerSlots = counters->timerSlots.load(std::memory_order_relaxed);
    return reading;
}

} // namespace probe

/*
 * Opens client connections to Unix sockets; acceptsConnections makes one as a probe and closes it
 * at once.
 */
#include "unixsocket.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace drive {

int connectToUnixSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The path needs room for its terminating zero, which the zeroed address supplies: a sun_path
    // of 108 bytes takes at most 107.
    if (name.size() >= int(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // close may overwrite errno, and the caller needs the reason from connect.
        const int reason = errno;
        close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

bool acceptsConnections(const QString &path)
{
    const int fd = connectToUnixSocket(path);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace drive

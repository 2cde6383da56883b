#ifndef LOADBED_DRIVE_UNIXSOCKET_H
#define LOADBED_DRIVE_UNIXSOCKET_H

#include <QString>

namespace drive {

// A connected stream socket to the Unix socket at path, close-on-exec, or
// -1 with errno set (ENAMETOOLONG for a path that a socket address cannot
// hold).
int connectToUnixSocket(const QString &path);

// Whether a server accepts connections at path: how a desktop's parts tell
// that a server they started is ready, or that a socket left behind is
// stale.
bool acceptsConnections(const QString &path);

} // namespace drive

#endif // LOADBED_DRIVE_UNIXSOCKET_H

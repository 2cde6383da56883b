#ifndef LOADBED_DRIVE_ROOTPROGRAM_H
#define LOADBED_DRIVE_ROOTPROGRAM_H

// Programs built inside a root of another Debian release (tools/roots): how
// a tool tells one from a program of this machine and how it starts it.

#include "program.h"
#include "temporarydirectory.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace drive {

// The root made by tools/roots/roots.sh (each is marked with .loadbed-root)
// that holds path, or empty for a path of this machine's own. Taken from
// the path as it is written, without following a link: a link in a root
// leads within the root, where its programs run, whatever it names here.
// A tool that runs inside a root sees that root's mark at / and is at home
// there.
QString rootHolding(const QString &path);

// The file at path, a path under root, as the root's programs find it: with
// each link in it resolved inside the root, as though the root were /.
// Whether it is an executable file there.
bool isExecutableInRoot(const QString &root, const QString &path);

// Whether enterRoot can make a root's sandbox on this machine (bubblewrap,
// unprivileged user namespaces); error says why not. Without one, no
// program of a root is started at all.
bool canMakeSandbox(const QString &enterRoot, QString *error);

// The user a root's programs run as where that is not the caller: nobody,
// when the tools run as root (enter-root.sh drops to it). What the tools
// make for such a program to open is handed to that user.
std::optional<cli::TemporaryDirectory::OtherUser> sandboxUser();

// How to start executable, a program of root (a path under root): as the
// command of the root's sandbox that enterRoot (tools/roots/enter-root.sh)
// makes, which sees of the desktop only the sockets that the program's
// environment names, each of sharedDirectories at the same place, and
// qtDirectory, where given, read-only at qtPlaceInRoot.
// Program::start() finds the program in it.
ProgramCommand commandInRoot(const QString &root, const QString &enterRoot, const QString &executable,
                             const QStringList &arguments, const QStringList &sharedDirectories = {},
                             const QString &qtDirectory = QString());

// Where a Qt of one's own is seen in a root's sandbox: on an empty /mnt, as
// tools/qt/README.md shows, since the host's path to it is not in the root.
inline constexpr char qtPlaceInRoot[] = "/mnt/qt";

} // namespace drive

#endif // LOADBED_DRIVE_ROOTPROGRAM_H

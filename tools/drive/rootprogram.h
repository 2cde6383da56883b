#ifndef LOADBED_DRIVE_ROOTPROGRAM_H
#define LOADBED_DRIVE_ROOTPROGRAM_H

// Programs built inside a root of another Debian release (tools/roots): how
// a tool tells one from a program of this machine and how it starts it.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace drive {

// The root made by tools/roots/roots.sh (each is marked with .loadbed-root)
// that holds path, or empty for a path of this machine's own. A tool that
// runs inside a root sees that root's mark at / and is at home there.
QString rootHolding(const QString &path);

struct ProgramCommand
{
    QString executable;
    QStringList arguments;
};

// How to start executable, a program of root: through enterRoot
// (tools/roots/enter-root.sh), which mounts what a program there needs in a
// namespace of the program's own and execs chroot, so that the pid is the
// program's. The desktop's runtime directory of environment, with its
// session bus, the directory of a Wayland compositor's socket and each of
// sharedDirectories are seen at the same place inside.
ProgramCommand commandInRoot(const QString &root, const QString &enterRoot, const QString &executable,
                             const QStringList &arguments, const QProcessEnvironment &environment,
                             const QStringList &sharedDirectories = {});

} // namespace drive

#endif // LOADBED_DRIVE_ROOTPROGRAM_H

#ifndef LOADBED_DRIVE_PROCFS_H
#define LOADBED_DRIVE_PROCFS_H

// Readings of Linux's /proc: of one process, and walks over all of them.

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace drive::procfs {

// The numeric fields of /proc/PID/status ("VmHWM" in KiB,
// "voluntary_ctxt_switches", ...), whose counters are those of the main
// thread; empty when the process is gone.
QHash<QByteArray, long long> statusFields(pid_t pid);

// CPU time of all the process's threads, in nanoseconds, from the
// scheduler's own accounting: /proc/PID/stat counts in ticks of 10 ms, too
// coarse for a second at a few percent. -1 when the process is gone.
long long cpuTimeNs(pid_t pid);

// The arguments a process was started with, program name first.
QByteArrayList commandLine(pid_t pid);

// The files mapped into the process, each once, in the order of
// /proc/PID/maps: the program and the libraries it loaded among them. The
// kernel gives the paths as the process sees them; with root, the tree
// that is the process's / (a program in a root's sandbox), a file that is
// root's own at that path is named as this process sees it, under root,
// and any other keeps its path inside. Empty when the process is gone.
QStringList mappedFiles(pid_t pid, const QString &root = QString());

// The version of Qt that a process has loaded ("6.8.2"), from the name of
// the libQt<major>Core.so.<version> among mappedFiles(); empty when there is
// none. What the process runs with, whatever it was built against.
QString loadedQtVersion(pid_t pid);
QString qtVersionOfLibraries(const QStringList &files);
// The files of mappedFiles() that name which Qt a process runs with: its
// libQt<major>Core and the platform plugin it loaded (plugins/platforms/
// libq*.so), as far as it has loaded them.
QStringList qtFilesOfLibraries(const QStringList &files);

// The pid that the process knows itself by, the one of its own pid
// namespace (the last of NSpid in /proc/PID/status): what a program in a
// sandbox puts in _NET_WM_PID. pid itself for a process of this namespace,
// and when the process is gone.
pid_t ownPid(pid_t pid);

// The command name and pid, for messages: "dbus-launch (1234)".
QString describe(pid_t pid);

// True once the process no longer runs; a zombie counts as gone.
bool isGone(pid_t pid);

// Live processes whose parent is pid, and theirs, and so on.
QList<pid_t> descendantsOf(pid_t pid);

// Live processes whose environment holds entry ("NAME=VALUE"): everything
// started with an environment carries it on to what it starts, whoever
// becomes its parent. Processes of other users cannot be read and are not
// found.
QList<pid_t> processesWithEnvironment(const QByteArray &entry);

} // namespace drive::procfs

#endif // LOADBED_DRIVE_PROCFS_H

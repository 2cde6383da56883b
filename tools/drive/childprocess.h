#ifndef LOADBED_DRIVE_CHILDPROCESS_H
#define LOADBED_DRIVE_CHILDPROCESS_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include <sys/types.h>

namespace drive {

using Milliseconds = std::chrono::milliseconds;

// One process of the desktop itself (a server, the window manager, a bus),
// as opposed to the program under test. It dies with the thread that
// started it: if the driving process is killed, the child gets SIGTERM and
// cleans up after itself instead of staying behind. What it writes goes to
// a log that only this object can read. Stopped when destroyed.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The full path of a program in PATH, or empty.
    static QString findExecutable(const QString &name);
    // The same, or empty with an error that names the Debian package.
    static QString findExecutable(const QString &name, const QString &package, QString *error);

    // keepOpenFd stays open in the child.
    bool start(const QString &executable, const QStringList &arguments, const QProcessEnvironment &environment,
               QString *error, int keepOpenFd = -1);
    // For a server that says it is ready by writing a line to a descriptor
    // it is given (Xvfb's -displayfd, dbus-daemon's --print-address):
    // arguments gets the descriptor's number. Returns once the line has
    // come, or stops the server and says why.
    bool startAndReadLine(const QString &executable, const std::function<QStringList(int fd)> &arguments,
                          const QProcessEnvironment &environment, Milliseconds timeout, QByteArray *line,
                          QString *error);
    bool isRunning() const;
    // Empty while it runs or before it has started; once it has ended on
    // its own, how: "signal 9", "exit status 1".
    QString howItEnded() const;
    // SIGTERM, then SIGKILL if it does not end within five seconds; the
    // child is reaped either way. Does nothing once it has ended.
    void stop();
    // SIGKILL now, as a crash would end it.
    void kill();
    pid_t pid() const { return childPid; }
    // Everything it has written so far, trimmed.
    QByteArray output() const;
    // Stops the child; returns "name reason: what it wrote", for an error.
    QString stopWithReason(const QString &reason);

private:
    QString name;
    pid_t childPid = -1;
    int logFd = -1;
};

// errno as text, for messages.
QString systemError();

// For a child between fork and exec, with only async-signal-safe calls: it
// gets SIGTERM when the thread of parent that forked it ends, and ends at
// once if parent has already gone.
void dieWithParent(pid_t parent);

} // namespace drive

#endif // LOADBED_DRIVE_CHILDPROCESS_H

#ifndef LOADBED_XDRIVE_CHILDPROCESS_H
#define LOADBED_XDRIVE_CHILDPROCESS_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

#include <sys/types.h>

namespace xdrive {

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

    // keepOpenFd stays open in the child: the write end of a ReadinessPipe.
    bool start(const QString &executable, const QStringList &arguments, const QProcessEnvironment &environment,
               QString *error, int keepOpenFd = -1);
    bool isRunning() const;
    // SIGTERM, then SIGKILL if it does not end within five seconds; the
    // child is reaped either way. Does nothing once it has ended.
    void stop();
    // SIGKILL now, as a crash would end it.
    void kill();
    pid_t pid() const { return childPid; }
    // Everything it has written so far, trimmed.
    QByteArray output() const;

private:
    pid_t childPid = -1;
    int logFd = -1;
};

// Servers that say when they are ready by writing a line to a descriptor
// they are given (Xvfb's -displayfd, dbus-daemon's --print-address): the
// child gets the write end, the caller waits for the line.
class ReadinessPipe
{
public:
    ReadinessPipe();
    ~ReadinessPipe();
    ReadinessPipe(const ReadinessPipe &) = delete;
    ReadinessPipe &operator=(const ReadinessPipe &) = delete;

    bool isValid() const { return readFd >= 0; }
    int writeEnd() const { return writeFd; }
    // Once the child has its copy: then the pipe reports the child's end.
    void closeWriteEnd();

    enum class Result { Line, TimedOut, Closed };
    // The first line, without its newline.
    Result readLine(Milliseconds timeout, QByteArray *line);

private:
    int readFd = -1;
    int writeFd = -1;
};

// errno as text, for messages.
QString systemError();

} // namespace xdrive

#endif // LOADBED_XDRIVE_CHILDPROCESS_H

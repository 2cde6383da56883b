/*
 * Starts a program with fork and execve, watches it, and ends it together with its output log.
 * start() prepares all memory before the fork and sends the child's output to an unlinked file,
 * which output() can read even after the child has gone. startAndReadLine() adds a pipe on which
 * the child reports that it is ready. childPid is the shared state: it is positive from a
 * successful start until stop() or kill() has dealt with the child, and the calls that look at the
 * child leave it unreaped for them.
 */
#include "childprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace drive {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child to end for at most timeout; true once it is reaped.
bool reap(pid_t pid, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const pid_t result = waitpid(pid, nullptr, WNOHANG);
        // ECHILD means that there is no such child left to wait for, which counts as reaped.
        if (result == pid || (result < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(5);
    }
}

// A log file nobody else can open: it is gone as soon as it is closed.
int anonymousLog()
{
    char name[] = "/tmp/loadbed-drive-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
        unlink(name);
        // The child gets the log through dup2, whose copies do not inherit this flag, so its
        // output survives the execve.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

std::vector<std::string> toStdStrings(const QStringList &list)
{
    std::vector<std::string> strings;
    strings.reserve(std::size_t(list.size()));
    for (const QString &entry : list)
        strings.push_back(entry.toLocal8Bit().toStdString());
    return strings;
}

// The pointers lead into the strings themselves, so the vector passed in must outlive the result
// and stay unchanged. The null at the end is what execve takes as the end of the list.
std::vector<char *> pointersTo(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string &string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The read end stays here, the write end goes to the child.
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

ReadinessPipe::ReadinessPipe()
{
    int ends[2];
    if (pipe(ends) != 0)
        return;
    readFd = ends[0];
    writeFd = ends[1];
    // Just the read end is closed on exec; the write end has to survive it, since the child
    // reports through it.
    fcntl(readFd, F_SETFD, FD_CLOEXEC);
}

ReadinessPipe::~ReadinessPipe()
{
    closeWriteEnd();
    if (readFd >= 0)
        close(readFd);
}

void ReadinessPipe::closeWriteEnd()
{
    if (writeFd >= 0)
        close(writeFd);
    // Forgotten once closed, so the destructor's second call cannot close a descriptor that has
    // since got the same number.
    writeFd = -1;
}

ReadinessPipe::Result ReadinessPipe::readLine(Milliseconds timeout, QByteArray *line)
{
    QByteArray answer;
    const auto deadline = Clock::now() + timeout;
    // The line may come in pieces, and one deadline covers them all: "4" and then "2\n" give "42".
    // Whatever follows the newline is dropped.
    while (!answer.contains('\n')) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Result::TimedOut;
        pollfd descriptor{readFd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to wait on.
        if (poll(&descriptor, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[256];
        const ssize_t count = read(readFd, buffer, sizeof buffer);
        // Zero means that no write end is open any more, usually because the child has ended; an
        // incomplete line is not returned.
        if (count <= 0)
            return Result::Closed;
        answer.append(buffer, static_cast<int>(count));
    }
    *line = answer.left(answer.indexOf('\n'));
    return Result::Line;
}

} // namespace

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Runs in the child between fork and exec, so it may use async-signal-safe calls only. The setting
// stays in force across an ordinary execve.
void dieWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no signal would come. A changed
    // parent pid shows this, so the order of the two steps matters.
    if (getppid() != parent)
        _exit(127);
}

ChildProcess::~ChildProcess()
{
    stop();
    if (logFd >= 0)
        close(logFd);
}

QString ChildProcess::findExecutable(const QString &name)
{
    // A name with a slash is a path and is not searched for in PATH, as in a shell.
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo info(name);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    const QStringList directories = QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'));
    for (const QString &directory : directories) {
        // An empty entry in PATH stands for the current directory.
        const QFileInfo candidate(QDir(directory.isEmpty() ? QStringLiteral(".") : directory), name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return QString();
}

QString ChildProcess::findExecutable(const QString &name, const QString &package, QString *error)
{
    QString found = findExecutable(name);
    if (found.isEmpty())
        *error = QStringLiteral("%1 not found in PATH (Debian package %2)").arg(name, package);
    return found;
}

bool ChildProcess::start(const QString &executable, const QStringList &arguments,
                         const QProcessEnvironment &environment, QString *error, int keepOpenFd)
{
    // One object holds one child at a time. The old log is replaced as well, so output() belongs
    // to the latest start.
    stop();
    if (logFd >= 0)
        close(logFd);
    logFd = anonymousLog();
    name = QFileInfo(executable).fileName();

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argumentStrings = toStdStrings(QStringList(executable) + arguments);
    std::vector<std::string> environmentStrings = toStdStrings(environment.toStringList());
    std::vector<char *> argv = pointersTo(argumentStrings);
    std::vector<char *> envp = pointersTo(environmentStrings);
    const int childOutput = logFd;

    // Read before the fork: asked in the child, getppid() could already name a new parent.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        *error = QStringLiteral("fork: %1").arg(systemError());
        return false;
    }
    if (child == 0) {
        dieWithParent(parent);
        // Out of the terminal's process group: a Ctrl-C meant for the driver
        // reaches the child through the driver's clean-up or the signal above.
        setpgid(0, 0);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(childOutput >= 0 ? childOutput : devNull, STDOUT_FILENO);
        dup2(childOutput >= 0 ? childOutput : devNull, STDERR_FILENO);
        // Drops what the child inherited from this process, except the descriptor it is to report
        // on. The log stays open as its standard output and error.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepOpenFd)
                close(fd);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached when execve fails. _exit skips the exit handlers and buffered output copied from
        // the parent.
        _exit(127);
    }
    // True means that the fork worked. A program that could not be executed shows later, as a
    // child that ended with status 127.
    childPid = child;
    return true;
}

bool ChildProcess::isRunning() const
{
    if (childPid <= 0)
        return false;
    // WNOWAIT: looks without reaping, so that stop() still finds the child.
    siginfo_t info{};
    // If the child has not ended, WNOHANG leaves si_pid at zero, which differs from childPid and
    // so reads as running.
    if (waitid(P_PID, static_cast<id_t>(childPid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        return false;
    return info.si_pid != childPid;
}

QString ChildProcess::howItEnded() const
{
    if (childPid <= 0)
        return QString();
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(childPid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid != childPid)
        return QString();
    // si_status holds the exit code after a normal exit and the signal number otherwise: a child
    // killed by SIGKILL gives "signal 9".
    return info.si_code == CLD_EXITED ? QStringLiteral("exit status %1").arg(info.si_status)
                                      : QStringLiteral("signal %1").arg(info.si_status);
}

void ChildProcess::stop()
{
    if (childPid <= 0)
        return;
    ::kill(childPid, SIGTERM);
    // The child has five seconds to clean up after SIGTERM before it is killed outright.
    if (!reap(childPid, Milliseconds(5000))) {
        ::kill(childPid, SIGKILL);
        reap(childPid, Milliseconds(5000));
    }
    childPid = -1;
}

void ChildProcess::kill()
{
    if (childPid <= 0)
        return;
    ::kill(childPid, SIGKILL);
    reap(childPid, Milliseconds(5000));
    childPid = -1;
}

bool ChildProcess::startAndReadLine(const QString &executable, const std::function<QStringList(int fd)> &arguments,
                                    const QProcessEnvironment &environment, Milliseconds timeout, QByteArray *line,
                                    QString *error)
{
    ReadinessPipe ready;
    if (!ready.isValid()) {
        *error = QStringLiteral("pipe: %1").arg(systemError());
        return false;
    }
    // The descriptor's number is passed twice: to the callback, so that the arguments can name it,
    // and to start(), so that it stays open in the child.
    if (!start(executable, arguments(ready.writeEnd()), environment, error, ready.writeEnd()))
        return false;
    // With this copy still open, the pipe would not report the child's end, and a crash at start
    // would look like a time-out.
    ready.closeWriteEnd();
    switch (ready.readLine(timeout, line)) {
    case ReadinessPipe::Result::Line:
        return true;
    case ReadinessPipe::Result::TimedOut:
        *error = stopWithReason(QStringLiteral("did not start within %1 ms").arg(timeout.count()));
        return false;
    case ReadinessPipe::Result::Closed:
        break;
    }
    *error = stopWithReason(QStringLiteral("did not start"));
    return false;
}

QString ChildProcess::stopWithReason(const QString &reason)
{
    // Stopped first, so that the log also holds what the child wrote while ending.
    stop();
    const QByteArray written = output();
    return name + QLatin1Char(' ') + reason + (written.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(written));
}

QByteArray ChildProcess::output() const
{
    QByteArray text;
    if (logFd < 0)
        return text;
    char buffer[4096];
    ssize_t count = 0;
    off_t offset = 0;
    // pread keeps an offset of its own. The child's output shares this descriptor's file position,
    // so moving it here would make a running child write in the wrong place.
    while ((count = pread(logFd, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, static_cast<int>(count));
        offset += count;
    }
    return text.trimmed();
}

} // namespace drive

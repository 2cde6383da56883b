/*
 * Drives programs on a private X screen: it starts an Xvfb server, puts openbox on it, runs a
 * program there and plays its user through XTest while reading windows, focus and pixels back.
 * XvfbServer comes first, because the other classes take the display name it hands out. Server and
 * manager share the fork and exec helpers at the top, while Program leaves its child to QProcess
 * and reads its counters from /proc. Display owns one xcb connection: its questions are blocking
 * round trips, its input calls only queue and flush, and waitUntil() polls for their effect.
 */
#include "xdrive.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <QThread>

#include <xcb/xtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

namespace xdrive {

namespace {

using Clock = std::chrono::steady_clock;

// A plain unique_ptr would call delete, which must not be given memory from malloc().
template <typename T>
struct FreeDeleter
{
    void operator()(T *pointer) const { std::free(pointer); }
};
// xcb hands out replies allocated with malloc().
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// A child that dies with us: if the driving process is killed, the server and
// the window manager get SIGTERM and clean up after themselves instead of
// staying behind.
pid_t spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
            int outputFd, int keepOpenFd)
{
    // Both pointer arrays are built before the fork, because allocating in the child could hang on
    // a heap lock that another thread held at that moment. They borrow the strings of the
    // arguments, which stay alive until the exec.
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    // Taken before the fork, so that the child has a value to compare getppid() with.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;

    // Only async-signal-safe calls from here on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl(). If it died in between, the
    // child already has another parent and has to leave by itself.
    if (getppid() != parent)
        _exit(127);
    // Out of the terminal's process group: a Ctrl-C meant for the driver
    // reaches the child through the driver's clean-up or the signal above.
    setpgid(0, 0);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    // With a log, both streams share one file offset, so neither overwrites the other's text.
    // Without one they go to /dev/null.
    dup2(outputFd >= 0 ? outputFd : devNull, STDOUT_FILENO);
    dup2(outputFd >= 0 ? outputFd : devNull, STDERR_FILENO);
    // Drops descriptors inherited from the driver, which would otherwise stay open as long as the
    // child lives. This must follow the dup2() calls: outputFd itself is closed here, and only its
    // copies on 1 and 2 remain. A keepOpenFd of -1 spares nothing.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepOpenFd)
            close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve() failed. _exit() skips the exit handlers and stream buffers copied
    // from the parent.
    _exit(127);
}

// The driver's own variables without both display names, so that a child does not end up on the
// desktop the driver runs on. DISPLAY comes back only with the value given; an empty one leaves it
// out.
std::vector<std::string> currentEnvironment(const QString &display)
{
    std::vector<std::string> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys()) {
        if (name == QLatin1String("DISPLAY") || name == QLatin1String("WAYLAND_DISPLAY"))
            continue;
        environment.push_back((name + QLatin1Char('=') + system.value(name)).toStdString());
    }
    if (!display.isEmpty())
        environment.push_back(("DISPLAY=" + display).toStdString());
    return environment;
}

// Takes the first hit in PATH order and returns an empty string on a miss. An empty entry stands
// for the current directory, as in a shell: "/usr/bin::/bin" tries "./Xvfb" second.
std::string findExecutable(const char *name)
{
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray &directory : path.split(':')) {
        std::string candidate = (directory.isEmpty() ? QByteArray(".") : directory).toStdString()
            + '/' + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Waits for the child to end for at most timeout; true once it is reaped.
bool reap(pid_t pid, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // waitpid() gives 0 while the child still runs. ECHILD means there is nothing left to
        // collect, which counts as reaped.
        const pid_t result = waitpid(pid, nullptr, WNOHANG);
        if (result == pid || (result < 0 && errno == ECHILD))
            return true;
        // Tested after waitpid(), so even a zero timeout looks once.
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(5);
    }
}

// Asks first, so that the child can clean up, and kills only if it is still there after 5 s. With
// both waits used up this blocks for about 10 s. Collecting the child in either step keeps a
// zombie from staying behind.
void terminateChild(pid_t pid)
{
    kill(pid, SIGTERM);
    if (!reap(pid, Milliseconds(5000))) {
        kill(pid, SIGKILL);
        reap(pid, Milliseconds(5000));
    }
}

bool childHasExited(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT only looks and leaves the child to be reaped later, so its pid cannot pass to a
    // foreign process before terminateChild() signals it. While the child runs, si_pid keeps the
    // zero set above and differs from pid. A failing call, as for a child already reaped, counts
    // as exited.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        return true;
    return info.si_pid == pid;
}

// The file offset is shared with the child that writes the log, so the child must have ended
// before this rewinds it; both callers stop it first. A descriptor of -1 gives an empty text,
// which they leave out of their message.
QByteArray readAllFrom(int fd)
{
    QByteArray text;
    if (fd < 0)
        return text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<int>(count));
    return text.trimmed();
}

bool isListening(const QByteArray &socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path would leave no room for the closing zero byte, which comes from
    // the zeroed struct.
    if (std::size_t(socketPath.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The socket file of a dead server refuses the connection, so connecting tells a live server
    // from a leftover.
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

// A log file nobody else can open: it is gone as soon as it is closed.
int anonymousLog()
{
    char name[] = "/tmp/loadbed-xdrive-XXXXXX";
    // On failure -1 goes back to the caller: spawn() then falls back to /dev/null and the start
    // goes on without a log.
    const int fd = mkstemp(name);
    if (fd >= 0)
        unlink(name);
    return fd;
}

// A null error means that the caller does not want the text.
void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// Keeps only lines whose whole value is one number: "VmRSS: 5120 kB" is stored as 5120, while
// "Uid:" with its several numbers is dropped. If the process is gone the table is empty, which the
// readers turn into -1 through their default value.
QHash<QByteArray, long long> procStatusFields(pid_t pid)
{
    QHash<QByteArray, long long> fields;
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        QByteArray value = line.mid(colon + 1).trimmed();
        if (value.endsWith(" kB"))
            value.chop(3);
        bool ok = false;
        const long long number = value.toLongLong(&ok);
        if (ok)
            fields.insert(line.left(colon), number);
    }
    return fields;
}

} // namespace

// ---------------------------------------------------------------- XvfbServer

XvfbServer::XvfbServer() = default;

XvfbServer::XvfbServer(const Options &options)
    : options(options)
{
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(QString *error)
{
    // A running server is kept, along with the display number that clients already use. Otherwise
    // stop() reaps a dead one and removes its files before its pid and number are overwritten.
    if (isRunning())
        return true;
    stop();

    const std::string executable = findExecutable("Xvfb");
    if (executable.empty()) {
        setError(error, QStringLiteral("Xvfb not found in PATH (Debian package xvfb)"));
        return false;
    }
    int ready[2];
    if (pipe(ready) != 0) {
        setError(error, QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const int log = anonymousLog();
    // A width of 1280, a height of 800 and a depth of 24 give "1280x800x24".
    const std::string screen = std::to_string(options.width) + 'x' + std::to_string(options.height)
        + 'x' + std::to_string(options.depth);
    std::vector<std::string> arguments{executable, "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp",
                                       "-screen", "0", screen};
    for (const QString &argument : options.arguments)
        arguments.push_back(argument.toStdString());
    // The environment names no display, since the server is what provides one. The writing end of
    // the pipe has to survive the exec, because Xvfb is told its number on the command line.
    const pid_t child = spawn(arguments, currentEnvironment(QString()), log, ready[1]);
    // The driver's copy has to go. While it is open, read() cannot report the end of the pipe when
    // the server dies, and the loop below would run to its deadline.
    close(ready[1]);
    if (child < 0) {
        close(ready[0]);
        if (log >= 0)
            close(log);
        setError(error, QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    serverPid = child;
    // Kept apart from serverPid because it has to outlive it: removeLeftovers() compares the lock
    // file with it when the process is gone.
    lastPid = child;

    // The server writes its display number once it accepts connections.
    QByteArray answer;
    const auto deadline = Clock::now() + options.startTimeout;
    // The number may arrive in pieces, so reading goes on to the newline: "9" followed by "9" and
    // a newline is display 99, and the first piece alone would name display 9.
    while (!answer.contains('\n')) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd descriptor{ready[0], POLLIN, 0};
        // A timeout and an interruption by a signal both lead back to the deadline test.
        if (poll(&descriptor, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[32];
        const ssize_t count = read(ready[0], buffer, sizeof buffer);
        if (count <= 0)
            break;  // the server is gone
        answer.append(buffer, static_cast<int>(count));
    }
    close(ready[0]);

    bool ok = false;
    const int number = answer.trimmed().toInt(&ok);
    if (!answer.contains('\n') || !ok) {
        // Judged before stop(), which can take seconds itself and would make an early exit look
        // like a timeout.
        const bool timedOut = Clock::now() >= deadline;
        // Ends the server before its log is read, so that the text is complete.
        stop();
        const QByteArray output = readAllFrom(log);
        if (log >= 0)
            close(log);
        setError(error, QStringLiteral("Xvfb did not start%1%2")
                            .arg(timedOut ? QStringLiteral(" within %1 ms").arg(options.startTimeout.count())
                                          : QString(),
                                 output.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(output)));
        return false;
    }
    if (log >= 0)
        close(log);  // the server keeps its own copy and writes what it has to say there
    // Set only here, so a failed start leaves no number behind for displayName() or
    // removeLeftovers().
    displayNumber = number;
    return true;
}

// The order matters: a socket stops answering only when its server is gone, and removeLeftovers()
// spares one that still answers. After killHard() there is no process left to signal, but the
// files are still removed.
void XvfbServer::stop()
{
    if (serverPid > 0) {
        terminateChild(serverPid);
        serverPid = -1;
    }
    removeLeftovers();
}

// Acts out a crash, as SIGKILL gives the server no chance to tidy up. Only serverPid is cleared;
// lastPid and displayNumber stay, because the later stop() needs them to find and recognise the
// files.
void XvfbServer::killHard()
{
    if (serverPid <= 0)
        return;
    kill(serverPid, SIGKILL);
    reap(serverPid, Milliseconds(5000));
    serverPid = -1;
    // The socket and the lock file stay as a crash leaves them until stop().
}

// A server that ends by a signal it cannot catch leaves its socket behind
// (and its lock file; with -displayfd Xvfb makes none). Only what is ours
// goes: a socket that still answers belongs to a server that took the
// display number since, and a lock file names the server's pid.
void XvfbServer::removeLeftovers()
{
    if (displayNumber < 0 || lastPid <= 0)
        return;
    const QByteArray socketPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(displayNumber).toLocal8Bit();
    if (QFile::exists(QString::fromLocal8Bit(socketPath)) && !isListening(socketPath))
        QFile::remove(QString::fromLocal8Bit(socketPath));
    const QString lockPath = QStringLiteral("/tmp/.X%1-lock").arg(displayNumber);
    QFile lock(lockPath);
    if (lock.open(QIODevice::ReadOnly)) {
        bool ok = false;
        // The lock file holds the pid as padded text, so "      4711" with a newline is read as
        // 4711. If the content is no number, the file stays.
        const pid_t owner = static_cast<pid_t>(lock.readAll().trimmed().toInt(&ok));
        lock.close();
        if (ok && owner == lastPid)
            QFile::remove(lockPath);
    }
    // With both forgotten a second call does nothing; by then the number may belong to another
    // server.
    displayNumber = -1;
    lastPid = -1;
}

// Notices a crashed server although serverPid stays set until stop() or the next start() reaps it.
bool XvfbServer::isRunning() const
{
    return serverPid > 0 && !childHasExited(serverPid);
}

// Number 99 gives ":99". The name is still there after killHard() and goes with stop().
QString XvfbServer::displayName() const
{
    return displayNumber < 0 ? QString() : QStringLiteral(":%1").arg(displayNumber);
}

pid_t XvfbServer::pid() const
{
    return serverPid;
}

// ------------------------------------------------------------- WindowManager

WindowManager::~WindowManager()
{
    stop();
}

bool WindowManager::start(const QString &display, QString *error, Milliseconds timeout)
{
    stop();
    const std::string executable = findExecutable("openbox");
    if (executable.empty()) {
        setError(error, QStringLiteral("openbox not found in PATH (Debian package openbox)"));
        return false;
    }
    // Opened before the child is started, so an unreachable display fails with its own message and
    // leaves no process behind. It serves only to watch the manager arrive and closes on return.
    std::unique_ptr<Display> connection = Display::open(display, error);
    if (!connection)
        return false;

    const int log = anonymousLog();
    managerPid = spawn({executable, "--sm-disable"}, currentEnvironment(display), log, -1);
    if (managerPid < 0) {
        if (log >= 0)
            close(log);
        setError(error, QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }

    // The selection says a manager is there; the check window that it sets
    // up right after says it has finished taking over the screen.
    xcb_connection_t *c = connection->connection();
    // atom() creates names the server does not know yet, so asking before the manager is up still
    // gives atoms to wait on.
    const xcb_atom_t selection = connection->atom("WM_S0");
    const xcb_atom_t check = connection->atom("_NET_SUPPORTING_WM_CHECK");
    bool exited = false;
    const bool ready = connection->waitUntil(
        [&] {
            // Ends the wait at once when openbox dies. waitUntil() returns true then as well, so
            // exited has to tell the two cases apart.
            if (childHasExited(managerPid)) {
                exited = true;
                return true;
            }
            Reply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
            if (!owner || owner->owner == XCB_WINDOW_NONE)
                return false;
            Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
                c, xcb_get_property(c, 0, connection->root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
            // One window id is 4 bytes. A missing property, or one of another type, has length 0
            // and the wait goes on.
            return property && xcb_get_property_value_length(property.get()) == 4;
        },
        timeout);
    if (!ready || exited) {
        // As with the server, the log is read only when its writer has ended.
        stop();
        const QByteArray output = readAllFrom(log);
        if (log >= 0)
            close(log);
        setError(error, QStringLiteral("openbox %1%2")
                            .arg(exited ? QStringLiteral("exited at start")
                                        : QStringLiteral("did not take over the screen within %1 ms")
                                              .arg(timeout.count()),
                                 output.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(output)));
        return false;
    }
    if (log >= 0)
        close(log);
    return true;
}

void WindowManager::stop()
{
    if (managerPid > 0) {
        terminateChild(managerPid);
        managerPid = -1;
    }
}

// ------------------------------------------------------------------- Program

Program::Program() = default;

// Ends the child before QProcess is destroyed, whose own destructor warns about a process that
// still runs. SIGKILL cannot be caught, so the 5 s are only an upper limit.
Program::~Program()
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

bool Program::start(const QString &executable, const QStringList &arguments, const QString &display,
                    QString *error, const QStringList &extraEnvironment)
{
    if (process && process->state() != QProcess::NotRunning) {
        setError(error, QStringLiteral("the program is already running"));
        return false;
    }
    errorLog = std::make_unique<QTemporaryFile>();
    if (!errorLog->open()) {
        setError(error, QStringLiteral("cannot create a log file: %1").arg(errorLog->errorString()));
        return false;
    }
    // The old log went with the old temporary file. Its cached text has to go as well, or
    // standardError() could report a previous run.
    collectedError.clear();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited display or platform choice could send the program to the user's own desktop or
    // away from X. The extra entries are applied last and can set these names again.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    for (const QString &entry : extraEnvironment) {
        const int equals = entry.indexOf(QLatin1Char('='));
        // Splits at the first '=', so "A=b=c" sets A to "b=c". An entry without '=', or with
        // nothing before it, is passed over.
        if (equals > 0)
            environment.insert(entry.left(equals), entry.mid(equals + 1));
    }

    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // The child writes straight into the file, so it cannot block on a full pipe while the driver
    // is not reading.
    process->setStandardErrorFile(errorLog->fileName());
    process->start(executable, arguments);
    if (!process->waitForStarted(10000)) {
        setError(error, QStringLiteral("cannot start %1: %2").arg(executable, process->errorString()));
        // Dropped so that pid() gives -1 and the other queries treat the program as not started.
        process.reset();
        return false;
    }
    return true;
}

pid_t Program::pid() const
{
    return process ? static_cast<pid_t>(process->processId()) : -1;
}

// More than a query: it lets QProcess collect a child that has ended, after which exitCode() and
// exitStatus() hold its result.
bool Program::isRunning() const
{
    if (!process)
        return false;
    // Without an event loop QProcess learns of the child's end only here.
    process->waitForFinished(0);
    return process->state() != QProcess::NotRunning;
}

// Tells whether the program is down at the end of the wait, so one that was not started gives true
// at once.
bool Program::waitForExit(Milliseconds timeout)
{
    if (!process || process->state() == QProcess::NotRunning)
        return true;
    process->waitForFinished(static_cast<int>(timeout.count()));
    return process->state() == QProcess::NotRunning;
}

// Without a process this says NormalExit, so it means something only after a start; exitCode()
// marks that case with -1.
QProcess::ExitStatus Program::exitStatus() const
{
    return process ? process->exitStatus() : QProcess::NormalExit;
}

int Program::exitCode() const
{
    return process ? process->exitCode() : -1;
}

// Reads the whole log anew through a handle of its own, so it works while the program still writes
// and returns everything so far, not just what is new. If the file cannot be opened, the text of
// the last successful read is returned.
QByteArray Program::standardError()
{
    if (errorLog) {
        QFile file(errorLog->fileName());
        if (file.open(QIODevice::ReadOnly))
            collectedError = file.readAll();
    }
    return collectedError;
}

// Sends SIGTERM and returns at once; waitForExit() tells whether the program followed.
void Program::terminate()
{
    if (process)
        process->terminate();
}

void Program::kill()
{
    if (process)
        process->kill();
}

// isRunning() comes first so that pid() is that of a process not yet collected. A field that
// cannot be read gives -1 too.
long long Program::voluntaryContextSwitches() const
{
    return isRunning() ? procStatusFields(pid()).value("voluntary_ctxt_switches", -1) : -1;
}

// Samples the counter, sleeps for span and samples again: 1200 before and 1260 after give 60. If
// either reading fails the result is -1, not a misleading difference.
long long Program::voluntaryContextSwitchesOver(Milliseconds span, Milliseconds *measured) const
{
    if (!isRunning())
        return -1;
    const char *field = "voluntary_ctxt_switches";
    const long long before = procStatusFields(pid()).value(field, -1);
    const auto began = Clock::now();
    QThread::msleep(static_cast<unsigned long>(span.count()));
    const long long after = procStatusFields(pid()).value(field, -1);
    // The sleep can overrun span, so a rate has to be based on this time. It stays untouched when
    // the program was not running.
    if (measured)
        *measured = std::chrono::duration_cast<Milliseconds>(Clock::now() - began);
    return before < 0 || after < 0 ? -1 : after - before;
}

// The kernel keeps this high-water mark, so a short peak between two calls still shows, unlike in
// residentKiB().
long long Program::peakResidentKiB() const
{
    return isRunning() ? procStatusFields(pid()).value("VmHWM", -1) : -1;
}

long long Program::residentKiB() const
{
    return isRunning() ? procStatusFields(pid()).value("VmRSS", -1) : -1;
}

long long Program::cpuTimeMs() const
{
    if (!isRunning())
        return -1;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid()));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The command name may hold spaces and parentheses; fields follow the last ')'.
    const QByteArray stat = file.readAll();
    // From "4711 (a b) S 1 ..." this keeps "S 1 ...", so field n lands at index n - 3: fields 14
    // and 15 are at 11 and 12, which is why at least 13 entries are needed.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // After the name: state is field 3, utime field 14, stime field 15.
    if (fields.size() < 13)
        return -1;
    const long long ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // At 100 ticks a second, 250 ticks are 2500 ms. Dividing first would lose the half second.
    return ticksPerSecond > 0 ? ticks * 1000 / ticksPerSecond : -1;
}

// ------------------------------------------------------------------- Display

struct Display::Private
{
    // Owned by the Display, whose destructor closes it.
    xcb_connection_t *connection = nullptr;
    // Points into the setup data of the connection, so it is valid just as long and must not be
    // freed.
    xcb_screen_t *screen = nullptr;
    // An atom keeps its value while the server runs, so one round trip for a name is enough.
    QHash<QByteArray, xcb_atom_t> atoms;

    xcb_keycode_t minKeycode = 0;
    xcb_keycode_t maxKeycode = 0;
    // Row width of the table below: the entries of a keycode start at (code - minKeycode) *
    // keysymsPerKeycode.
    int keysymsPerKeycode = 0;
    std::vector<xcb_keysym_t> keysyms;

    // A code of 0 means that no key was found; X keycodes start at 8.
    struct Key
    {
        xcb_keycode_t code = 0;
        bool shifted = false;
    };
    Key keyFor(xcb_keysym_t keysym);
    void fakeKey(xcb_keycode_t code, bool press);
    void loadKeymap();
};

// Runs at the first keyFor() and keeps the table from then on, so a later change of the layout is
// not seen. If the reply fails, keysyms stays empty and the next keyFor() tries again.
void Display::Private::loadKeymap()
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    minKeycode = setup->min_keycode;
    maxKeycode = setup->max_keycode;
    // Both ends count: 8 to 255 makes 248 keycodes, which fits the 8 bits of the request.
    const auto count = static_cast<uint8_t>(maxKeycode - minKeycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, minKeycode, count), nullptr));
    if (!mapping)
        return;
    keysymsPerKeycode = mapping->keysyms_per_keycode;
    const xcb_keysym_t *first = xcb_get_keyboard_mapping_keysyms(mapping.get());
    // Copied, because the list lies inside the reply and is freed with it.
    keysyms.assign(first, first + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
}

// The unshifted position wins; a keysym found only on the shift level is
// typed with Shift held.
Display::Private::Key Display::Private::keyFor(xcb_keysym_t keysym)
{
    if (keysyms.empty())
        loadKeymap();
    Key shifted;
    // The counter is an int because an 8-bit one would wrap after 255 and the loop would not end.
    for (int code = minKeycode; code <= maxKeycode && keysymsPerKeycode > 0; ++code) {
        // With 8 as the lowest code and 7 keysyms to a key, code 38 starts at 30 * 7 = 210. If 'a'
        // stands at 210 and 'A' at 211, asking for 'a' gives code 38 unshifted and asking for 'A'
        // gives code 38 with Shift.
        const std::size_t base = std::size_t(code - minKeycode) * std::size_t(keysymsPerKeycode);
        if (base + 1 >= keysyms.size())
            break;
        if (keysyms[base] == keysym)
            return {static_cast<xcb_keycode_t>(code), false};
        // Remembered and not returned, as a later key may still carry the keysym without Shift.
        // The first such key is kept.
        if (shifted.code == 0 && keysymsPerKeycode > 1 && keysyms[base + 1] == keysym)
            shifted = {static_cast<xcb_keycode_t>(code), true};
    }
    if (shifted.code == 0)
        qWarning("xdrive: keysym 0x%x is on no key of this server", keysym);
    return shifted;
}

// Queues the event without flushing, so that tapKey() can send a whole stroke in one go. The
// callers flush.
void Display::Private::fakeKey(xcb_keycode_t code, bool press)
{
    xcb_test_fake_input(connection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, 0);
}

Display::~Display()
{
    if (d && d->connection)
        xcb_disconnect(d->connection);
}

std::unique_ptr<Display> Display::open(const QString &name, QString *error)
{
    std::unique_ptr<Display> display(new Display);
    display->d = std::make_unique<Private>();
    int screenNumber = 0;
    const QByteArray encodedName = name.toLocal8Bit();
    // An empty name becomes null, for which xcb takes DISPLAY from the environment. screenNumber
    // receives the part after the dot, 1 for ":5.1".
    xcb_connection_t *c = xcb_connect(encodedName.isEmpty() ? nullptr : encodedName.constData(), &screenNumber);
    // Stored before the error test: xcb_connect() returns an object even on failure, and that has
    // to be disconnected too. The early returns below destroy display, whose destructor does it.
    display->d->connection = c;
    if (xcb_connection_has_error(c)) {
        setError(error, QStringLiteral("cannot connect to X display \"%1\"").arg(name));
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    display->d->screen = screens.data;

    // xcb keeps this reply in its own cache, so it must not go into a Reply, which would free it.
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(c, &xcb_test_id);
    // The fake input calls below rest on XTest, so its absence is reported here and not at the
    // first click that does nothing.
    if (!xtest || !xtest->present) {
        setError(error, QStringLiteral("X display \"%1\" has no XTest extension").arg(name));
        return nullptr;
    }
    return display;
}

xcb_connection_t *Display::connection() const
{
    return d->connection;
}

xcb_window_t Display::root() const
{
    return d->screen->root;
}

xcb_atom_t Display::atom(const char *name)
{
    const QByteArray key(name);
    const auto known = d->atoms.constFind(key);
    if (known != d->atoms.constEnd())
        return known.value();
    // The 0 stands for only_if_exists being off, so an unknown name is created instead of answered
    // with none.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        d->connection, xcb_intern_atom(d->connection, 0, static_cast<uint16_t>(key.size()), name), nullptr));
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    d->atoms.insert(key, atom);
    return atom;
}

void Display::flush()
{
    xcb_flush(d->connection);
}

// The server handles the requests of one connection in order, so when this answer is here,
// everything sent before it has been processed. A flush alone does not tell that. The focus itself
// is not used.
void Display::sync()
{
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(d->connection, xcb_get_input_focus(d->connection), nullptr));
}

namespace {

// A window that vanished in the meantime gives an empty list: with no place passed for the error,
// xcb discards it and returns a null reply.
QList<xcb_window_t> childrenOf(xcb_connection_t *c, xcb_window_t window)
{
    QList<xcb_window_t> children;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree)
        return children;
    const xcb_window_t *first = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        children.append(first[i]);
    return children;
}

// A length of 0 fetches no data. The type alone answers the question, as it is none for a property
// that is not there.
bool hasProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

// What a window manager puts around a client: the client is the one below
// that carries WM_STATE, searched breadth first as xprop and xdotool do.
xcb_window_t clientBelow(xcb_connection_t *c, xcb_window_t frame, xcb_atom_t wmState)
{
    QList<xcb_window_t> level = childrenOf(c, frame);
    while (!level.isEmpty()) {
        QList<xcb_window_t> next;
        for (xcb_window_t window : level) {
            // The shallowest window with the mark wins; its own children are not looked at.
            if (hasProperty(c, window, wmState))
                return window;
            next.append(childrenOf(c, window));
        }
        level = next;
    }
    return XCB_WINDOW_NONE;
}

} // namespace

// Goes by the process id written on the window in _NET_WM_PID, so a window without that property
// is not found. Each top-level window costs several round trips, and windows that vanish meanwhile
// drop out.
QList<xcb_window_t> Display::clientWindowsOf(pid_t pid)
{
    xcb_connection_t *c = d->connection;
    const xcb_atom_t wmState = atom("WM_STATE");
    const xcb_atom_t wmPid = atom("_NET_WM_PID");
    QList<xcb_window_t> clients;
    for (xcb_window_t topLevel : childrenOf(c, root())) {
        xcb_window_t client = topLevel;
        // Without a manager the top-level window is the client itself; under one it may be a frame
        // with the client somewhere below. If nothing below is marked either, the top-level window
        // is tried as it is.
        if (!hasProperty(c, topLevel, wmState)) {
            const xcb_window_t below = clientBelow(c, topLevel, wmState);
            if (below != XCB_WINDOW_NONE)
                client = below;
        }
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, client, wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!reply || xcb_get_property_value_length(reply.get()) != 4)
            continue;
        const auto owner = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        if (static_cast<pid_t>(owner) == pid && !clients.contains(client))
            clients.append(client);
    }
    return clients;
}

// Viewable means that the window and its ancestors are all mapped, so a mapped client in an
// unmapped frame gives false. Being covered by other windows does not matter here.
bool Display::isViewable(xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        d->connection, xcb_get_window_attributes(d->connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The geometry reply places a window relative to its parent, which may be a frame, so only the
// size is taken from it. The position comes from translating the window's own corner (0, 0) to the
// root.
QRect Display::geometryOnRoot(xcb_window_t window)
{
    xcb_connection_t *c = d->connection;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr));
    if (!geometry || !origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

namespace {

// The child of the root that holds the window: its frame under a manager.
xcb_window_t topLevelOf(xcb_connection_t *c, xcb_window_t root, xcb_window_t window)
{
    xcb_window_t topLevel = window;
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        // The root has no parent, so for the root itself this returns the root.
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            return topLevel;
        topLevel = tree->parent;
    }
}

} // namespace

QRect Display::frameGeometryOnRoot(xcb_window_t window)
{
    xcb_connection_t *c = d->connection;
    const xcb_window_t topLevel = topLevelOf(c, root(), window);
    if (topLevel == XCB_WINDOW_NONE)
        return QRect();
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, topLevel), nullptr));
    if (!geometry)
        return QRect();
    // The border, if any, belongs to what the user sees of the frame.
    const int border = geometry->border_width;
    // X counts width and height without the border, while x and y name its outer corner: 200 by
    // 100 with a border of 1 gives 202 by 102 at the same position.
    return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
}

bool Display::isPointerGrabbed()
{
    xcb_connection_t *c = d->connection;
    // The server tells only by refusing a grab of our own.
    Reply<xcb_grab_pointer_reply_t> attempt(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, root(), XCB_EVENT_MASK_NO_EVENT, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (attempt && attempt->status == XCB_GRAB_STATUS_SUCCESS) {
        // Undone and flushed at once, as a grab of our own would keep pointer events from the
        // other clients.
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return false;
    }
    return true;
}

bool Display::isTopmostAt(xcb_window_t window, QPoint position)
{
    xcb_connection_t *c = d->connection;
    // Translating a point of the root to the root names the mapped child
    // that is on top there.
    Reply<xcb_translate_coordinates_reply_t> hit(xcb_translate_coordinates_reply(
        c,
        xcb_translate_coordinates(c, root(), root(), static_cast<int16_t>(position.x()),
                                  static_cast<int16_t>(position.y())),
        nullptr));
    // The server names a child of the root, which may be a frame, so it is compared with the
    // window's own top level. None is ruled out first: bare background gives it, and so does
    // topLevelOf() for a window that is gone, and the two would match.
    return hit && hit->child != XCB_WINDOW_NONE && hit->child == topLevelOf(c, root(), window);
}

// The value holds two strings, instance and class, each closed by a zero byte: "xterm" and "XTerm"
// make 12 bytes. The explicit length keeps the part behind the first zero. The 256 counts units of
// 4 bytes, so at most 1024 bytes are fetched.
QByteArray Display::windowClass(xcb_window_t window)
{
    xcb_connection_t *c = d->connection;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!reply)
        return QByteArray();
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// None covers a window without the property as well as one that is gone.
xcb_window_t Display::transientFor(xcb_window_t window)
{
    xcb_connection_t *c = d->connection;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

// Not always a window id: X also uses 1 here, for a focus that follows the pointer.
xcb_window_t Display::inputFocus()
{
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(d->connection, xcb_get_input_focus(d->connection), nullptr));
    return reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
}

// Each round starts with sync(), so the condition sees the effect of input sent before. It is
// tested before the deadline, so it runs at least once even with a zero timeout. A slow condition
// can overrun the timeout, and a broken connection ends the wait early.
bool Display::waitUntil(const std::function<bool()> &condition, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        sync();
        if (condition())
            return true;
        if (Clock::now() >= deadline || xcb_connection_has_error(d->connection))
            return false;
        QThread::msleep(10);
    }
}

void Display::moveTo(QPoint position)
{
    // The 0 behind the event type makes the position absolute; 1 would move relative to the
    // pointer.
    xcb_test_fake_input(d->connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(),
                        static_cast<int16_t>(position.x()), static_cast<int16_t>(position.y()), 0);
    flush();
}

void Display::pressButton(int button)
{
    xcb_test_fake_input(d->connection, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, 0);
    flush();
}

void Display::releaseButton(int button)
{
    xcb_test_fake_input(d->connection, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, 0);
    flush();
}

void Display::click(QPoint position, int button)
{
    moveTo(position);
    pressButton(button);
    releaseButton(button);
}

// Holds the key down until releaseKey(). Only the key itself is sent: for a keysym on the shift
// level the caller has to hold Shift with a call of its own, unlike with tapKey().
void Display::pressKey(xcb_keysym_t keysym)
{
    const Private::Key key = d->keyFor(keysym);
    if (key.code == 0)
        return;
    d->fakeKey(key.code, true);
    flush();
}

void Display::releaseKey(xcb_keysym_t keysym)
{
    const Private::Key key = d->keyFor(keysym);
    if (key.code == 0)
        return;
    d->fakeKey(key.code, false);
    flush();
}

void Display::tapKey(xcb_keysym_t keysym)
{
    const Private::Key key = d->keyFor(keysym);
    if (key.code == 0)
        return;
    // Shift goes down before the key and up after it, or the program would see the unshifted
    // keysym. If no Shift key is found, the key is typed without it.
    const Private::Key shift = key.shifted ? d->keyFor(XK_Shift_L) : Private::Key();
    if (shift.code != 0)
        d->fakeKey(shift.code, true);
    d->fakeKey(key.code, true);
    d->fakeKey(key.code, false);
    if (shift.code != 0)
        d->fakeKey(shift.code, false);
    flush();
}

void Display::wheel(QPoint position, int steps)
{
    moveTo(position);
    // X reports the wheel as buttons, 4 for up and 5 for down, with one press and release for a
    // notch. Steps of 3 send three pairs of button 5, -2 sends two pairs of button 4, and 0 only
    // moves the pointer.
    const int button = steps > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(steps); ++i) {
        xcb_test_fake_input(d->connection, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                            XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(d->connection, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                            XCB_WINDOW_NONE, 0, 0, 0);
    }
    flush();
}

// Asks politely, as a window manager does for its close button: the program may first ask its user
// or ignore the message. With an empty event mask the server delivers it to the client that
// created the window.
void Display::requestClose(xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(d->connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    flush();
}

QImage Display::grab(const QRect &area)
{
    const QRect screen(0, 0, d->screen->width_in_pixels, d->screen->height_in_pixels);
    // A null area means the whole screen. Any other is cut to the screen, because the server
    // refuses an image request that reaches beyond it; an area wholly outside gives a null image.
    const QRect part = area.isNull() ? screen : area.intersected(screen);
    if (part.isEmpty())
        return QImage();
    xcb_connection_t *c = d->connection;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<int16_t>(part.x()),
                      static_cast<int16_t>(part.y()), static_cast<uint16_t>(part.width()),
                      static_cast<uint16_t>(part.height()), ~0U),
        nullptr));
    if (!reply)
        return QImage();

    // Only the layouts Xvfb offers on a little-endian machine are read.
    const xcb_setup_t *setup = xcb_get_setup(c);
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        // The bits a pixel takes in the image can exceed its depth: 24 bits of colour usually come
        // in 32.
        if (formats.data->depth == reply->depth) {
            bitsPerPixel = formats.data->bits_per_pixel;
            scanlinePad = formats.data->scanline_pad;
        }
    }
    QImage::Format format = QImage::Format_Invalid;
    if (reply->depth == 24 && bitsPerPixel == 32)
        format = QImage::Format_RGB32;
    else if (reply->depth == 16 && bitsPerPixel == 16)
        format = QImage::Format_RGB16;
    // The rows are copied as they are, so an unknown layout is refused here and not shown with
    // wrong colours.
    if (format == QImage::Format_Invalid || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST
        || scanlinePad <= 0) {
        qWarning("xdrive: cannot read a screen of depth %d", reply->depth);
        return QImage();
    }
    const int padBytes = scanlinePad / 8;
    // Rounds a row up to the server's padding. At 16 bits a pixel, 101 pixels are 202 bytes; with
    // a pad of 32 bits, (202 + 3) / 4 * 4 gives 204.
    const int lineBytes = (part.width() * bitsPerPixel / 8 + padBytes - 1) / padBytes * padBytes;
    const uint8_t *data = xcb_get_image_data(reply.get());
    // Guards the copy below against reading past the end of a short reply.
    if (xcb_get_image_data_length(reply.get()) < lineBytes * part.height())
        return QImage();
    QImage image(part.size(), format);
    // Copied row by row, because QImage pads its rows by its own rule; only the pixel bytes are
    // taken, not the server's padding.
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(image.scanLine(y), data + std::size_t(y) * std::size_t(lineBytes), std::size_t(part.width() * bitsPerPixel / 8));
    return image;
}

namespace {

bool isUniform(const QImage &image)
{
    // Needs an image with at least one pixel; grabSettled() rules out a null one before it calls
    // this.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

} // namespace

// Returns the first grab that equals the one before it, or a null image if that does not happen in
// time. One colour throughout does not count as settled, since an area not yet painted looks just
// as steady. At least two grabs are needed, because the first has nothing to be compared with.
QImage Display::grabSettled(const QRect &area, Milliseconds timeout)
{
    QImage previous;
    QImage settled;
    waitUntil(
        [&] {
            QImage current = grab(area);
            if (!current.isNull() && current == previous && !isUniform(current)) {
                settled = current;
                return true;
            }
            previous = current;
            QThread::msleep(90);  // with the 10 ms of waitUntil, 100 ms between grabs
            return false;
        },
        timeout);
    return settled;
}

} // namespace xdrive

/*
 * Runs one program at a time through QProcess and reports on it, during its run from /proc and
 * afterwards from its exit status. start() sends standard error to a temporary file and, for a
 * command with a root, searches the sandbox's descendants for the real program. From then on two
 * processes matter: the one QProcess started, which is waited for and killed, and programPid,
 * which gets SIGTERM and is measured. Without a root they are the same. The object needs no event
 * loop, because isRunning() and waitForExit() let QProcess notice the end themselves.
 */
#include "program.h"

#include "procfs.h"

#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace drive {

Program::Program() = default;

Program::~Program()
{
    if (process && process->state() != QProcess::NotRunning) {
        // Waiting after the SIGKILL reaps the child, for at most five seconds.
        process->kill();
        process->waitForFinished(5000);
    }
}

bool Program::start(const QString &executable, const QStringList &arguments,
                    const QProcessEnvironment &environment, QString *error)
{
    return start(ProgramCommand{executable, arguments, QString()}, environment, error);
}

// error must not be null, as each failure writes to it. A Program can be started again once its
// last run has ended; the new run replaces the log and the collected text.
bool Program::start(const ProgramCommand &command, const QProcessEnvironment &environment, QString *error)
{
    const QString &executable = command.executable;
    if (process && process->state() != QProcess::NotRunning) {
        *error = QStringLiteral("the program is already running");
        return false;
    }
    errorLog = std::make_unique<QTemporaryFile>();
    if (!errorLog->open()) {
        *error = QStringLiteral("cannot create a log file: %1").arg(errorLog->errorString());
        return false;
    }
    collectedError.clear();

    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // QProcess opens the log by this name, so the name must last until the start has succeeded or
    // failed.
    process->setStandardErrorFile(errorLog->fileName());
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    // The child takes the limit it is forked with; QProcess's hook into the
    // child is Qt 6's alone, so the limit is raised here for the fork and
    // put back at once.
    rlimit coreLimit = {};
    // With a soft limit of 0 and a hard one of unlimited, the child gets unlimited for both. The
    // limit belongs to the whole process, so anything else forked before it is put back gets the
    // raised one too.
    const bool raiseCoreLimit = dumpsCore && getrlimit(RLIMIT_CORE, &coreLimit) == 0;
    if (raiseCoreLimit) {
        const rlimit raised = {coreLimit.rlim_max, coreLimit.rlim_max};
        setrlimit(RLIMIT_CORE, &raised);
    }
    process->start(executable, command.arguments);
    const bool started = process->waitForStarted(10000);
    if (raiseCoreLimit)
        setrlimit(RLIMIT_CORE, &coreLimit);
    // Read from here on through the open file: a tool killed outright
    // leaves no log behind.
    QFile::remove(errorLog->fileName());
    if (!started) {
        *error = QStringLiteral("cannot start %1: %2").arg(executable, process->errorString());
        // Without a process, pid() gives -1 and isRunning() false, whatever an earlier run left in
        // programPid.
        process.reset();
        return false;
    }
    root = command.root;
    // For a command with a root this is the sandbox's pid, which findCommandInSandbox() starts
    // from and then replaces.
    programPid = static_cast<pid_t>(process->processId());
    if (!root.isEmpty() && !findCommandInSandbox(error)) {
        process->kill();
        process->waitForFinished(5000);
        process.reset();
        return false;
    }
    return true;
}

// The sandbox's command is its second process, which its first, the
// namespace's own, started and waits for: the descendant that its
// namespace calls 2, once it has left the sandbox's executable for its own.
bool Program::findCommandInSandbox(QString *error)
{
    const pid_t sandbox = programPid;
    struct stat sandboxExecutable = {};
    // Follows the link to the file itself, so that executables are compared by device and inode,
    // not by path. If this fails, the loop below does not run and the start fails.
    const bool known = ::stat(QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(sandbox)).constData(),
                              &sandboxExecutable) == 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (known && process->state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        for (const pid_t candidate : procfs::descendantsOf(sandbox)) {
            struct stat executable = {};
            // Between fork and exec the command still runs the sandbox's executable. Taking it
            // that early would let a caller read the sandbox's mapped files as the program's.
            if (procfs::ownPid(candidate) == 2
                && ::stat(QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(candidate)).constData(), &executable)
                       == 0
                && (executable.st_dev != sandboxExecutable.st_dev || executable.st_ino != sandboxExecutable.st_ino)) {
                programPid = candidate;
                return true;
            }
        }
        // A pause of up to 2 ms between searches that also lets QProcess notice a sandbox that has
        // ended, which ends the loop before the deadline.
        process->waitForFinished(2);
    }
    const QString said = QString::fromLocal8Bit(standardError()).trimmed();
    *error = QStringLiteral("cannot start the program in the root %1: %2")
                 .arg(root, said.isEmpty() ? QStringLiteral("its sandbox ran none") : said);
    return false;
}

bool Program::sandboxTellsSignal() const
{
    // Statuses 129 to 192 stand for signals 1 to 64, so 139 is signal 11.
    return !root.isEmpty() && process->exitStatus() == QProcess::NormalExit && process->exitCode() > 128
           && process->exitCode() <= 128 + 64;
}

pid_t Program::pid() const
{
    return process ? programPid : -1;
}

bool Program::isRunning() const
{
    if (!process)
        return false;
    // Without an event loop QProcess learns of the child's end only here.
    process->waitForFinished(0);
    return process->state() != QProcess::NotRunning;
}

bool Program::waitForExit(Milliseconds timeout)
{
    // Also true when nothing was ever started.
    if (!process || process->state() == QProcess::NotRunning)
        return true;
    process->waitForFinished(static_cast<int>(timeout.count()));
    // The state decides, since waitForFinished() also returns false for a process that is no
    // longer running.
    return process->state() == QProcess::NotRunning;
}

QProcess::ExitStatus Program::exitStatus() const
{
    if (!process)
        return QProcess::NormalExit;
    // exitCode() makes the same choice, so the two agree: a sandbox's status 139 gives CrashExit
    // here and 11 there, and describeExit() says "killed by signal 11".
    return sandboxTellsSignal() ? QProcess::CrashExit : process->exitStatus();
}

int Program::exitCode() const
{
    if (!process)
        return -1;
    return sandboxTellsSignal() ? process->exitCode() - 128 : process->exitCode();
}

QString Program::describeExit() const
{
    return exitStatus() == QProcess::CrashExit ? QStringLiteral("killed by signal %1").arg(exitCode())
                                               : QStringLiteral("exit status %1").arg(exitCode());
}

QByteArray Program::standardError()
{
    // Each call reads the whole log again from its start. If the seek fails, the text of the last
    // reading is returned.
    if (errorLog && errorLog->seek(0))
        collectedError = errorLog->readAll();
    return collectedError;
}

void Program::terminate()
{
    // To the program itself: its sandbox would die of it, and end the
    // program without letting it act on it.
    if (isRunning())
        ::kill(programPid, SIGTERM);
}

void Program::kill()
{
    // Goes to the process that QProcess started, in a root the sandbox, and does not wait:
    // waitForExit() tells when it has ended.
    if (process)
        process->kill();
}

long long Program::voluntaryContextSwitches() const
{
    // The -1 inside covers a process that ends between isRunning() and the reading.
    return isRunning() ? procfs::statusFields(pid()).value("voluntary_ctxt_switches", -1) : -1;
}

long long Program::voluntaryContextSwitchesOver(Milliseconds span, Milliseconds *measured) const
{
    if (!isRunning())
        return -1;
    // The counter runs from the start of the process, so 1200 before and 1230 after give 30. The
    // sleep may last longer than span; a rate should be worked out with measured, which is set
    // even when the result is -1.
    const char *field = "voluntary_ctxt_switches";
    const long long before = procfs::statusFields(pid()).value(field, -1);
    const auto began = std::chrono::steady_clock::now();
    QThread::msleep(static_cast<unsigned long>(span.count()));
    const long long after = procfs::statusFields(pid()).value(field, -1);
    if (measured)
        *measured = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - began);
    return before < 0 || after < 0 ? -1 : after - before;
}

long long Program::peakResidentKiB() const
{
    return isRunning() ? procfs::statusFields(pid()).value("VmHWM", -1) : -1;
}

long long Program::residentKiB() const
{
    return isRunning() ? procfs::statusFields(pid()).value("VmRSS", -1) : -1;
}

long long Program::cpuTimeNs() const
{
    return isRunning() ? procfs::cpuTimeNs(pid()) : -1;
}

QString Program::loadedQtVersion() const
{
    return isRunning() ? procfs::loadedQtVersion(pid()) : QString();
}

QStringList Program::mappedFiles() const
{
    return isRunning() ? procfs::mappedFiles(pid(), root) : QStringList();
}

} // namespace drive

#ifndef LOADBED_DRIVE_PROGRAM_H
#define LOADBED_DRIVE_PROGRAM_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

#include <sys/types.h>

QT_BEGIN_NAMESPACE
class QTemporaryFile;
QT_END_NAMESPACE

namespace drive {

using Milliseconds = std::chrono::milliseconds;

// How a program is started: the executable with its arguments; for a
// program of a root (rootprogram.h), the root's sandbox, whose command it
// is.
struct ProgramCommand
{
    QString executable;
    QStringList arguments;
    // The root whose tree the sandbox that executable makes has as its /;
    // empty for a program of this machine.
    QString root;
};

// The program under test, started with the environment it is given (a
// desktop's, see Desktop::environment()). Its standard error is kept; it is
// killed and reaped when the object is destroyed. A program of a root is
// the command of the root's sandbox: the sandbox is what this object
// starts, waits for and kills, and what it ends takes the program along;
// the program is what it reads and names by its pid.
class Program
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Before start(): the directory the program runs in, and whether a crash
    // of it may write a core dump (the soft RLIMIT_CORE raised to the hard
    // one for it), which the kernel's core_pattern places, by default in
    // that directory.
    void setWorkingDirectory(const QString &directory) { workingDirectory = directory; }
    void setDumpsCore(bool dumps) { dumpsCore = dumps; }
    bool start(const QString &executable, const QStringList &arguments, const QProcessEnvironment &environment,
               QString *error);
    bool start(const ProgramCommand &command, const QProcessEnvironment &environment, QString *error);
    // The program's, also in a sandbox: the pid this process sees it by.
    pid_t pid() const;
    bool isRunning() const;
    // Waits for the exit; false on time-out (the program is left running).
    bool waitForExit(Milliseconds timeout);
    QProcess::ExitStatus exitStatus() const;
    int exitCode() const;
    // "exit status N" or "killed by signal N".
    QString describeExit() const;
    QByteArray standardError();   // everything written so far
    void terminate();             // SIGTERM
    void kill();                  // SIGKILL

    // From /proc, -1 when the process is gone. The context switches are
    // those of the main (GUI) thread: how often it went to sleep.
    long long voluntaryContextSwitches() const;
    // The same counted over span, which this call waits for. The span
    // actually measured goes to measured.
    long long voluntaryContextSwitchesOver(Milliseconds span, Milliseconds *measured = nullptr) const;
    long long peakResidentKiB() const;      // VmHWM
    long long residentKiB() const;          // VmRSS
    long long cpuTimeNs() const;            // all threads
    // The Qt it runs with, "6.8.2"; empty when it is gone or before it has
    // loaded Qt.
    QString loadedQtVersion() const;
    // The files it has mapped, as this process sees them
    // (procfs::mappedFiles()): those of its root under the root's path.
    QStringList mappedFiles() const;

private:
    bool findCommandInSandbox(QString *error);
    // bubblewrap, as a shell does, tells a command killed by signal N by
    // the status 128+N.
    bool sandboxTellsSignal() const;

    std::unique_ptr<QProcess> process;
    QString root;
    pid_t programPid = -1;
    // A file rather than a pipe: nobody has to drain it while a test waits.
    std::unique_ptr<QTemporaryFile> errorLog;
    QByteArray collectedError;
    QString workingDirectory;
    bool dumpsCore = false;
};

} // namespace drive

#endif // LOADBED_DRIVE_PROGRAM_H

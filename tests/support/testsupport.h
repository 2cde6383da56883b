#ifndef LOADBED_TESTSUPPORT_H
#define LOADBED_TESTSUPPORT_H

// What the test suites share: the programs under test, the time limits, the
// runs of the tools, and the checks that nothing of a run is left behind.

#include "x11drive.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QProcess;

namespace testsupport {

// How long a test waits for the program to react before it fails: long
// enough for a sanitized build on a busy machine.
extern const drive::Milliseconds waitLimit;

// The loadbed binary under test; LOADBED_PROGRAM in the environment
// overrides the one of this build, so that a test can run against another.
QString programPath();
// The programs of this build.
QString twinPath();
QString tracedPath();          // the test bed recording its GUI thread, for loadbed-probe --trace
QString loadVariantPath();     // the test bed running the load its --block names
QString faultyBedPath();       // the test bed with a fault chosen by LOADBED_FAULT
QString longerSleepBedPath();  // the test bed, its 10 ms sleep made 12 ms by a preloaded shim
QString tourPath();
QString probePath();
QString desktopToolPath();
QString monkeyPath();

// Makes this process the reaper of orphans, so that whatever a program or a
// tool leaves running is found among this process's descendants.
bool becomeSubreaper();
// The descendants of this process that still run, each as "name (pid)",
// after reaping those that have ended: call it only once every QProcess of
// this process has finished, or it reaps theirs too.
QStringList processesLeftBehind();
// The mount points of this process's namespace under directory, or what
// kept them from being read: what a tool's private mounts left behind.
QStringList mountsUnder(const QString &directory);

// A mark for the environment of a tool: everything it starts carries it
// on, wherever it is reparented to.
class Mark
{
public:
    Mark();
    void addTo(QProcessEnvironment *environment) const;
    // The live processes that carry it, each as "name (pid)".
    QStringList processesCarryingIt() const;
    // Those of them with the command name ("Xvfb").
    QList<pid_t> processesNamed(const QString &name) const;

private:
    QByteArray entry;
};

// What a display that has ended left in /tmp: a socket nobody listens on,
// a lock file of a process that is gone.
QStringList displayLeftovers(int number);
// The tools' own directories in temporary, those matching pattern, in the
// directories of this user's that hold them (cli::TemporaryDirectory), each
// as "HOLDER/NAME".
QStringList toolDirectoriesIn(const QString &temporary, const QString &pattern = QStringLiteral("*"));
// ":12" -> 12; -1 for anything else.
int displayNumber(const QString &displayName);
// What a private desktop's Wayland compositor that has ended left: its
// socket (an absolute path, as the probe's report names it) and the
// directory of its own that held it, where either is still there.
QStringList compositorLeftovers(const QString &waylandSocket);

// A tool run to its end, with everything it printed.
struct ToolRun
{
    int exitCode = -1;  // -1 when it crashed or had to be killed
    QString standardOutput;
    QString standardError;
};
ToolRun runTool(const QString &tool, const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                drive::Milliseconds timeout = drive::Milliseconds(300000));

// A report of loadbed-probe checked against its JSON schema with
// python3-jsonschema: checked is false, and why in problem, where there is
// no validator to check with; otherwise problem is empty for a valid report
// and the validator's message for one that is not.
struct SchemaCheck
{
    bool checked = false;
    QString problem;
};
SchemaCheck checkAgainstReportSchema(const QString &reportPath);

// loadbed-probe --analyse of a report it wrote, into a report of its own
// beside it: empty where that writes the report again byte for byte, with
// the status its runs call for (0 where all succeeded, 1 otherwise); what
// differs otherwise.
QString analysedAsMeasured(const QString &reportPath);

// testbed::TestBedActions::openDialog() for the suites that ask the X
// display itself: the dialog once it has the keyboard; XCB_WINDOW_NONE, with
// the reason as a warning, if none came.
xcb_window_t openDialog(drive::x11::X11Desktop &desktop, const drive::Program &program, xcb_window_t window);

// Sends signalNumber to the process that process runs. False, sending
// nothing, when it runs none: a pid of 0 would signal the whole process
// group of the test, the test runner and whatever started it included.
bool signalProcess(const QProcess &process, int signalNumber);

// Sanitizer reports in a program's standard error.
bool hasSanitizerReport(const QByteArray &standardError);

} // namespace testsupport

#endif // LOADBED_TESTSUPPORT_H

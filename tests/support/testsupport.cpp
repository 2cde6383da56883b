/*
 * Runs the tools under test and looks through the system for what they left behind. Processes are
 * found through /proc, as descendants of this one or by a variable in their environment; displays,
 * compositors and mounts by their paths. becomeSubreaper() has to come before a process is
 * orphaned, and a Mark has to be in the environment before its tool starts. The leftover checks
 * return lists, empty when nothing was found, so that a test can print what remains. The report
 * checks build on runTool().
 */
#include "testsupport.h"

#include "temporarydirectory.h"
#include "testbedactions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// The header's extern declaration gives this const external linkage; without it the suites could
// not link to it.
const drive::Milliseconds waitLimit(20000);

namespace {

QStringList described(const QList<pid_t> &pids)
{
    QStringList names;
    for (const pid_t pid : pids)
        names.append(drive::procfs::describe(pid));
    return names;
}

// A socket file that nobody listens on any more. Another server may have
// taken the display number since; its socket is its own.
bool isStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The name has to fit with its terminating zero, which the zeroed address supplies: Linux has
    // 108 bytes here, so 107 is the longest name. A longer one cannot be tried and is not called
    // stale.
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A refusal shows that the file outlived its listener. A missing file or a denied permission
    // fails with another errno and does not count. errno is read before close() can change it.
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        && errno == ECONNREFUSED;
    close(fd);
    return refused;
}

// A lock file whose server is no longer running.
bool isStaleLock(const QString &path)
{
    QFile lock(path);
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const auto owner = static_cast<pid_t>(lock.readAll().trimmed().toInt(&ok));
    // The file holds the server's pid as padded text: "      4242\n" is trimmed and read as 4242.
    // Text that is no number names no owner, so that lock counts as stale.
    return !ok || drive::procfs::isGone(owner);
}

} // namespace

QString programPath()
{
    // An unset variable and an empty one both give an empty array here, and so the path compiled
    // in.
    const QByteArray fromEnvironment = qgetenv("LOADBED_PROGRAM");
    return fromEnvironment.isEmpty() ? QStringLiteral(LOADBED_PROGRAM) : QString::fromLocal8Bit(fromEnvironment);
}

QString twinPath()
{
    return QStringLiteral(LOADBED_TWIN);
}

QString tracedPath()
{
    return QStringLiteral(LOADBED_TRACED);
}

QString loadVariantPath()
{
    return QStringLiteral(LOADBED_LOAD);
}

QString longerSleepBedPath()
{
    return QStringLiteral(LOADBED_LONGER_SLEEP_BED);
}

QString faultyBedPath()
{
    return QStringLiteral(LOADBED_FAULTYBED);
}

QString tourPath()
{
    return QStringLiteral(LOADBED_TOUR);
}

QString probePath()
{
    return QStringLiteral(LOADBED_PROBE);
}

QString desktopToolPath()
{
    return QStringLiteral(LOADBED_DESKTOP);
}

QString monkeyPath()
{
    return QStringLiteral(LOADBED_MONKEY);
}

bool becomeSubreaper()
{
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

QStringList processesLeftBehind()
{
    // waitpid() gives a pid for each child it reaps, 0 when the rest still run and -1 when there
    // are none, so the loop ends without blocking. An ended child left unreaped would keep its
    // entry in /proc.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return described(drive::procfs::descendantsOf(getpid()));
}

QStringList mountsUnder(const QString &directory)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    // An unreadable table becomes an entry of the list, so that a test expecting an empty list
    // fails instead of passing unchecked.
    if (!mounts.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read /proc/self/mountinfo")};
    QStringList found;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        // The fifth field is the mount point: "36 35 98:0 / /tmp/a rw" gives "/tmp/a". value()
        // also copes with the blank piece after the last newline, where at() would be out of
        // range.
        const QString mountPoint = QString::fromLocal8Bit(line.split(' ').value(4));
        if (mountPoint.startsWith(directory))
            found << mountPoint;
    }
    return found;
}

// The random part is in the variable's name, not its value, so a process started under two marks
// carries both.
Mark::Mark()
    : entry("LOADBED_TEST_MARK_" + QUuid::createUuid().toRfc4122().toHex() + "=1")
{
}

void Mark::addTo(QProcessEnvironment *environment) const
{
    const int equals = entry.indexOf('=');
    environment->insert(QString::fromLatin1(entry.left(equals)), QString::fromLatin1(entry.mid(equals + 1)));
}

QStringList Mark::processesCarryingIt() const
{
    return described(drive::procfs::processesWithEnvironment(entry));
}

QList<pid_t> Mark::processesNamed(const QString &name) const
{
    QList<pid_t> named;
    // The " (" ends the name: "Xvfb (" matches "Xvfb (4242)" but not "Xvfb-run (4243)".
    const QString prefix = name + QStringLiteral(" (");
    for (const pid_t pid : drive::procfs::processesWithEnvironment(entry)) {
        if (drive::procfs::describe(pid).startsWith(prefix))
            named.append(pid);
    }
    return named;
}

QStringList displayLeftovers(int number)
{
    QStringList found;
    const QString socketPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    if (QFileInfo::exists(socketPath) && isStaleSocket(socketPath))
        found.append(socketPath);
    const QString lockPath = QStringLiteral("/tmp/.X%1-lock").arg(number);
    if (QFileInfo::exists(lockPath) && isStaleLock(lockPath))
        found.append(lockPath);
    return found;
}

QStringList toolDirectoriesIn(const QString &temporary, const QString &pattern)
{
    QStringList found;
    const QStringList holders = cli::TemporaryDirectory::holdingDirectories(temporary);
    for (const QString &holder : holders) {
        // Hidden and System bring in dot files, sockets and broken links, which entryList() would
        // otherwise pass over; "." and ".." would match "*" in every holder.
        const QStringList names = QDir(holder).entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System
                                                                        | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            found << QFileInfo(holder).fileName() + QLatin1Char('/') + name;
    }
    return found;
}

int displayNumber(const QString &displayName)
{
    bool ok = false;
    // ok stays false without the colon, and toInt() clears it for ":12.0", so both give -1.
    const int number = displayName.startsWith(QLatin1Char(':')) ? displayName.mid(1).toInt(&ok) : -1;
    return ok ? number : -1;
}

QStringList compositorLeftovers(const QString &waylandSocket)
{
    const QFileInfo socket(waylandSocket);
    QStringList found;
    // Existence alone counts here, with no attempt to connect, so a compositor still running would
    // be reported too.
    for (const QString &path : {socket.absoluteFilePath(), socket.absolutePath()}) {
        if (QFileInfo::exists(path))
            found.append(path);
    }
    return found;
}

ToolRun runTool(const QString &tool, const QStringList &arguments, const QProcessEnvironment &environment,
                drive::Milliseconds timeout)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    if (!process.waitForFinished(int(timeout.count()))) {
        // After a timeout the tool is killed and waited for, so that its exit status is known and
        // what it printed until then can still be read.
        process.kill();
        process.waitForFinished();
    }
    ToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

SchemaCheck checkAgainstReportSchema(const QString &reportPath)
{
    SchemaCheck check;
    // This comes first because a missing module and an invalid report would both end the validator
    // with a failure.
    if (runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import jsonschema")}).exitCode != 0) {
        check.problem = QStringLiteral("python3-jsonschema is not installed (scripts/setup.sh)");
        return check;
    }
    // After -c, argv[1] is the schema and argv[2] the report. An exception ends Python with status
    // 1 and a traceback on standard error, which becomes the problem.
    const QString validate = QStringLiteral("import json, sys, jsonschema\n"
                                            "schema = json.load(open(sys.argv[1]))\n"
                                            "jsonschema.Draft202012Validator.check_schema(schema)\n"
                                            "jsonschema.validate(json.load(open(sys.argv[2])), schema,"
                                            " cls=jsonschema.Draft202012Validator)\n");
    const ToolRun run = runTool(QStringLiteral("python3"),
                                {QStringLiteral("-c"), validate, QStringLiteral(LOADBED_REPORT_SCHEMA), reportPath});
    check.checked = true;
    if (run.exitCode != 0)
        check.problem = run.standardError.isEmpty() ? QStringLiteral("the validator failed") : run.standardError;
    return check;
}

QString analysedAsMeasured(const QString &reportPath)
{
    const QFileInfo report(reportPath);
    const QDir directory = report.dir();
    const QString analysed = directory.filePath(report.completeBaseName() + QStringLiteral("-analysed.json"));
    const ToolRun run = runTool(probePath(), {QStringLiteral("--analyse"), reportPath, QStringLiteral("--json"), analysed,
                                              QStringLiteral("--chart"), analysed + QStringLiteral(".png"),
                                              QStringLiteral("--timeline"), analysed + QStringLiteral("-timeline.png"),
                                              QStringLiteral("--force")});
    QFile before(reportPath);
    QFile after(analysed);
    if (!before.open(QIODevice::ReadOnly) || !after.open(QIODevice::ReadOnly))
        return QStringLiteral("--analyse wrote no report (status %1): %2").arg(run.exitCode).arg(run.standardError);
    const QByteArray measured = before.readAll();
    // The bytes are compared, not the parsed values, so a change of order or spacing counts as a
    // difference.
    if (after.readAll() != measured)
        return QStringLiteral("--analyse of %1 wrote another report, %2").arg(reportPath, analysed);
    // As many runs failed as when measured.
    const int expected = QJsonDocument::fromJson(measured).object().value(QStringLiteral("succeeded")).toBool() ? 0 : 1;
    // A report without "succeeded" reads as false and calls for 1. A crashed tool's -1 matches
    // neither status.
    if (run.exitCode != expected)
        return QStringLiteral("--analyse ended with %1, not %2: %3").arg(run.exitCode).arg(expected).arg(run.standardError);
    return QString();
}

xcb_window_t openDialog(drive::x11::X11Desktop &desktop, const drive::Program &program, xcb_window_t window)
{
    testbed::TestBedActions actions(desktop.driver(), program, waitLimit);
    // The caller has already found the window, so it is handed over instead of being waited for.
    actions.setWindow(drive::WindowId(window));
    if (!actions.openDialog()) {
        qWarning("%s", qPrintable(actions.lastError()));
        return XCB_WINDOW_NONE;
    }
    return xcb_window_t(actions.dialog());
}

bool hasSanitizerReport(const QByteArray &standardError)
{
    // "Sanitizer" is in the headings of AddressSanitizer and its kin; UndefinedBehaviorSanitizer's
    // messages may say just "runtime error:".
    return standardError.contains("Sanitizer") || standardError.contains("runtime error:");
}

bool signalProcess(const QProcess &process, int signalNumber)
{
    const auto pid = static_cast<pid_t>(process.processId());
    // True means that the signal was sent, not that the process has acted on it or ended.
    return pid > 0 && ::kill(pid, signalNumber) == 0;
}

} // namespace testsupport

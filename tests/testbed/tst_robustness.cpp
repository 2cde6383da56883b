// The real loadbed binary under what its command line may bring and under
// the faults around it: bad arguments, the X server going away, SIGTERM.
// Each run has its own Xvfb and openbox, and after each one nothing of it
// may be left: no process, no X socket, no lock file.

#include "temporarydirectory.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::waitLimit;

namespace {

enum class Outcome {
    ClosesWithZero,       // shows its window and exits 0 once the window is closed
    RunsUntilTerminated,  // has no window to close: runs until SIGTERM ends it
    RefusesToStart,       // ends by itself with the toolkit's message and a failure status
};

// While the program runs on the offscreen platform, nothing can close it;
// it has to be still there after this long.
const unsigned long offscreenLifeMs = 2000;

// Invalid sequences come back from QString as U+FFFD, so only UTF-8
// survives the round trip.
bool isUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// An argument as printf writes it back: every byte as an octal escape.
QString printfEscaped(const QByteArray &bytes)
{
    QString escaped;
    for (const char byte : bytes)
        escaped += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    return escaped;
}

// Starts the program with arguments taken byte for byte. Arguments that are
// not UTF-8 cannot pass through QString, so those reach the program through
// /bin/sh and printf, which then execs it under the same pid.
bool startProgram(drive::Program &program, const QList<QByteArray> &arguments,
                  const QProcessEnvironment &environment, QString *error)
{
    bool allText = true;
    QStringList textArguments;
    for (const QByteArray &argument : arguments) {
        allText = allText && isUtf8(argument);
        textArguments.append(QString::fromUtf8(argument));
    }
    if (allText)
        return program.start(testsupport::programPath(), textArguments, environment, error);

    QString script = QStringLiteral("exec \"$0\"");
    for (const QByteArray &argument : arguments)
        script += QStringLiteral(" \"$(printf '%1')\"").arg(printfEscaped(argument));
    return program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, testsupport::programPath()},
                         environment, error);
}

// For a failure message: how the program ended, its windows and its
// standard error.
QString describe(drive::x11::X11Desktop &desktop, drive::Program &program)
{
    QStringList processes;
    for (const pid_t pid : drive::procfs::descendantsOf(getpid()))
        processes.append(drive::procfs::describe(pid));
    return QStringLiteral("program %1; windows: %2; processes: %3; standard error:\n%4")
        .arg(program.isRunning() ? QStringLiteral("running") : program.describeExit(),
             desktop.isStarted() ? desktop.display().describeWindowsOf(program.pid()) : QStringLiteral("no desktop"),
             processes.join(QLatin1String(", ")), QString::fromLocal8Bit(program.standardError()));
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class RobustnessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badInput_data();
    void badInput();
    void faultWhileDialogIsOpen_data();
    void faultWhileDialogIsOpen();
    void harnessLeavesNothing_data();
    void harnessLeavesNothing();
    void leavesTheNextServersSocket();

private:
    void verifyNothingLeft(drive::x11::X11Desktop &desktop);
};

void RobustnessTest::initTestCase()
{
    QVERIFY2(QFileInfo::exists(testsupport::programPath()), qPrintable(testsupport::programPath()));
    // Orphans of the program and of the scenarios come to this process, so
    // a process left behind shows up among its descendants.
    QVERIFY(testsupport::becomeSubreaper());
    // Some runs end by abort() on purpose; no core files for those.
    const rlimit noCore{0, 0};
    QCOMPARE(setrlimit(RLIMIT_CORE, &noCore), 0);
}

// Stops the desktop, which must find nothing of the run still running, and
// checks that nothing of it is left: no process, no X socket, no lock file.
void RobustnessTest::verifyNothingLeft(drive::x11::X11Desktop &desktop)
{
    const int displayNumber = desktop.server().displayNumber();
    const QStringList stopped = desktop.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(QStringLiteral("left running: ") + stopped.join(QLatin1String(", "))));
    QStringList left;
    QVERIFY2(QTest::qWaitFor([&left] { return (left = testsupport::processesLeftBehind()).isEmpty(); },
                             int(waitLimit.count())),
             qPrintable(QStringLiteral("still running: ") + left.join(QLatin1String(", "))));
    if (displayNumber < 0)
        return;
    const QStringList leftovers = testsupport::displayLeftovers(displayNumber);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1String(", "))));
}

void RobustnessTest::badInput_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("message");

    QByteArrayList many;
    for (int i = 0; i < 10000; ++i)
        many.append("argument" + QByteArray::number(i));

    QTest::newRow("no arguments") << QByteArrayList() << Outcome::ClosesWithZero << QByteArray();
    QTest::newRow("unknown options")
        << QByteArrayList{"--no-such-option", "-nosuch", "--nosuch=value", "stray", "", "-", "--"}
        << Outcome::ClosesWithZero << QByteArray();
    QTest::newRow("-style fusion") << QByteArrayList{"-style", "fusion"} << Outcome::ClosesWithZero
                                   << QByteArray();
    QTest::newRow("-style nosuch") << QByteArrayList{"-style", "nosuch"} << Outcome::ClosesWithZero
                                   << QByteArray("invalid style override");
    QTest::newRow("-style without its value") << QByteArrayList{"-style"} << Outcome::ClosesWithZero
                                              << QByteArray();
    QTest::newRow("-platform offscreen") << QByteArrayList{"-platform", "offscreen"}
                                         << Outcome::RunsUntilTerminated << QByteArray();
    QTest::newRow("-platform nosuch") << QByteArrayList{"-platform", "nosuch"} << Outcome::RefusesToStart
                                      << QByteArray("Could not find the Qt platform plugin \"nosuch\"");
    QTest::newRow("-platform without its value") << QByteArrayList{"-platform"} << Outcome::ClosesWithZero
                                                 << QByteArray();
    QTest::newRow("100,000-character argument") << QByteArrayList{QByteArray(100000, 'x')}
                                                << Outcome::ClosesWithZero << QByteArray();
    QTest::newRow("100,000-character style name") << QByteArrayList{"-style", QByteArray(100000, 's')}
                                                  << Outcome::ClosesWithZero
                                                  << QByteArray("invalid style override");
    // Stray bytes, Latin-1, a truncated sequence, an encoded surrogate.
    QTest::newRow("non-UTF-8 bytes")
        << QByteArrayList{"\xff\xfe\xfd", "caf\xe9", "\xc3\x28\xa0\xa1", "\xed\xa0\x80", "-style", "\xff"}
        << Outcome::ClosesWithZero << QByteArray();
    QTest::newRow("10,000 arguments") << many << Outcome::ClosesWithZero << QByteArray();
}

void RobustnessTest::badInput()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, message);

    // The offscreen platform needs no desktop: it gets no DISPLAY at all.
    drive::x11::X11Desktop desktop;
    QString error;
    if (outcome != Outcome::RunsUntilTerminated)
        QVERIFY2(desktop.start(&error), qPrintable(error));
    const QProcessEnvironment environment =
        desktop.isStarted() ? desktop.environment() : drive::x11::X11Desktop::environmentWithoutDesktop();

    drive::Program program;
    QVERIFY2(startProgram(program, arguments, environment, &error), qPrintable(error));

    switch (outcome) {
    case Outcome::ClosesWithZero: {
        const xcb_window_t window = desktop.display().waitForWindowOf(program.pid(), waitLimit);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(describe(desktop, program)));
        QVERIFY(drive::procfs::commandLine(program.pid()).mid(1) == arguments);
        desktop.display().requestClose(window);
        QVERIFY2(program.waitForExit(waitLimit), "the program did not end when its window was closed");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(describe(desktop, program)));
        break;
    }
    case Outcome::RunsUntilTerminated:
        QThread::msleep(offscreenLifeMs);
        QVERIFY2(program.isRunning(), qPrintable(describe(desktop, program)));
        QVERIFY(drive::procfs::commandLine(program.pid()).mid(1) == arguments);
        program.terminate();
        QVERIFY2(program.waitForExit(waitLimit), "SIGTERM did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), int(SIGTERM));
        break;
    case Outcome::RefusesToStart:
        QVERIFY2(program.waitForExit(waitLimit), "the program neither started nor gave up");
        // The toolkit's fatal errors end in abort() after their message.
        QVERIFY2(program.exitStatus() == QProcess::CrashExit ? program.exitCode() == SIGABRT
                                                             : program.exitCode() != 0,
                 qPrintable(program.describeExit()));
        break;
    }

    const QByteArray standardError = program.standardError();
    QVERIFY2(!testsupport::hasSanitizerReport(standardError), standardError.constData());
    if (!message.isEmpty())
        QVERIFY2(standardError.contains(message), standardError.constData());

    verifyNothingLeft(desktop);
}

void RobustnessTest::faultWhileDialogIsOpen_data()
{
    QTest::addColumn<bool>("serverDies");
    QTest::newRow("the X server dies") << true;
    QTest::newRow("SIGTERM") << false;
}

void RobustnessTest::faultWhileDialogIsOpen()
{
    QFETCH(bool, serverDies);
    drive::x11::X11Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    drive::Program program;
    QVERIFY2(startProgram(program, {}, desktop.environment(), &error), qPrintable(error));
    const xcb_window_t window = desktop.display().waitForWindowOf(program.pid(), waitLimit);
    QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(describe(desktop, program)));
    QVERIFY2(testsupport::openDialog(desktop, program, window) != XCB_WINDOW_NONE,
             qPrintable(describe(desktop, program)));

    if (serverDies) {
        // Qt notices the broken connection in whatever event loop runs, the
        // dialog's nested one here, and ends the program with a failure status.
        desktop.server().killHard();
        QVERIFY2(program.waitForExit(waitLimit), "the program hangs after its X server died");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() != 0,
                 qPrintable(program.describeExit() + QLatin1Char('\n')
                            + QString::fromLocal8Bit(program.standardError())));
        QVERIFY2(program.standardError().contains("X11 connection broke"), program.standardError().constData());
    } else {
        program.terminate();
        QVERIFY2(program.waitForExit(waitLimit), "SIGTERM did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), int(SIGTERM));
    }
    QVERIFY2(!testsupport::hasSanitizerReport(program.standardError()), program.standardError().constData());

    verifyNothingLeft(desktop);
}

// A killed server's display number can be taken by the next server before
// the harness cleans up after the first. The next one's socket is then at
// the same path, and between its bind() and its listen() it refuses
// connections as a stale socket does: the cleanup must leave it all the same.
void RobustnessTest::leavesTheNextServersSocket()
{
    drive::x11::XvfbServer killed;
    QString error;
    QVERIFY2(killed.start(QProcessEnvironment::systemEnvironment(), &error), qPrintable(error));
    const int displayNumber = killed.displayNumber();
    killed.killHard();
    QVERIFY(QTest::qWaitFor([&killed] { return !killed.isRunning(); }, int(waitLimit.count())));

    const QByteArray path = QFile::encodeName(QStringLiteral("/tmp/.X11-unix/X%1").arg(displayNumber));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QCOMPARE(::unlink(path.constData()), 0);
    const int next = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(next >= 0);
    const auto closeNext = qScopeGuard([next, &path] {
        ::close(next);
        ::unlink(path.constData());
    });
    QCOMPARE(::bind(next, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);

    killed.stop();
    QVERIFY2(QFileInfo::exists(QFile::decodeName(path)), "the cleanup removed another server's socket");
}

void RobustnessTest::harnessLeavesNothing_data()
{
    QTest::addColumn<QByteArray>("ending");
    // Destructors run: the usual failed check.
    QTest::newRow("a check fails") << QByteArray("check");
    // No destructor runs: a crash of the test, or a time-out of ctest.
    QTest::newRow("the test crashes") << QByteArray("crash");
    QTest::newRow("the test is killed") << QByteArray("kill");
}

// A scenario that fails with the program's dialog open, run as a test of
// its own: once it has ended, however it ended, the server, the window
// manager and the program it started go away, and so do the server's
// socket and lock file.
void RobustnessTest::harnessLeavesNothing()
{
    QFETCH(QByteArray, ending);

    QProcess scenario;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOADBED_SCENARIO_ENDING"), QString::fromLatin1(ending));
    environment.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
    scenario.setProcessEnvironment(environment);
    scenario.setProcessChannelMode(QProcess::MergedChannels);
    scenario.start(QStringLiteral(LOADBED_SCENARIO), QStringList());
    QVERIFY2(scenario.waitForStarted(), qPrintable(scenario.errorString()));
    const auto scenarioPid = static_cast<pid_t>(scenario.processId());

    // The scenario says when everything runs, "ready DISPLAY SERVER PROGRAM",
    // and waits until it is told to fail.
    QByteArray output;
    QList<QByteArray> ready;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     scenario.waitForReadyRead(100);
                     output += scenario.readAll();
                     for (const QByteArray &line : output.split('\n')) {
                         if (line.startsWith("ready ") && line.count(' ') == 3)
                             ready = line.split(' ');
                     }
                     return !ready.isEmpty() || scenario.state() == QProcess::NotRunning;
                 },
                 int(waitLimit.count())),
             output.constData());
    QVERIFY2(!ready.isEmpty(), output.constData());
    const int displayNumber = ready.at(1).toInt();
    const auto serverPid = static_cast<pid_t>(ready.at(2).toInt());
    const auto programPid = static_cast<pid_t>(ready.at(3).toInt());
    const QList<pid_t> started = drive::procfs::descendantsOf(scenarioPid);
    QVERIFY2(started.contains(serverPid) && started.contains(programPid) && started.size() >= 3,
             "the scenario runs no server, window manager and program");

    if (ending == "kill")
        QVERIFY(testsupport::signalProcess(scenario, SIGKILL));
    else
        scenario.write("fail now\n");
    QVERIFY2(scenario.waitForFinished(int(waitLimit.count())), output.constData());
    output += scenario.readAll();
    QVERIFY2(scenario.exitStatus() == QProcess::CrashExit || scenario.exitCode() != 0,
             "the scenario did not fail");

    QStringList remaining;
    const bool allGone = QTest::qWaitFor(
        [&] {
            remaining = testsupport::displayLeftovers(displayNumber) + testsupport::processesLeftBehind();
            for (const pid_t pid : started) {
                if (!drive::procfs::isGone(pid))
                    remaining.append(QStringLiteral("process %1").arg(pid));
            }
            return remaining.isEmpty();
        },
        int(waitLimit.count()));
    QVERIFY2(allGone,
             qPrintable(remaining.join(QLatin1String(", ")) + QLatin1Char('\n') + QString::fromLocal8Bit(output)));

    // The desktop's directory, which a scenario that crashed or was killed
    // could not remove, goes at the start of the next tool.
    cli::TemporaryDirectory::removeStale();
    const QStringList directories =
        testsupport::toolDirectoriesIn(QDir::tempPath(), QStringLiteral("*-%1-*").arg(scenarioPid));
    QVERIFY2(directories.isEmpty(), qPrintable(directories.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(RobustnessTest)

#include "tst_robustness.moc"

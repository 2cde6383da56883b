// The real loadbed binary under what its command line may bring and under
// the faults around it: bad arguments, the X server going away, SIGTERM.
// Each run has its own Xvfb and openbox, and after each one nothing of it
// may be left: no process, no X socket, no lock file.

#include "desktop.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using robustness::Desktop;
using robustness::waitLimit;

namespace {

enum class Outcome {
    ClosesWithZero,       // shows its window and exits 0 once the window is closed
    RunsUntilTerminated,  // has no window to close: runs until SIGTERM ends it
    RefusesToStart,       // ends by itself with the toolkit's message and a failure status
};

// While the program runs on the offscreen platform, nothing can close it;
// it has to be still there after this long.
const unsigned long offscreenLifeMs = 2000;

QString describe(const xdrive::Program &program)
{
    return program.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("killed by signal %1").arg(program.exitCode())
        : QStringLiteral("exit status %1").arg(program.exitCode());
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

private:
    void verifyNothingLeft(int displayNumber);
};

void RobustnessTest::initTestCase()
{
    QVERIFY2(QFileInfo::exists(robustness::programPath()), qPrintable(robustness::programPath()));
    // Orphans of the program and of the scenarios come to this process, so
    // a process left behind shows up among its descendants.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Some runs end by abort() on purpose; no core files for those.
    const rlimit noCore{0, 0};
    QCOMPARE(setrlimit(RLIMIT_CORE, &noCore), 0);
}

void RobustnessTest::verifyNothingLeft(int displayNumber)
{
    QVERIFY2(QTest::qWaitFor([] { return robustness::descendantsOf(getpid()).isEmpty(); },
                             int(waitLimit.count())),
             "a process of the run is still there");
    if (displayNumber < 0)
        return;
    const QStringList leftovers = robustness::displayLeftovers(displayNumber);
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

    // The offscreen platform needs no X server: it gets no DISPLAY at all.
    Desktop desktop;
    QString error;
    if (outcome != Outcome::RunsUntilTerminated)
        QVERIFY2(desktop.start(&error), qPrintable(error));
    const int displayNumber = desktop.displayNumber();

    xdrive::Program program;
    QVERIFY2(robustness::startProgram(program, arguments, desktop.server().displayName(), &error),
             qPrintable(error));

    switch (outcome) {
    case Outcome::ClosesWithZero: {
        const xcb_window_t window = desktop.waitForWindow(program);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(desktop.describeWindowsOf(program)));
        QVERIFY(robustness::commandLineOf(program.pid()).mid(1) == arguments);
        desktop.display().requestClose(window);
        QVERIFY2(program.waitForExit(waitLimit), "the program did not end when its window was closed");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(describe(program) + QLatin1Char('\n') + QString::fromLocal8Bit(program.standardError())));
        break;
    }
    case Outcome::RunsUntilTerminated:
        QThread::msleep(offscreenLifeMs);
        QVERIFY2(program.isRunning(), qPrintable(describe(program) + QLatin1Char('\n')
                                                 + QString::fromLocal8Bit(program.standardError())));
        QVERIFY(robustness::commandLineOf(program.pid()).mid(1) == arguments);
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
                 qPrintable(describe(program)));
        break;
    }

    const QByteArray standardError = program.standardError();
    QVERIFY2(!robustness::hasSanitizerReport(standardError), standardError.constData());
    if (!message.isEmpty())
        QVERIFY2(standardError.contains(message), standardError.constData());

    desktop.stop();
    verifyNothingLeft(displayNumber);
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
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    const int displayNumber = desktop.displayNumber();
    xdrive::Program program;
    QVERIFY2(robustness::startProgram(program, {}, desktop.server().displayName(), &error), qPrintable(error));
    const xcb_window_t window = desktop.waitForWindow(program);
    QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(desktop.describeWindowsOf(program)));
    QVERIFY2(desktop.openDialog(program, window) != XCB_WINDOW_NONE,
             qPrintable(desktop.describeWindowsOf(program)));

    if (serverDies) {
        // Qt notices the broken connection in whatever event loop runs, the
        // dialog's nested one here, and ends the program with a failure status.
        desktop.server().killHard();
        QVERIFY2(program.waitForExit(waitLimit), "the program hangs after its X server died");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() != 0,
                 qPrintable(describe(program) + QLatin1Char('\n')
                            + QString::fromLocal8Bit(program.standardError())));
        QVERIFY2(program.standardError().contains("X11 connection broke"), program.standardError().constData());
    } else {
        program.terminate();
        QVERIFY2(program.waitForExit(waitLimit), "SIGTERM did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), int(SIGTERM));
    }
    QVERIFY2(!robustness::hasSanitizerReport(program.standardError()), program.standardError().constData());

    desktop.stop();
    verifyNothingLeft(displayNumber);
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
    const QList<pid_t> started = robustness::descendantsOf(static_cast<pid_t>(scenario.processId()));
    QVERIFY2(started.contains(serverPid) && started.contains(programPid) && started.size() >= 3,
             "the scenario runs no server, window manager and program");

    if (ending == "kill")
        ::kill(static_cast<pid_t>(scenario.processId()), SIGKILL);
    else
        scenario.write("fail now\n");
    QVERIFY2(scenario.waitForFinished(int(waitLimit.count())), output.constData());
    output += scenario.readAll();
    QVERIFY2(scenario.exitStatus() == QProcess::CrashExit || scenario.exitCode() != 0,
             "the scenario did not fail");

    QStringList remaining;
    const bool allGone = QTest::qWaitFor(
        [&] {
            remaining = robustness::displayLeftovers(displayNumber);
            for (const pid_t pid : started) {
                if (!robustness::processGone(pid))
                    remaining.append(QStringLiteral("process %1").arg(pid));
            }
            return remaining.isEmpty();
        },
        int(waitLimit.count()));
    QVERIFY2(allGone,
             qPrintable(remaining.join(QLatin1String(", ")) + QLatin1Char('\n') + QString::fromLocal8Bit(output)));
}

QTEST_GUILESS_MAIN(RobustnessTest)

#include "tst_robustness.moc"

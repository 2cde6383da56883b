// The load variant, the real program on a private desktop: it runs the load
// its --block names in the window's loop and in the dialog's, its counts of
// passes and slots read the way the probe reads them follow from the load,
// the window and the dialog work as the test bed's, and a wrong command line
// or counters it cannot trust end it before it does anything.

#include "loadcounters.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <thread>

#include <X11/keysym.h>

namespace {

using testsupport::waitLimit;
using drive::Milliseconds;

// What a run did over a span, per second, from its counters and from /proc.
struct Rates
{
    double passes = 0;
    double timerSlots = 0;
    double voluntarySwitches = 0;
    bool taken = false;

    QString describe() const
    {
        return QStringLiteral("%1 passes/s, %2 slots/s, %3 voluntary switches/s")
            .arg(passes, 0, 'f', 1)
            .arg(timerSlots, 0, 'f', 1)
            .arg(voluntarySwitches, 0, 'f', 1);
    }
};

// The program's counts and its GUI thread's voluntary context switches, read
// together.
struct Snapshot
{
    probe::LoadCounters::Reading counts;
    long long voluntarySwitches = -1;
    std::chrono::steady_clock::time_point at;
};

Snapshot snapshotOf(const drive::Program &program, const probe::LoadCounters &counters)
{
    return {counters.read(), program.voluntaryContextSwitches(), std::chrono::steady_clock::now()};
}

Rates ratesOver(const drive::Program &program, const probe::LoadCounters &counters, Milliseconds span)
{
    const Snapshot before = snapshotOf(program, counters);
    std::this_thread::sleep_for(span);
    const Snapshot after = snapshotOf(program, counters);
    const double seconds = std::chrono::duration<double>(after.at - before.at).count();
    Rates rates;
    rates.taken = before.counts.taken && after.counts.taken;
    rates.passes = double(after.counts.passes - before.counts.passes) / seconds;
    rates.timerSlots = double(after.counts.timerSlots - before.counts.timerSlots) / seconds;
    rates.voluntarySwitches = double(after.voluntarySwitches - before.voluntarySwitches) / seconds;
    return rates;
}

QString counterFileOf(const probe::LoadCounters &counters)
{
    QProcessEnvironment environment;
    counters.addTo(&environment);
    return environment.value(QStringLiteral("LOADBED_LOAD_COUNTERS"));
}

// A private desktop under openbox, stopped when it goes out of scope, also
// after a failed check.
struct Desktop : drive::x11::X11Desktop
{
    void parkPointer() { input().moveTo(display().screenRect().bottomRight()); }

    xcb_window_t startProgram(drive::Program &program, const QStringList &arguments,
                              const probe::LoadCounters *counters, QString *error, bool glib = true)
    {
        QProcessEnvironment variables = environment();
        if (counters)
            counters->addTo(&variables);
        if (glib)
            variables.remove(QStringLiteral("QT_NO_GLIB"));
        else
            variables.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
        if (!program.start(testsupport::loadVariantPath(), arguments, variables, error))
            return XCB_WINDOW_NONE;
        const xcb_window_t window = display().waitForWindowOf(program.pid(), waitLimit);
        if (window == XCB_WINDOW_NONE)
            *error = QStringLiteral("no window; stderr: %1").arg(QString::fromLocal8Bit(program.standardError()));
        return window;
    }

    QImage settledImage(xcb_window_t window)
    {
        return drive::x11::grabSettled(display(), display().geometryOnRoot(window), waitLimit);
    }

    bool closeDialog(xcb_window_t dialog)
    {
        input().tapKey(XK_Escape);
        return display().waitUntil([&] { return !display().isViewable(dialog); }, waitLimit);
    }

    bool closeAndExpectExit(drive::Program &program, xcb_window_t window)
    {
        display().requestClose(window);
        return program.waitForExit(waitLimit);
    }
};

// What a command line without a display gets, which a refused one must never
// reach.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

} // namespace

class TestLoadVariant : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void countsFollowTheLoad_data();
    void countsFollowTheLoad();
    void toolkitOptionsReachTheApplication();
    void refusesABadBlock_data();
    void refusesABadBlock();
    void refusesCountersItCannotTrust_data();
    void refusesCountersItCannotTrust();
};

void TestLoadVariant::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::loadVariantPath()), qPrintable(testsupport::loadVariantPath()));
    QVERIFY(testsupport::becomeSubreaper());
}

void TestLoadVariant::countsFollowTheLoad_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<double>("blockMs");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("spins");
    QTest::addColumn<bool>("glib");
    // Each dispatcher begins its passes at a signal of its own (looppass.h).
    for (const bool glib : {true, false}) {
        const char *dispatcher = glib ? "glib" : "no-glib";
        QTest::addRow("sleep:2 %s", dispatcher) << "sleep:2" << 2.0 << 0 << false << glib;
        QTest::addRow("sleep:20 %s", dispatcher) << "sleep:20" << 20.0 << 0 << false << glib;
        QTest::addRow("spin:2 %s", dispatcher) << "spin:2" << 2.0 << 0 << true << glib;
        QTest::addRow("spin:20 %s", dispatcher) << "spin:20" << 20.0 << 0 << true << glib;
    }
    QTest::newRow("sleep:2@16 glib") << "sleep:2@16" << 2.0 << 16 << false << true;
}

// Bounds the load itself guarantees, on any machine: a slot lasts at least
// its block, and a timer of an interval fires no more often than that (a
// tenth more for Qt's coarse timers and the edges of the span); each slot
// runs in a pass of the loop. The lower bounds are a fifth of what an idle
// machine gives.
void TestLoadVariant::countsFollowTheLoad()
{
    QFETCH(QString, block);
    QFETCH(double, blockMs);
    QFETCH(int, intervalMs);
    QFETCH(bool, spins);
    QFETCH(bool, glib);
    const double mostSlots = 1000.0 / std::max<double>(blockMs, intervalMs) * 1.1 + 5;
    const double fewestSlots = 0.2 * 1000.0 / (blockMs + intervalMs);

    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    desktop.parkPointer();
    probe::LoadCounters counters;
    QVERIFY2(counters.isValid(), qPrintable(counters.errorString()));
    drive::Program program;
    const xcb_window_t window =
        desktop.startProgram(program, {QStringLiteral("--block"), block}, &counters, &error, glib);
    QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(error));
    QVERIFY(desktop.display().windowClass(window).startsWith("loadbed"));
    // Past the first paints, whose passes are not the load's.
    QVERIFY(!desktop.settledImage(window).isNull());

    const Rates idle = ratesOver(program, counters, Milliseconds(1000));
    qInfo("window: %s", qPrintable(idle.describe()));
    QVERIFY2(idle.taken, "the program did not take up its counters");
    QVERIFY2(idle.timerSlots <= mostSlots && idle.timerSlots >= fewestSlots, qPrintable(idle.describe()));
    QVERIFY2(idle.timerSlots <= idle.passes + 2, qPrintable(idle.describe()));
    // At an interval of 0 every pass runs a slot.
    if (intervalMs == 0)
        QVERIFY2(idle.passes <= 1000.0 / blockMs * 1.1 + 10, qPrintable(idle.describe()));
    if (spins) {
        // A spin never gives up the CPU of its own accord, and still passes
        // are counted: no count from outside could tell them. The loop
        // may still wait now and then for a lock it shares with Qt's X
        // reader, the more the busier the machine, but not once a pass as
        // a sleep does.
        QVERIFY2(idle.voluntarySwitches < idle.passes, qPrintable(idle.describe()));
    } else {
        // Each sleep does.
        QVERIFY2(idle.voluntarySwitches + 2 >= idle.timerSlots, qPrintable(idle.describe()));
    }

    // The load goes on in the dialog's own loop, and the dialog answers
    // real input as the test bed's does.
    const xcb_window_t dialog = testsupport::openDialog(desktop, program, window);
    QVERIFY2(dialog != XCB_WINDOW_NONE, "the button opened no dialog");
    desktop.parkPointer();
    const Rates inDialog = ratesOver(program, counters, Milliseconds(500));
    qInfo("dialog: %s", qPrintable(inDialog.describe()));
    QVERIFY2(inDialog.timerSlots >= fewestSlots && inDialog.timerSlots <= mostSlots,
             qPrintable(inDialog.describe()));
    QVERIFY2(desktop.closeDialog(dialog), "Escape did not close the dialog");
    QVERIFY(desktop.display().isViewable(window));

    QVERIFY2(desktop.closeAndExpectExit(program, window), "WM_DELETE_WINDOW did not end the program");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QStringList left = desktop.stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

// The toolkit's options reach it wherever --block stands, in either form,
// and the program runs without counters where nobody reads them.
void TestLoadVariant::toolkitOptionsReachTheApplication()
{
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    desktop.parkPointer();
    const auto lookWith = [&](const QStringList &arguments, QImage *look) {
        drive::Program program;
        const xcb_window_t window = desktop.startProgram(program, arguments, nullptr, &error);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(error));
        *look = desktop.settledImage(window);
        QVERIFY(!look->isNull());
        QVERIFY(desktop.closeAndExpectExit(program, window));
        QCOMPARE(program.exitCode(), 0);
    };
    QImage fusion;
    lookWith({QStringLiteral("--block"), QStringLiteral("sleep:5"), QStringLiteral("-style"), QStringLiteral("fusion")},
             &fusion);
    if (QTest::currentTestFailed())
        return;
    QImage windows;
    lookWith({QStringLiteral("-style"), QStringLiteral("windows"), QStringLiteral("--block=spin:1")}, &windows);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(fusion != windows, "-style did not change the look of the button");
}

void TestLoadVariant::refusesABadBlock_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("no --block") << QStringList{"-style", "fusion"} << "--block KIND:MS";
    QTest::newRow("--block without a value") << QStringList{"--block"} << "--block wants a load";
    QTest::newRow("too short") << QStringList{"--block", "sleep:0.25"} << "sleep:0.25";
    QTest::newRow("too long") << QStringList{"--block", "spin:250"} << "spin:250";
    QTest::newRow("unknown kind") << QStringList{"--block", "nap:10"} << "nap:10";
    QTest::newRow("no length") << QStringList{"--block", "sleep"} << "--block sleep:";
    QTest::newRow("not a number") << QStringList{"--block=sleep:ten"} << "sleep:ten";
    QTest::newRow("bad interval") << QStringList{"--block", "sleep:10@-16"} << "sleep:10@-16";
    QTest::newRow("a list") << QStringList{"--block", "sleep:1,2"} << "sleep:1,2";
    QTest::newRow("no load") << QStringList{"--block", "none"} << "--block none";
    QTest::newRow("twice") << QStringList{"--block", "sleep:10", "--block=spin:5"} << "sleep:10, spin:5";
}

// Before the toolkit is up: without a display the refusal is the program's
// own, status 2 with the value named.
void TestLoadVariant::refusesABadBlock()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    const testsupport::ToolRun run =
        testsupport::runTool(testsupport::loadVariantPath(), arguments, withoutDisplay(), waitLimit);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.standardError.startsWith(QLatin1String("loadbed-load: ")) && run.standardError.contains(named),
             qPrintable(run.standardError));
}

void TestLoadVariant::refusesCountersItCannotTrust_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a link to the counters") << "link";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("of another size") << "empty";
}

// Whatever stands where the probe named its counters must be the file it
// made, or the program would count into something else: status 3 with the
// name, before the toolkit is up.
void TestLoadVariant::refusesCountersItCannotTrust()
{
    QFETCH(QString, what);
    const probe::LoadCounters counters;
    QVERIFY2(counters.isValid(), qPrintable(counters.errorString()));
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("counters"));
    if (what == QLatin1String("link"))
        QVERIFY(QFile::link(counterFileOf(counters), path));
    else if (what == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(path));
    else if (what == QLatin1String("empty"))
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(QStringLiteral("LOADBED_LOAD_COUNTERS"), path);
    const QStringList arguments{QStringLiteral("--block"), QStringLiteral("sleep:10")};
    const testsupport::ToolRun run =
        testsupport::runTool(testsupport::loadVariantPath(), arguments, environment, waitLimit);
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.standardError.contains(path), qPrintable(run.standardError));
    QVERIFY(!counters.read().taken);
}

QTEST_GUILESS_MAIN(TestLoadVariant)
#include "tst_loadvariant.moc"

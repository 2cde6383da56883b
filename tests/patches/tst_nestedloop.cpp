// A nested wait that excludes user input, entered with user input already
// queued, as Qt and applications wait for a reply or for a window: in
// QCoreApplication::processEvents() called until the time is up, or in
// QEventLoop::exec() that a timer ends, as a blocking D-Bus call waits. The
// timers and the queued calls still run while it waits, the input waits,
// and it is delivered once the wait is over. The real program
// (nestedloop.cpp) on a private Xvfb under openbox, real clicks through
// XTest; on the host's Qt and on the Qt that tools/qt/qt.sh built with
// patches/bookworm/qt6-base, under GLib's dispatcher and Qt's own.

#include "ownqt.h"
#include "patchedqt.h"
#include "procfs.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace {

using testsupport::waitLimit;

// The series is for this suite's qtbase.
constexpr char patchedSuite[] = "bookworm";
constexpr int clicks = 4;
// Far below the hundred a 5 ms timer fires in the half second of the wait,
// far above none.
constexpr int fewestTimerFirings = 5;

QString nestedLoopPath()
{
    return QStringLiteral(LOADBED_NESTEDLOOP);
}

} // namespace

class TestNestedLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void waitExcludingUserInput_data();
    void waitExcludingUserInput();

private:
    drive::x11::X11Desktop desktop;
    probe::OwnQt patchedQt;
    QString patchedQtMissing;
};

void TestNestedLoop::initTestCase()
{
    QVERIFY2(QFileInfo::exists(nestedLoopPath()), qPrintable(nestedLoopPath()));
    QVERIFY(testsupport::becomeSubreaper());
    QString error;
    QVERIFY2(findPatchedQt(QStringLiteral("patches/bookworm/qt6-base"), QString::fromLatin1(patchedSuite), &patchedQt,
                           &patchedQtMissing, &error),
             qPrintable(error));
    QVERIFY2(desktop.start(&error), qPrintable(error));
}

void TestNestedLoop::cleanupTestCase()
{
    const QStringList left = desktop.stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

void TestNestedLoop::waitExcludingUserInput_data()
{
    QTest::addColumn<bool>("onPatchedQt");
    QTest::addColumn<bool>("noGlib");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("flags");
    const QStringList flagSets{
        QStringLiteral("ExcludeUserInputEvents"),
        QStringLiteral("ExcludeUserInputEvents|ExcludeSocketNotifiers"),
        QStringLiteral("ExcludeUserInputEvents|WaitForMoreEvents"),
    };
    // processEvents() called until the time is up, and QEventLoop::exec()
    // ended by a timer, as a blocking D-Bus call waits for its reply.
    const QStringList ways{QStringLiteral("loop"), QStringLiteral("exec")};
    for (const bool onPatchedQt : {false, true}) {
        for (const bool noGlib : {false, true}) {
            for (const QString &way : ways) {
                for (const QString &flags : flagSets) {
                    const QString name =
                        QStringLiteral("%1, %2, %3, %4")
                            .arg(onPatchedQt ? QStringLiteral("patched Qt") : QStringLiteral("host Qt"),
                                 noGlib ? QStringLiteral("no-glib") : QStringLiteral("glib"), way, flags);
                    QTest::newRow(qPrintable(name)) << onPatchedQt << noGlib << way << flags;
                }
            }
        }
    }
}

// Four clicks reach the program while its GUI thread is held; the first
// press starts the wait, with the other clicks queued behind it.
void TestNestedLoop::waitExcludingUserInput()
{
    QFETCH(bool, onPatchedQt);
    QFETCH(bool, noGlib);
    QFETCH(QString, way);
    QFETCH(QString, flags);
    if (onPatchedQt && !patchedQt.isSet()) {
        // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
        QTest::qSkip(qPrintable(patchedQtMissing), __FILE__, __LINE__);
        return;
    }

    QProcessEnvironment environment = desktop.environment();
    environment.remove(QStringLiteral("QT_NO_GLIB"));
    if (noGlib)
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    if (onPatchedQt)
        probe::runOnOwnQt(patchedQt, QString(), &environment);

    drive::Program program;
    QString error;
    QVERIFY2(program.start(nestedLoopPath(), {way, flags}, environment, &error), qPrintable(error));
    drive::x11::Display &display = desktop.display();
    const auto said = [&](const QString &line) {
        return QString::fromLocal8Bit(program.standardError()).contains(QStringLiteral("nestedloop: ") + line);
    };
    const xcb_window_t window = display.waitForWindowOf(program.pid(), waitLimit);
    QVERIFY2(window != XCB_WINDOW_NONE, program.standardError().constData());
    QVERIFY2(display.waitUntil([&] { return said(QStringLiteral("holding")); }, waitLimit),
             program.standardError().constData());
    if (onPatchedQt) {
        const QStringList qtFiles = drive::procfs::qtFilesOfLibraries(drive::procfs::mappedFiles(program.pid()));
        for (const QString &file : qtFiles)
            QVERIFY2(file.startsWith(patchedQt.path + QLatin1Char('/')), qPrintable(file));
    }

    // The manager takes the frame of the previous row's window down only
    // after that window has gone: until then a click may land on it.
    const QPoint inside = display.geometryOnRoot(window).center();
    QVERIFY2(display.waitUntil([&] { return display.isTopmostAt(window, inside); }, waitLimit),
             qPrintable(display.describeWindowsOf(program.pid())));
    for (int click = 0; click < clicks; ++click)
        desktop.input().click(inside);
    display.sync();
    QVERIFY(program.pid() > 0);
    QCOMPARE(::kill(program.pid(), SIGUSR1), 0);

    // A wait that only a timer ends never ends where the timers starve.
    QVERIFY2(display.waitUntil([&] { return said(QStringLiteral("waited")); }, waitLimit),
             qPrintable(QStringLiteral("the wait did not end: ") + program.standardError()));
    const QString lastPress = QStringLiteral("press %1").arg(clicks);
    QVERIFY2(display.waitUntil([&] { return said(lastPress); }, waitLimit),
             qPrintable(QStringLiteral("the held back clicks never came: ") + program.standardError()));
    const QString log = QString::fromLocal8Bit(program.standardError());
    static const QRegularExpression waited(
        QStringLiteral("nestedloop: waited (\\d+) ms: timer (\\d+), queued calls (\\d+), presses (\\d+)\n"));
    const QRegularExpressionMatch wait = waited.match(log);
    QVERIFY2(wait.hasMatch(), qPrintable(log));
    // What the wait saw, for docs/patched-qt.md's table; the checks below
    // are bounds, not targets.
    qInfo("%s", qPrintable(wait.captured(0).trimmed()));
    QVERIFY2(wait.captured(2).toInt() >= fewestTimerFirings, qPrintable(log));
    QVERIFY2(wait.captured(3).toInt() >= 1, qPrintable(log));
    // What was held back comes after the wait, not during it.
    QVERIFY2(wait.captured(4).toInt() == 0, qPrintable(log));
    QVERIFY2(log.indexOf(QLatin1String("nestedloop: press 2")) > wait.capturedStart(), qPrintable(log));

    display.requestClose(window);
    QVERIFY2(program.waitForExit(waitLimit), "WM_DELETE_WINDOW did not end the program");
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestNestedLoop)

#include "tst_nestedloop.moc"

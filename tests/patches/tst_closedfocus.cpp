// A window that the compositor activates and closes while the GUI thread is
// busy: loadbed-closedfocus on a private headless sway, a click on its
// second window, whose press holds the GUI thread for 200 ms once Qt has
// sent the round trip of the keyboard's enter, and meanwhile the close that
// sway sends when a user closes the window, so that the round trip's answer
// and the close reach the program together, in that order. Qt 6.4's client
// then takes the closed window for the focus window, and the next request
// to activate another window, as a click on a widget makes, dereferences
// its platform window, which is gone. The program must live through the
// request. On the host's Qt and on the qt6-wayland that tools/qt/qt.sh
// built with patches/bookworm/qt6-wayland.

#include "desktopforplatform.h"
#include "ownqt.h"
#include "patchedqt.h"
#include "testsupport.h"

#include <QTest>

#include <memory>

using testsupport::waitLimit;

namespace {

constexpr char patchedSuite[] = "bookworm";

constexpr int blockMs = 200;
// Qt may have read the round trip's answer before the press: each attempt
// is a new run.
constexpr int attempts = 12;
// A press is delivered within a block or two of the click.
constexpr drive::Milliseconds pressLimit(5000);

// Whether the program has said line past the first from bytes of its
// standard error: Qt's own messages may come between its lines.
bool saidSince(drive::Program &program, qsizetype from, const QByteArray &line)
{
    return program.standardError().indexOf("closedfocus: " + line + '\n', from) >= 0;
}

} // namespace

class ClosedFocusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void activatesThroughAClosedFocusWindow_data();
    void activatesThroughAClosedFocusWindow();

private:
    probe::OwnQt patchedQt;
    QString patchedQtMissing;
};

void ClosedFocusTest::initTestCase()
{
    QVERIFY(testsupport::becomeSubreaper());
    QString error;
    QVERIFY2(findPatchedQt(QStringLiteral("patches/bookworm/qt6-wayland"), QString::fromLatin1(patchedSuite),
                           &patchedQt, &patchedQtMissing, &error),
             qPrintable(error));
}

void ClosedFocusTest::activatesThroughAClosedFocusWindow_data()
{
    QTest::addColumn<bool>("onPatchedQt");
    QTest::newRow("host Qt") << false;
    QTest::newRow("patched Qt") << true;
}

void ClosedFocusTest::activatesThroughAClosedFocusWindow()
{
    QFETCH(bool, onPatchedQt);
    if (onPatchedQt && !patchedQt.isSet()) {
        // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
        QTest::qSkip(qPrintable(patchedQtMissing), __FILE__, __LINE__);
        return;
    }

    const std::unique_ptr<drive::AbstractDesktop> desktop = testbed::makeDesktop(QStringLiteral("wayland"));
    QString error;
    QVERIFY2(desktop->start(&error), qPrintable(error));
    QProcessEnvironment environment = desktop->environment();
    if (onPatchedQt)
        probe::runOnOwnQt(patchedQt, QString(), &environment);
    drive::DesktopDriver &driver = desktop->driver();
    QString said;
    bool reached = false;
    int pressesLost = 0;
    for (int attempt = 1; attempt <= attempts && !reached; ++attempt) {
        drive::Program program;
        QVERIFY2(program.start(QStringLiteral(LOADBED_CLOSEDFOCUS), {QString::number(blockMs)}, environment, &error),
                 qPrintable(error));
        const drive::WindowId first = driver.waitForWindowShown(program.pid(), waitLimit);
        const drive::WindowId second = driver.waitForWindowShown(program.pid(), waitLimit, first);
        QVERIFY2(first != drive::noWindow && second != drive::noWindow,
                 qPrintable(QString::fromLocal8Bit(program.standardError())));
        // Side by side, not one over the other as sway floats them.
        const QRect screen = driver.screenRect();
        QVERIFY2(driver.moveWindow(first, screen.topLeft() + QPoint(10, 10), waitLimit, &error), qPrintable(error));
        QVERIFY2(driver.moveWindow(second, screen.topLeft() + QPoint(screen.width() / 2, 10), waitLimit, &error),
                 qPrintable(error));
        // The first window has the focus before the click on the second,
        // whose activation is the one asked for.
        qsizetype from = program.standardError().size();
        QVERIFY2(driver.click(driver.windowGeometry(first).center()), qPrintable(driver.lastError()));
        QVERIFY2(QTest::qWaitFor([&] { return saidSince(program, from, "focus on first"); }, int(waitLimit.count())),
                 qPrintable(QString::fromLocal8Bit(program.standardError())));
        from = program.standardError().size();
        QVERIFY2(driver.click(driver.windowGeometry(second).center()), qPrintable(driver.lastError()));
        // Now and then sway gives the second window the keyboard for the
        // click but sends the program neither the pointer's enter nor the
        // button: the click met no surface of the program's as sway saw
        // it. Such a run meets no state either.
        if (!QTest::qWaitFor([&] { return saidSince(program, from, "press on second"); }, int(pressLimit.count()))) {
            ++pressesLost;
            program.kill();
            QVERIFY(program.waitForExit(waitLimit));
            said = QString::fromLocal8Bit(program.standardError());
            continue;
        }
        QVERIFY2(driver.requestClose(second, &error), qPrintable(error));
        QVERIFY2(program.waitForExit(waitLimit), "the program did not end");
        said = QString::fromLocal8Bit(program.standardError());
        reached = said.contains(QLatin1String("closedfocus: focus on a closed window\n"));
        if (!reached) {
            QVERIFY2(said.contains(QLatin1String("closedfocus: closed first\n")), qPrintable(said));
            continue;
        }
        const bool lived = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
        if (!onPatchedQt && QByteArray(qVersion()).startsWith("6.4.")) {
            // Qt 6.4's xdg-shell activates through the focus window's
            // platform window, gone here (patches/bookworm/qt6-wayland/0002).
            // Most runs that meet the state crash, not every one (one lived
            // on a loaded 2-core machine), so a stock run that lives shows
            // nothing either way.
            if (lived) {
                QTest::qSkip("this run met the state and lived: Qt 6.4's read of the window gone is not always "
                             "a crash",
                             __FILE__, __LINE__);
                return;
            }
            QEXPECT_FAIL("", "Qt 6.4's xdg-shell activates through the focus window's platform window, gone here "
                             "(patches/bookworm/qt6-wayland/0002)",
                         Continue);
        }
        QVERIFY2(lived, qPrintable(program.describeExit() + QLatin1Char('\n') + said));
    }
    if (pressesLost > 0)
        qInfo("the press of the click on the second window never came in %d runs", pressesLost);
    QVERIFY2(reached, qPrintable(QStringLiteral("no run of %1 met the state: the close came first, or, in %2 of "
                                                "them, the press never came; the last said:\n%3")
                                     .arg(attempts)
                                     .arg(pressesLost)
                                     .arg(said)));
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(ClosedFocusTest)

#include "tst_closedfocus.moc"

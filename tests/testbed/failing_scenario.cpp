// A test that fails on purpose while the program runs with its dialog open,
// for tst_robustness to check that the harness cleans up after a failure.
// LOADBED_SCENARIO_ENDING says how it fails: "check" (a failed check, so
// destructors run), "crash" (abort(), so none run) or "kill" (it waits to be
// killed from outside). Once all runs, it says so on standard output and
// waits for a line on standard input before it fails.

#include "testsupport.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

class FailingScenario : public QObject
{
    Q_OBJECT

private slots:
    void failsWithTheDialogOpen();
};

void FailingScenario::failsWithTheDialogOpen()
{
    const QByteArray ending = qgetenv("LOADBED_SCENARIO_ENDING");
    QVERIFY2(ending == "check" || ending == "crash" || ending == "kill", ending.constData());

    drive::x11::X11Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    drive::Program program;
    QVERIFY2(program.start(testsupport::programPath(), {}, desktop.environment(), &error), qPrintable(error));
    const xcb_window_t window = desktop.display().waitForWindowOf(program.pid(), testsupport::waitLimit);
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(testsupport::openDialog(desktop, program, window) != XCB_WINDOW_NONE);

    std::printf("ready %d %d %d\n", desktop.server().displayNumber(), int(desktop.server().pid()),
                int(program.pid()));
    std::fflush(stdout);

    if (ending == "kill") {
        for (;;)
            pause();
    }
    while (std::getchar() != '\n' && !std::feof(stdin)) {
    }
    if (ending == "crash")
        std::abort();
    QFAIL("failed on purpose with the dialog open");
}

QTEST_GUILESS_MAIN(FailingScenario)

#include "failing_scenario.moc"

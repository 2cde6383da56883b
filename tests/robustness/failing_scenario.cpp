// A test that fails on purpose while the program runs with its dialog open,
// for tst_robustness to check that the harness cleans up after a failure.
// LOADBED_SCENARIO_ENDING says how it fails: "check" (a failed check, so
// destructors run), "crash" (abort(), so none run) or "kill" (it waits to be
// killed from outside). Once all runs, it says so on standard output and
// waits for a line on standard input before it fails.

#include "desktop.h"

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

    robustness::Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    xdrive::Program program;
    QVERIFY2(robustness::startProgram(program, {}, desktop.server().displayName(), &error), qPrintable(error));
    const xcb_window_t window = desktop.waitForWindow(program);
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(desktop.openDialog(program, window) != XCB_WINDOW_NONE);

    std::printf("ready %d %d %d\n", desktop.displayNumber(), int(desktop.server().pid()), int(program.pid()));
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

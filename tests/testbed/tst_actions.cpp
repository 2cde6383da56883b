// What the tools and the tests do to the test bed, testbed::TestBedActions,
// done to the real program on a private Xvfb under openbox and on a private
// headless sway with real input: each action where it works, and where the
// program keeps it from working, the message that says what went wrong.

#include "desktopforplatform.h"
#include "testbedactions.h"
#include "testsupport.h"

#include <QTest>

#include <memory>

namespace {

using testsupport::waitLimit;

enum class Action { WaitForWindow, Open, Escape, Close, Answer };

// One action and how it is to end: done, or failed with a message that
// holds failure.
struct Step
{
    Action action;
    QString failure;
};

using Script = QList<Step>;

// A step that is to fail waits for what can never come, a fault sees to
// it: a short patience tells as much as a long one.
constexpr drive::Milliseconds briefPatience(3000);

const char *nameOf(Action action)
{
    switch (action) {
    case Action::WaitForWindow:
        return "wait for the window";
    case Action::Open:
        return "open the dialog";
    case Action::Escape:
        return "close the dialog with Escape";
    case Action::Close:
        return "close the window";
    case Action::Answer:
        return "wait for an answer";
    }
    return "";
}

bool take(testbed::TestBedActions &actions, Action action)
{
    switch (action) {
    case Action::WaitForWindow:
        return actions.waitForWindow();
    case Action::Open:
        return actions.openDialog();
    case Action::Escape:
        return actions.closeDialogWithEscape();
    case Action::Close:
        return actions.closeWindow();
    case Action::Answer:
        return actions.waitForAnswer();
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void actions_data();
    void actions();

private:
    // What the screen shows once an action is done.
    void verifyDone(Action action, drive::DesktopDriver &driver, const drive::Program &program,
                    testbed::TestBedActions &actions, drive::WindowId dialogBefore);
};

void TestActions::initTestCase()
{
    QVERIFY(testsupport::becomeSubreaper());
}

void TestActions::actions_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<Script>("script");

    const Step window{Action::WaitForWindow, {}};
    const Step open{Action::Open, {}};
    const Step escape{Action::Escape, {}};
    const Step close{Action::Close, {}};
    const Step answer{Action::Answer, {}};
    const QString ended = QStringLiteral("the program has ended with status 0");
    for (const char *platform : {"xcb", "wayland"}) {
        // The dialog asked for while it is open is the one there; closed, it
        // opens again. Each opening after a close comes once the program has
        // answered: these rows ask about the actions, not about Qt 6.4's
        // Wayland plugin, which can crash on a click that comes right after
        // a close (docs/soak.md; the monkey's tests report it).
        QTest::addRow("%s: the typical event", platform)
            << platform << QByteArray()
            << Script{window, answer, open, open, escape, answer, open, escape, answer, close};
        QTest::addRow("%s: the window never shows", platform)
            << platform << QByteArray("never-maps")
            << Script{{Action::WaitForWindow, QStringLiteral("no window of the program was shown within")}};
        // The fault strikes at the dialog's second showing.
        QTest::addRow("%s: the dialog does not open", platform)
            << platform << QByteArray("deaf")
            << Script{window, open, escape, answer, open, escape, answer,
                      {Action::Open, QStringLiteral("the dialog did not open on a click on the button within")}};
        QTest::addRow("%s: the dialog does not close", platform)
            << platform << QByteArray("keeps-dialog")
            << Script{window, open, {Action::Escape, QStringLiteral("the dialog did not close on Escape within")}};
        QTest::addRow("%s: the program crashes on the button", platform)
            << platform << QByteArray("crashes-on-press")
            << Script{window,
                      {Action::Open, QStringLiteral("the dialog did not open on a click on the button")},
                      {Action::Answer, QStringLiteral("the program crashed")}};
        QTest::addRow("%s: the program does not end", platform)
            << platform << QByteArray("hangs-on-close")
            << Script{window, {Action::Close, QStringLiteral("the program did not end on the close of its window")}};
        // Every action after the end says so, rather than waiting.
        QTest::addRow("%s: the program has ended", platform)
            << platform << QByteArray()
            << Script{window, close, {Action::Open, ended}, {Action::Escape, ended}, {Action::Answer, ended}};
    }
}

void TestActions::verifyDone(Action action, drive::DesktopDriver &driver, const drive::Program &program,
                             testbed::TestBedActions &actions, drive::WindowId dialogBefore)
{
    switch (action) {
    case Action::WaitForWindow:
        QVERIFY(driver.isWindowShown(actions.window()));
        QCOMPARE(driver.shownWindowsOf(program.pid()), QList<drive::WindowId>{actions.window()});
        break;
    case Action::Open:
        QVERIFY(actions.dialog() != drive::noWindow);
        QVERIFY(actions.dialog() != actions.window());
        QVERIFY(driver.isWindowActive(actions.dialog()));
        QCOMPARE(int(driver.shownWindowsOf(program.pid()).size()), 2);
        // Nothing opened a second one.
        if (dialogBefore != drive::noWindow)
            QCOMPARE(actions.dialog(), dialogBefore);
        break;
    case Action::Escape:
        QCOMPARE(driver.shownWindowsOf(program.pid()), QList<drive::WindowId>{actions.window()});
        QCOMPARE(actions.shownDialog(), drive::noWindow);
        break;
    case Action::Close:
        QVERIFY(!program.isRunning());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        break;
    case Action::Answer:
        QVERIFY(program.isRunning());
        break;
    }
}

// Each step of the script on the program, and what the screen shows after
// it; then nothing of the desktop or the program is left.
void TestActions::actions()
{
    QFETCH(QString, platform);
    QFETCH(QByteArray, fault);
    QFETCH(Script, script);

    const std::unique_ptr<drive::AbstractDesktop> desktop = testbed::makeDesktop(platform);
    QString error;
    QVERIFY2(desktop->start(&error), qPrintable(error));
    drive::DesktopDriver &driver = desktop->driver();
    QVERIFY(driver.pointerMotion(driver.screenRect().bottomRight()));
    QProcessEnvironment environment = desktop->environment();
    QString executable = testsupport::programPath();
    if (!fault.isEmpty()) {
        environment.insert(QStringLiteral("LOADBED_FAULT"), QString::fromLatin1(fault));
        executable = testsupport::faultyBedPath();
    }
    drive::Program program;
    QVERIFY2(program.start(executable, {}, environment, &error), qPrintable(error));

    testbed::TestBedActions actions(driver, program, waitLimit);
    testbed::TestBedActions briefActions(driver, program, briefPatience);
    for (const Step &step : std::as_const(script)) {
        const drive::WindowId dialogBefore = actions.shownDialog();
        if (step.failure.isEmpty()) {
            QVERIFY2(take(actions, step.action),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(nameOf(step.action)), actions.lastError())));
            verifyDone(step.action, driver, program, actions, dialogBefore);
            if (QTest::currentTestFailed())
                break;
            continue;
        }
        briefActions.setWindow(actions.window());
        QVERIFY2(!take(briefActions, step.action), nameOf(step.action));
        qInfo("%s: %s", nameOf(step.action), qPrintable(briefActions.lastError()));
        QVERIFY2(briefActions.lastError().contains(step.failure),
                 qPrintable(QStringLiteral("%1: \"%2\" does not say \"%3\"")
                                .arg(QLatin1String(nameOf(step.action)), briefActions.lastError(), step.failure)));
    }

    program.terminate();
    QVERIFY(program.waitForExit(waitLimit));
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestActions)

#include "tst_actions.moc"

// The one vocabulary of the desktops, drive::DesktopDriver, asked the same
// questions and sent the same input with the real loadbed on a private Xvfb
// under openbox and on a private headless sway: a tool that holds a driver
// sees the same answers on both.

#include "desktopforplatform.h"
#include "testbedactions.h"
#include "testsupport.h"

#include <QFile>
#include <QImage>
#include <QTest>
#include <QThread>

#include <chrono>
#include <memory>

namespace {

using testbed::makeDesktop;
using testsupport::waitLimit;

template<typename Condition>
bool pollUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// The list's picture differs from one taken before.
bool listChangesFrom(drive::DesktopDriver &driver, const QRect &area, const QImage &before)
{
    return pollUntil([&] {
        const QImage now = driver.grabSettled(area, waitLimit);
        return !now.isNull() && now != before;
    });
}

// The program on a started desktop, with its window and the dialog its
// button opened, which has the keyboard.
struct OpenDialog
{
    drive::WindowId window = drive::noWindow;
    drive::WindowId dialog = drive::noWindow;
};

} // namespace

class TestDrive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalEvent_data();
    void typicalEvent();
    void wheelSign_data();
    void wheelSign();

private:
    void openDialog(drive::AbstractDesktop &desktop, drive::Program &program, OpenDialog *open);
};

void TestDrive::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::programPath()), qPrintable(testsupport::programPath()));
    QVERIFY(testsupport::becomeSubreaper());
}

void TestDrive::openDialog(drive::AbstractDesktop &desktop, drive::Program &program, OpenDialog *open)
{
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    drive::DesktopDriver &driver = desktop.driver();
    QVERIFY(driver.isServerRunning());
    QVERIFY(driver.pointerMotion(driver.screenRect().bottomRight()));
    QVERIFY2(program.start(testsupport::programPath(), {}, desktop.environment(), &error), qPrintable(error));
    testbed::TestBedActions actions(driver, program, waitLimit);
    QVERIFY2(actions.waitForWindow() && actions.openDialog(), qPrintable(actions.lastError()));
    open->window = actions.window();
    open->dialog = actions.dialog();
    QVERIFY(!driver.grabSettled(driver.windowGeometry(open->dialog), waitLimit).isNull());
}

void TestDrive::typicalEvent_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("xcb") << QStringLiteral("xcb");
    QTest::newRow("wayland") << QStringLiteral("wayland");
}

// The steps of the tour through the driver alone: the windows as they come
// and go, the move aside, the keys in the list, Escape and the close a user
// asks for; then nothing of the desktop or the program is left.
void TestDrive::typicalEvent()
{
    QFETCH(QString, platform);
    const std::unique_ptr<drive::AbstractDesktop> desktop = makeDesktop(platform);
    drive::Program program;
    OpenDialog open;
    openDialog(*desktop, program, &open);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(desktop->platform(), platform);
    drive::DesktopDriver &driver = desktop->driver();
    QCOMPARE(int(driver.shownWindowsOf(program.pid()).size()), 2);
    QVERIFY(driver.isWindowActive(open.dialog));
    QVERIFY(!driver.isWindowActive(open.window));

    const QRect windowFrame = driver.frameGeometry(open.window);
    QVERIFY(driver.frameGeometry(open.dialog).intersects(windowFrame));
    QPoint aside(windowFrame.right() + 24, windowFrame.top());
    if (aside.x() + driver.frameGeometry(open.dialog).width() > driver.screenRect().width())
        aside.setX(windowFrame.left() - 24 - driver.frameGeometry(open.dialog).width());
    QString error;
    QVERIFY2(driver.moveWindow(open.dialog, aside, waitLimit, &error), qPrintable(error));
    QVERIFY(pollUntil([&] { return !driver.frameGeometry(open.dialog).intersects(windowFrame); }));
    QVERIFY(driver.frameGeometry(open.dialog).contains(driver.windowGeometry(open.dialog)));

    QVERIFY(driver.pointerMotion(driver.screenRect().bottomRight()));
    const QRect list = driver.windowGeometry(open.dialog);
    const QImage atTop = driver.grabSettled(list, waitLimit);
    QVERIFY(!atTop.isNull());
    QVERIFY2(driver.keyTap(drive::Key::End), qPrintable(driver.lastError()));
    QVERIFY2(listChangesFrom(driver, list, atTop), "End did not move the list");

    QVERIFY2(driver.keyTap(drive::Key::Escape), qPrintable(driver.lastError()));
    QVERIFY(driver.waitForWindowHidden(open.dialog, waitLimit));
    QVERIFY(!driver.isWindowShown(open.dialog));
    QVERIFY(driver.isWindowShown(open.window));
    QCOMPARE(driver.shownWindowsOf(program.pid()), QList<drive::WindowId>{open.window});

    QVERIFY2(driver.requestClose(open.window, &error), qPrintable(error));
    QVERIFY(program.waitForExit(waitLimit));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    QVERIFY(!desktop->isStarted());
}

void TestDrive::wheelSign_data()
{
    typicalEvent_data();
}

// Positive steps scroll down on every desktop: from the top of a fresh list
// one step down changes the list, one step up brings back the same picture.
// A wrong sign would leave the list at the top after the step down.
void TestDrive::wheelSign()
{
    QFETCH(QString, platform);
    const std::unique_ptr<drive::AbstractDesktop> desktop = makeDesktop(platform);
    drive::Program program;
    OpenDialog open;
    openDialog(*desktop, program, &open);
    if (QTest::currentTestFailed())
        return;
    drive::DesktopDriver &driver = desktop->driver();
    // The pointer stays over the list: its hover is in every picture, and
    // the steps come where the pointer is.
    const QRect list = driver.windowGeometry(open.dialog);
    QVERIFY(driver.pointerMotion(list.center()));
    const QImage atTop = driver.grabSettled(list, waitLimit);
    QVERIFY(!atTop.isNull());

    QVERIFY2(driver.wheel(list.center(), 1), qPrintable(driver.lastError()));
    QVERIFY2(listChangesFrom(driver, list, atTop), "a positive step did not scroll the list down from its top");

    QVERIFY2(driver.wheel(list.center(), -1), qPrintable(driver.lastError()));
    QVERIFY2(pollUntil([&] { return driver.grabSettled(list, waitLimit) == atTop; }),
             "a negative step did not bring the list back to its top");

    QVERIFY(driver.keyTap(drive::Key::Escape));
    QVERIFY(driver.waitForWindowHidden(open.dialog, waitLimit));
    QString error;
    QVERIFY2(driver.requestClose(open.window, &error), qPrintable(error));
    QVERIFY(program.waitForExit(waitLimit));
    QCOMPARE(program.exitCode(), 0);
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestDrive)

#include "tst_drive.moc"

// The real loadbed binary on a private X server, driven with real input
// through XTest, without a window manager and under openbox.

#include "xdrive.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <memory>

#include <X11/keysym.h>

namespace {

using xdrive::Milliseconds;

const Milliseconds waitLimit(15000);


QString programPath()
{
    const QByteArray fromEnvironment = qgetenv("LOADBED_PROGRAM");
    return fromEnvironment.isEmpty() ? QStringLiteral(LOADBED_PROGRAM) : QString::fromLocal8Bit(fromEnvironment);
}

// One X server, optionally with openbox, and a connection to it; everything
// is stopped in reverse order when it goes out of scope, also on a failed check.
struct Desktop
{
    xdrive::XvfbServer server;
    std::unique_ptr<xdrive::WindowManager> manager;
    std::unique_ptr<xdrive::Display> display;

    bool start(bool withManager, QString *error)
    {
        if (!server.start(error))
            return false;
        if (withManager) {
            manager = std::make_unique<xdrive::WindowManager>();
            if (!manager->start(server.displayName(), error))
                return false;
        }
        display = xdrive::Display::open(server.displayName(), error);
        return display != nullptr;
    }

    ~Desktop()
    {
        display.reset();
        manager.reset();
        server.stop();
    }

    QList<xcb_window_t> viewableWindowsOf(const xdrive::Program &program)
    {
        QList<xcb_window_t> viewable;
        for (xcb_window_t window : display->clientWindowsOf(program.pid())) {
            if (display->isViewable(window))
                viewable.append(window);
        }
        return viewable;
    }

    // The pointer rests in a corner, away from both windows, so that no hover
    // highlight makes two pictures of the same state differ.
    void parkPointer() { display->moveTo(QPoint(1279, 1023)); }

    QImage settledImage(xcb_window_t window)
    {
        return display->grabSettled(display->geometryOnRoot(window), waitLimit);
    }

    bool waitForImage(xcb_window_t window, const std::function<bool(const QImage &)> &accept)
    {
        return display->waitUntil([&] { return accept(settledImage(window)); }, waitLimit);
    }
};

// Starts the program and waits for its window; the one viewable window is
// returned through window.
bool startProgram(Desktop &desktop, xdrive::Program &program, const QStringList &arguments,
                  xcb_window_t *window, QString *error)
{
    if (!program.start(programPath(), arguments, desktop.server.displayName(), error))
        return false;
    QList<xcb_window_t> windows;
    if (!desktop.display->waitUntil(
            [&] {
                windows = desktop.viewableWindowsOf(program);
                return !windows.isEmpty() || !program.isRunning();
            },
            waitLimit)
        || windows.size() != 1) {
        *error = QStringLiteral("expected one viewable window, found %1; stderr: %2")
                     .arg(windows.size())
                     .arg(QString::fromLocal8Bit(program.standardError()));
        return false;
    }
    *window = windows.constFirst();
    return true;
}

// Waits for a second window to show and take the keyboard focus: keys sent
// before that would go elsewhere.
xcb_window_t waitForDialog(Desktop &desktop, const xdrive::Program &program, xcb_window_t window)
{
    QList<xcb_window_t> windows;
    desktop.display->waitUntil(
        [&] {
            windows = desktop.viewableWindowsOf(program);
            windows.removeAll(window);
            return windows.size() == 1 && desktop.display->inputFocus() == windows.constFirst();
        },
        waitLimit);
    desktop.parkPointer();
    if (windows.size() == 1 && desktop.display->inputFocus() == windows.constFirst())
        return windows.constFirst();
    qWarning("no dialog with the focus: %lld other viewable windows of %lld, focus on 0x%x", qint64(windows.size()),
             qint64(desktop.display->clientWindowsOf(program.pid()).size()) - 1, desktop.display->inputFocus());
    return XCB_WINDOW_NONE;
}

// The middle of the button, which fills the window, once nothing covers it:
// the manager takes the frame of a closed dialog down only after the dialog
// has gone, and a click on that frame would be lost.
QPoint buttonOf(Desktop &desktop, xcb_window_t window)
{
    const QPoint middle = desktop.display->geometryOnRoot(window).center();
    desktop.display->waitUntil([&] { return desktop.display->isTopmostAt(window, middle); }, waitLimit);
    return middle;
}

xcb_window_t openDialog(Desktop &desktop, const xdrive::Program &program, xcb_window_t window)
{
    desktop.display->click(buttonOf(desktop, window));
    return waitForDialog(desktop, program, window);
}

bool closeAndExpectExit(Desktop &desktop, xdrive::Program &program, xcb_window_t window)
{
    desktop.display->requestClose(window);
    return program.waitForExit(waitLimit);
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalEvent_data();
    void typicalEvent();
    void toolkitOptions();
    void loadGoesOnWhileDialogIsOpen();
    void noDisplay_data();
    void noDisplay();
};

void TestEndToEnd::initTestCase()
{
    QVERIFY2(QFile::exists(programPath()), qPrintable(programPath()));
}

void TestEndToEnd::typicalEvent_data()
{
    QTest::addColumn<bool>("withManager");
    QTest::newRow("without window manager") << false;
    QTest::newRow("openbox") << true;
}

// The button, the list under the wheel and the keys, Escape, the same dialog
// again with its state, and the close a window manager sends.
void TestEndToEnd::typicalEvent()
{
    QFETCH(bool, withManager);
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(withManager, &error), qPrintable(error));
    desktop.parkPointer();

    xdrive::Program program;
    xcb_window_t window = XCB_WINDOW_NONE;
    QVERIFY2(startProgram(desktop, program, {}, &window, &error), qPrintable(error));
    QVERIFY(desktop.display->windowClass(window).startsWith("loadbed"));
    const QImage windowImage = desktop.settledImage(window);
    QVERIFY(!windowImage.isNull());

    // The dialog comes with the release of the button, not with the press:
    // once the button shows itself down and the screen is at rest, the
    // program has handled the press and still has no second window.
    desktop.display->moveTo(buttonOf(desktop, window));
    const QImage hovered = desktop.settledImage(window);
    desktop.display->pressButton(1);
    QVERIFY2(desktop.waitForImage(window, [&](const QImage &image) { return image != hovered; }),
             "the button did not go down");
    QCOMPARE(desktop.display->clientWindowsOf(program.pid()).size(), 1);
    desktop.display->releaseButton(1);
    const xcb_window_t dialog = waitForDialog(desktop, program, window);
    QVERIFY2(dialog != XCB_WINDOW_NONE, "releasing the button opened no dialog");
    const QImage opened = desktop.settledImage(dialog);
    QVERIFY(!opened.isNull());

    // The wheel over the list scrolls it.
    const QRect dialogArea = desktop.display->geometryOnRoot(dialog);
    desktop.display->wheel(dialogArea.center(), 3);
    desktop.parkPointer();
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image != opened; }),
             "the wheel did not scroll the list");

    // End and Home move the current row to the two ends of the list; each
    // end looks the same every time it is reached, and Down then Up comes
    // back to the first row.
    desktop.display->tapKey(XK_End);
    QImage atEnd;
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { atEnd = image; return image != opened; }),
             "End did not reach the list");
    desktop.display->tapKey(XK_Home);
    QImage atHome;
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { atHome = image; return image != atEnd; }),
             "Home did not reach the list");
    desktop.display->tapKey(XK_Down);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image != atHome; }),
             "Down did not move the current row");
    desktop.display->tapKey(XK_Up);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image == atHome; }),
             "Up did not move the current row back");
    desktop.display->tapKey(XK_End);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image == atEnd; }),
             "End did not bring back the end of the list");

    // Escape closes the dialog; the window stays.
    desktop.display->tapKey(XK_Escape);
    QVERIFY2(desktop.display->waitUntil([&] { return !desktop.display->isViewable(dialog); }, waitLimit),
             "Escape did not close the dialog");
    QVERIFY(desktop.display->isViewable(window));
    QVERIFY(program.isRunning());

    // The window still works, and it shows the same dialog: the toolkit maps
    // it in a new X window each time, so the proof is its list, still
    // scrolled to the end, and that the window of the first opening is gone.
    // Only the upper half is compared: the current row at the bottom is drawn
    // with or without a focus frame depending on whether the last input was
    // a key or a click.
    const xcb_window_t again = openDialog(desktop, program, window);
    QVERIFY2(again != XCB_WINDOW_NONE, "a second click opened no dialog");
    QCOMPARE(desktop.display->clientWindowsOf(program.pid()).size(), 2);
    const auto upperHalf = [](const QImage &image) { return image.copy(0, 0, image.width(), image.height() / 2); };
    QVERIFY2(desktop.waitForImage(again, [&](const QImage &image) { return upperHalf(image) == upperHalf(atEnd); }),
             "the dialog came back with another list state");
    desktop.display->tapKey(XK_Escape);
    QVERIFY(desktop.display->waitUntil([&] { return !desktop.display->isViewable(again); }, waitLimit));

    QVERIFY2(closeAndExpectExit(desktop, program, window), "WM_DELETE_WINDOW did not end the program");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// Options of the toolkit reach it through the command line; arguments it
// does not know change nothing.
void TestEndToEnd::toolkitOptions()
{
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(false, &error), qPrintable(error));
    desktop.parkPointer();

    const auto lookWith = [&](const QStringList &arguments, QImage *look) {
        xdrive::Program program;
        xcb_window_t window = XCB_WINDOW_NONE;
        QVERIFY2(startProgram(desktop, program, arguments, &window, &error), qPrintable(error));
        *look = desktop.settledImage(window);
        QVERIFY(!look->isNull());
        // It still does its job: the button opens the dialog.
        const xcb_window_t dialog = openDialog(desktop, program, window);
        QVERIFY2(dialog != XCB_WINDOW_NONE, qPrintable(arguments.join(QLatin1Char(' '))));
        desktop.display->tapKey(XK_Escape);
        QVERIFY(desktop.display->waitUntil([&] { return !desktop.display->isViewable(dialog); }, waitLimit));
        QVERIFY(closeAndExpectExit(desktop, program, window));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    };

    QImage fusion;
    lookWith({QStringLiteral("-style"), QStringLiteral("fusion")}, &fusion);
    if (QTest::currentTestFailed())
        return;
    QImage windows;
    lookWith({QStringLiteral("-style"), QStringLiteral("windows")}, &windows);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(fusion != windows, "-style did not change the look of the button");

    QImage fusionAmongUnknown;
    lookWith({QStringLiteral("--no-such-option"), QStringLiteral("stray"), QStringLiteral("-style"),
              QStringLiteral("fusion"), QStringLiteral("-x")},
             &fusionAmongUnknown);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(fusionAmongUnknown == fusion, "unknown arguments changed the look");
}

// The load timer keeps putting the GUI thread to sleep inside the dialog's
// own event loop. Each sleep is a voluntary context switch; about a hundred a
// second are expected, and only a fifth of that is required here.
void TestEndToEnd::loadGoesOnWhileDialogIsOpen()
{
    Desktop desktop;
    QString error;
    QVERIFY2(desktop.start(false, &error), qPrintable(error));
    xdrive::Program program;
    xcb_window_t window = XCB_WINDOW_NONE;
    QVERIFY2(startProgram(desktop, program, {}, &window, &error), qPrintable(error));
    const xcb_window_t dialog = openDialog(desktop, program, window);
    QVERIFY(dialog != XCB_WINDOW_NONE);

    Milliseconds measured(0);
    const long long switches = program.voluntaryContextSwitchesOver(Milliseconds(1000), &measured);
    QVERIFY(switches >= 0);
    QVERIFY(desktop.display->isViewable(dialog));
    const double seconds = double(measured.count()) / 1000.0;
    const double perSecond = double(switches) / seconds;
    qInfo("GUI thread, dialog open: %lld voluntary context switches in %.3f s (%.1f/s)", switches, seconds,
          perSecond);
    QVERIFY2(perSecond >= 20.0, qPrintable(QString::number(perSecond)));

    desktop.display->tapKey(XK_Escape);
    QVERIFY(desktop.display->waitUntil([&] { return !desktop.display->isViewable(dialog); }, waitLimit));
    QVERIFY(closeAndExpectExit(desktop, program, window));
    QCOMPARE(program.exitCode(), 0);
}

void TestEndToEnd::noDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::newRow("DISPLAY unset") << QString();
    // Not the number of a server just stopped: another test's Xvfb may take
    // that one at once, and the program would show up on its screen. Servers
    // started with -displayfd take the lowest free number, so this one stays
    // free.
    int unused = 1000;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    QTest::newRow("DISPLAY naming no server") << QStringLiteral(":%1").arg(unused);
}

// Without a display the toolkit gives up with its own message and a failure
// status; the program leaves nothing running.
void TestEndToEnd::noDisplay()
{
    QFETCH(QString, display);

    // Through a shell that forbids a core dump: the toolkit aborts.
    xdrive::Program program;
    QString error;
    QVERIFY2(program.start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("ulimit -c 0; exec \"$0\""), programPath()},
                           display, &error),
             qPrintable(error));
    const pid_t pid = program.pid();
    QVERIFY(program.waitForExit(waitLimit));
    QVERIFY(program.exitStatus() == QProcess::CrashExit || program.exitCode() != 0);
    const QByteArray message = program.standardError();
    QVERIFY2(message.contains("could not connect to display"), message.constData());
    QVERIFY2(message.contains("no Qt platform plugin could be initialized"), message.constData());
    QVERIFY(!QDir(QStringLiteral("/proc/%1").arg(pid)).exists());
}

QTEST_GUILESS_MAIN(TestEndToEnd)

#include "tst_e2e.moc"

// The real loadbed binary on a private desktop, driven with real input
// through XTest, without a window manager and under openbox.

#include "testsupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <X11/keysym.h>

namespace {

using testsupport::waitLimit;
using drive::Milliseconds;

// A private desktop, optionally with openbox, stopped when it goes out of
// scope, also after a failed check; and what these tests ask of it.
struct Desktop : drive::x11::X11Desktop
{
    static Options withManager(bool manager)
    {
        Options options;
        options.windowManager = manager;
        return options;
    }

    explicit Desktop(bool manager)
        : drive::x11::X11Desktop(withManager(manager))
    {
    }

    // The pointer rests in a corner, away from both windows, so that no hover
    // highlight makes two pictures of the same state differ.
    void parkPointer() { input().moveTo(display().screenRect().bottomRight()); }

    QImage settledImage(xcb_window_t window)
    {
        return drive::x11::grabSettled(display(), display().geometryOnRoot(window), waitLimit);
    }

    bool waitForImage(xcb_window_t window, const std::function<bool(const QImage &)> &accept)
    {
        return display().waitUntil([&] { return accept(settledImage(window)); }, waitLimit);
    }

    // Starts the program and waits for its one window.
    xcb_window_t startProgram(drive::Program &program, const QStringList &arguments, QString *error)
    {
        if (!program.start(testsupport::programPath(), arguments, environment(), error))
            return XCB_WINDOW_NONE;
        const xcb_window_t window = display().waitForWindowOf(program.pid(), waitLimit);
        const QList<xcb_window_t> windows = display().viewableWindowsOf(program.pid());
        if (window == XCB_WINDOW_NONE || windows.size() != 1) {
            *error = QStringLiteral("expected one viewable window: %1; stderr: %2")
                         .arg(display().describeWindowsOf(program.pid()),
                              QString::fromLocal8Bit(program.standardError()));
            return XCB_WINDOW_NONE;
        }
        return window;
    }

    xcb_window_t openDialog(const drive::Program &program, xcb_window_t window)
    {
        const xcb_window_t dialog = testsupport::openDialog(*this, program, window);
        parkPointer();
        return dialog;
    }

    bool closeAndExpectExit(drive::Program &program, xcb_window_t window)
    {
        display().requestClose(window);
        return program.waitForExit(waitLimit);
    }
};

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
    void firstWindowWhileTheManagerStarts();
    void noDisplay_data();
    void noDisplay();
};

void TestEndToEnd::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::programPath()), qPrintable(testsupport::programPath()));
    // A program that leaves something running hands it to this process.
    QVERIFY(testsupport::becomeSubreaper());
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
    Desktop desktop(withManager);
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    desktop.parkPointer();

    drive::Program program;
    const xcb_window_t window = desktop.startProgram(program, {}, &error);
    QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(error));
    QVERIFY(desktop.display().windowClass(window).startsWith("loadbed"));
    const QImage windowImage = desktop.settledImage(window);
    QVERIFY(!windowImage.isNull());

    // The dialog comes with the release of the button, not with the press:
    // once the button shows itself down and the screen is at rest, the
    // program has handled the press and still has no second window.
    desktop.input().moveTo(desktop.display().geometryOnRoot(window).center());
    const QImage hovered = desktop.settledImage(window);
    desktop.input().pressButton(1);
    QVERIFY2(desktop.waitForImage(window, [&](const QImage &image) { return image != hovered; }),
             "the button did not go down");
    QCOMPARE(desktop.display().clientWindowsOf(program.pid()).size(), 1);
    desktop.input().releaseButton(1);
    const xcb_window_t dialog = desktop.display().waitForWindowOf(program.pid(), waitLimit, window);
    QVERIFY2(dialog != XCB_WINDOW_NONE && desktop.display().waitForFocus(dialog, waitLimit),
             qPrintable(desktop.display().describeWindowsOf(program.pid())));
    desktop.parkPointer();
    const QImage opened = desktop.settledImage(dialog);
    QVERIFY(!opened.isNull());

    // The wheel over the list scrolls it.
    const QRect dialogArea = desktop.display().geometryOnRoot(dialog);
    desktop.input().wheel(dialogArea.center(), 3);
    desktop.parkPointer();
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image != opened; }),
             "the wheel did not scroll the list");

    // End and Home move the current row to the two ends of the list; each
    // end looks the same every time it is reached, and Down then Up comes
    // back to the first row.
    // Each end is taken once the screen has come to rest: on a busy machine
    // the first picture that differs can be one of the wheel's or End's
    // paints on the way.
    desktop.input().tapKey(XK_End);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image != opened; }),
             "End did not reach the list");
    const QImage atEnd = desktop.settledImage(dialog);
    desktop.input().tapKey(XK_Home);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image != atEnd; }),
             "Home did not reach the list");
    const QImage atHome = desktop.settledImage(dialog);
    desktop.input().tapKey(XK_Down);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image != atHome; }),
             "Down did not move the current row");
    desktop.input().tapKey(XK_Up);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image == atHome; }),
             "Up did not move the current row back");
    desktop.input().tapKey(XK_End);
    QVERIFY2(desktop.waitForImage(dialog, [&](const QImage &image) { return image == atEnd; }),
             "End did not bring back the end of the list");

    // Escape closes the dialog; the window stays.
    desktop.input().tapKey(XK_Escape);
    QVERIFY2(desktop.display().waitUntil([&] { return !desktop.display().isViewable(dialog); }, waitLimit),
             "Escape did not close the dialog");
    QVERIFY(desktop.display().isViewable(window));
    QVERIFY(program.isRunning());

    // The window still works, and it shows the same dialog: the toolkit maps
    // it in a new X window each time, so the proof is its list, still
    // scrolled to the end, and that the window of the first opening is gone.
    // Only the upper half is compared: the current row at the bottom is drawn
    // with or without a focus frame depending on whether the last input was
    // a key or a click.
    const xcb_window_t again = desktop.openDialog(program, window);
    QVERIFY2(again != XCB_WINDOW_NONE, "a second click opened no dialog");
    QCOMPARE(desktop.display().clientWindowsOf(program.pid()).size(), 2);
    const auto upperHalf = [](const QImage &image) { return image.copy(0, 0, image.width(), image.height() / 2); };
    QVERIFY2(desktop.waitForImage(again, [&](const QImage &image) { return upperHalf(image) == upperHalf(atEnd); }),
             "the dialog came back with another list state");
    desktop.input().tapKey(XK_Escape);
    QVERIFY(desktop.display().waitUntil([&] { return !desktop.display().isViewable(again); }, waitLimit));

    QVERIFY2(desktop.closeAndExpectExit(program, window), "WM_DELETE_WINDOW did not end the program");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QStringList left = desktop.stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

// Options of the toolkit reach it through the command line; arguments it
// does not know change nothing.
void TestEndToEnd::toolkitOptions()
{
    Desktop desktop(false);
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    desktop.parkPointer();

    const auto lookWith = [&](const QStringList &arguments, QImage *look) {
        drive::Program program;
        const xcb_window_t window = desktop.startProgram(program, arguments, &error);
        QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(error));
        *look = desktop.settledImage(window);
        QVERIFY(!look->isNull());
        // It still does its job: the button opens the dialog.
        const xcb_window_t dialog = desktop.openDialog(program, window);
        QVERIFY2(dialog != XCB_WINDOW_NONE, qPrintable(arguments.join(QLatin1Char(' '))));
        desktop.input().tapKey(XK_Escape);
        QVERIFY(desktop.display().waitUntil([&] { return !desktop.display().isViewable(dialog); }, waitLimit));
        QVERIFY(desktop.closeAndExpectExit(program, window));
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
    Desktop desktop(false);
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    drive::Program program;
    const xcb_window_t window = desktop.startProgram(program, {}, &error);
    QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(error));
    const xcb_window_t dialog = desktop.openDialog(program, window);
    QVERIFY(dialog != XCB_WINDOW_NONE);

    Milliseconds measured(0);
    const long long switches = program.voluntaryContextSwitchesOver(Milliseconds(1000), &measured);
    QVERIFY(switches >= 0);
    QVERIFY(desktop.display().isViewable(dialog));
    const double seconds = double(measured.count()) / 1000.0;
    const double perSecond = double(switches) / seconds;
    qInfo("GUI thread, dialog open: %lld voluntary context switches in %.3f s (%.1f/s)", switches, seconds,
          perSecond);
    QVERIFY2(perSecond >= 20.0, qPrintable(QString::number(perSecond)));

    desktop.input().tapKey(XK_Escape);
    QVERIFY(desktop.display().waitUntil([&] { return !desktop.display().isViewable(dialog); }, waitLimit));
    QVERIFY(desktop.closeAndExpectExit(program, window));
    QCOMPARE(program.exitCode(), 0);
}

// A program that maps its window while openbox is still starting, as the
// first one on a slow machine does, is framed all the same: the desktop is
// ready only once its manager handles requests. The openbox here stops for
// two seconds right after it has announced itself, which is when the
// desktop would otherwise have let the program start.
void TestEndToEnd::firstWindowWhileTheManagerStarts()
{
    const QString openbox = drive::ChildProcess::findExecutable(QStringLiteral("openbox"));
    QVERIFY2(!openbox.isEmpty(), "openbox not found");
    QVERIFY2(!drive::ChildProcess::findExecutable(QStringLiteral("xprop")).isEmpty(),
             "xprop not found (Debian package x11-utils)");
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    QFile wrapper(bin.filePath(QStringLiteral("openbox")));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    wrapper.write(QStringLiteral("#!/bin/sh\n"
                                 "manager=$$\n"
                                 "(\n"
                                 "    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do\n"
                                 "        sleep 0.005\n"
                                 "    done\n"
                                 "    kill -STOP $manager; sleep 2; kill -CONT $manager\n"
                                 ") &\n"
                                 "exec '%1' \"$@\"\n")
                      .arg(openbox)
                      .toLocal8Bit());
    wrapper.close();
    QVERIFY(wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    Desktop desktop(true);
    QString error;
    const bool started = desktop.start(&error);
    qputenv("PATH", path);
    QVERIFY2(started, qPrintable(error));

    drive::Program program;
    const xcb_window_t window = desktop.startProgram(program, {}, &error);
    QVERIFY2(window != XCB_WINDOW_NONE, qPrintable(error));
    QVERIFY(desktop.display().isManaged(window));
    QVERIFY(desktop.closeAndExpectExit(program, window));
    const QStringList left = desktop.stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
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
    QProcessEnvironment environment = drive::x11::X11Desktop::environmentWithoutDesktop();
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    drive::Program program;
    QString error;
    QVERIFY2(program.start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("ulimit -c 0; exec \"$0\""),
                            testsupport::programPath()},
                           environment, &error),
             qPrintable(error));
    QVERIFY(program.waitForExit(waitLimit));
    QVERIFY(program.exitStatus() == QProcess::CrashExit || program.exitCode() != 0);
    const QByteArray message = program.standardError();
    QVERIFY2(message.contains("could not connect to display"), message.constData());
    QVERIFY2(message.contains("no Qt platform plugin could be initialized"), message.constData());
    const QStringList left = testsupport::processesLeftBehind();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestEndToEnd)

#include "tst_e2e.moc"

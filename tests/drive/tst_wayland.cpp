// The real loadbed binary on Qt's native Wayland platform, on a private
// headless sway, driven with real input through the compositor's virtual
// keyboard and pointer and seen through its screencopy; and what the
// desktop leaves behind when it or the program fails.

#include "screencopy.h"
#include "testbedactions.h"
#include "testsupport.h"
#include "waylanddesktop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <functional>

#include <linux/input-event-codes.h>

namespace {

using testsupport::waitLimit;
using drive::Milliseconds;

// A private Wayland desktop, stopped when it goes out of scope, also after a
// failed check; and what these tests ask of it.
struct Desktop : drive::wayland::WaylandDesktop
{
    // The pointer rests in a corner, away from both windows, so that no hover
    // highlight makes two pictures of the same state differ.
    bool parkPointer() { return virtualInput().moveTo(outputRect().bottomRight()); }

    QImage settledImage(const QRect &area) { return drive::wayland::grabSettled(connection(), area, waitLimit); }

    bool waitForImage(const QRect &area, const std::function<bool(const QImage &)> &accept)
    {
        return QTest::qWaitFor([&] { return accept(settledImage(area)); }, int(waitLimit.count()));
    }

    // Starts the program and waits for its one window.
    drive::wayland::SwayWindow startProgram(drive::Program &program, const QString &executable, QString *error,
                                    const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcessEnvironment variables = environment();
        variables.insert(extra);
        if (!program.start(executable, {}, variables, error))
            return drive::wayland::SwayWindow();
        drive::wayland::SwayWindow window = compositorIpc().waitForWindowOf(program.pid(), waitLimit);
        if (window.id < 0 || compositorIpc().windowsOf(program.pid()).size() != 1)
            *error = QStringLiteral("expected one window: %1; stderr: %2")
                         .arg(compositorIpc().describeWindowsOf(program.pid()),
                              QString::fromLocal8Bit(program.standardError()));
        return window;
    }

    // The dialog as sway lists it once it has the keyboard; none, with the
    // reason as a warning, if it did not open.
    drive::wayland::SwayWindow openDialog(const drive::Program &program, const drive::wayland::SwayWindow &window)
    {
        testbed::TestBedActions actions(driver(), program, waitLimit);
        actions.setWindow(window.id);
        if (!actions.openDialog()) {
            qWarning("%s", qPrintable(actions.lastError()));
            return drive::wayland::SwayWindow();
        }
        if (!parkPointer())
            return drive::wayland::SwayWindow();
        return compositorIpc().windowWithId(actions.dialog());
    }
};

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalEvent();
    void faults_data();
    void faults();
};

void TestWayland::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::programPath()), qPrintable(testsupport::programPath()));
    // A program that leaves something running hands it to this process.
    QVERIFY(testsupport::becomeSubreaper());
}

// The button, the keys in the list, Escape, the same dialog again with its
// state, and the close the compositor sends; then nothing of the desktop or
// the program is left.
void TestWayland::typicalEvent()
{
    QStringList directories;
    {
        Desktop desktop;
        QString error;
        QVERIFY2(desktop.start(&error), qPrintable(error));
        QVERIFY(desktop.parkPointer());
        directories = QStringList{desktop.runtimeDirectory(), desktop.compositor().directory()};

        drive::Program program;
        const drive::wayland::SwayWindow window = desktop.startProgram(program, testsupport::programPath(), &error);
        QVERIFY2(window.id >= 0 && error.isEmpty(), qPrintable(error));
        QVERIFY2(window.appId.startsWith(QLatin1String("loadbed")), qPrintable(window.appId));
        QVERIFY(!window.geometry.isEmpty());
        QVERIFY(!desktop.settledImage(window.geometry).isNull());

        // The dialog comes with the release of the button, not with the
        // press: once the button shows itself down, the program has handled
        // the press and still has no second window.
        QVERIFY(desktop.virtualInput().moveTo(window.geometry.center()));
        const QImage hovered = desktop.settledImage(window.geometry);
        QVERIFY(!hovered.isNull());
        QVERIFY(desktop.virtualInput().pressButton(BTN_LEFT));
        QVERIFY2(desktop.waitForImage(window.geometry, [&](const QImage &image) { return image != hovered; }),
                 "the button did not go down");
        QCOMPARE(desktop.compositorIpc().windowsOf(program.pid()).size(), 1);
        QVERIFY(desktop.virtualInput().releaseButton(BTN_LEFT));
        const drive::wayland::SwayWindow dialog =
            desktop.compositorIpc().waitForWindowOf(program.pid(), waitLimit, window.id);
        QVERIFY2(dialog.id >= 0 && desktop.compositorIpc().waitForFocus(dialog.id, waitLimit),
                 qPrintable(desktop.compositorIpc().describeWindowsOf(program.pid())));
        QVERIFY(desktop.parkPointer());
        const QImage opened = desktop.settledImage(dialog.geometry);
        QVERIFY(!opened.isNull());

        // Keys reach the list: End moves the current row to the last entry
        // and scrolls the list there, Home to the first, End back again.
        QVERIFY(desktop.virtualInput().tapKey(KEY_END));
        QVERIFY2(desktop.waitForImage(dialog.geometry, [&](const QImage &image) { return image != opened; }),
                 "End did not move the list");
        const QImage atEnd = desktop.settledImage(dialog.geometry);
        QVERIFY(desktop.virtualInput().tapKey(KEY_HOME));
        QVERIFY2(desktop.waitForImage(dialog.geometry, [&](const QImage &image) { return image != atEnd; }),
                 "Home did not move the list");
        QVERIFY(desktop.virtualInput().tapKey(KEY_END));
        QVERIFY(desktop.waitForImage(dialog.geometry, [&](const QImage &image) { return image == atEnd; }));

        // Escape closes the dialog; the window stays.
        QVERIFY(desktop.virtualInput().tapKey(KEY_ESC));
        QVERIFY2(desktop.compositorIpc().waitForUnmap(dialog.id, waitLimit), "Escape did not close the dialog");
        QCOMPARE(desktop.compositorIpc().windowsOf(program.pid()).size(), 1);

        // A second click shows the same dialog, still at its last entry.
        const drive::wayland::SwayWindow again = desktop.openDialog(program, window);
        QVERIFY2(again.id >= 0, qPrintable(desktop.compositorIpc().describeWindowsOf(program.pid())));
        QCOMPARE(again.geometry.size(), dialog.geometry.size());
        QVERIFY2(desktop.waitForImage(again.geometry, [&](const QImage &image) { return image == atEnd; }),
                 "the second dialog is not the first one with its state");
        QVERIFY(desktop.virtualInput().tapKey(KEY_ESC));
        QVERIFY(desktop.compositorIpc().waitForUnmap(again.id, waitLimit));

        // The close a user asks the compositor for ends the program well.
        QVERIFY2(desktop.compositorIpc().requestClose(window.id, &error), qPrintable(error));
        QVERIFY2(program.waitForExit(waitLimit), "the program did not end after the close");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(program.describeExit() + QLatin1String("; stderr: ")
                            + QString::fromLocal8Bit(program.standardError())));

        const QStringList left = desktop.stop();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    }
    const QStringList left = testsupport::processesLeftBehind();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    for (const QString &directory : std::as_const(directories))
        QVERIFY2(!directory.isEmpty() && !QDir(directory).exists(), qPrintable(directory));
}

void TestWayland::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");

    // The desktop names the step that failed.
    QTest::newRow("no compositor") << "no-compositor" << "sway not found in PATH";
    // The program's connection breaks; sway's IPC has gone with it.
    QTest::newRow("the compositor dies") << "compositor-dies" << "no window of pid";
    QTest::newRow("a program that never maps") << "never-maps" << "no window of pid";
}

// Whatever failed, nothing of the desktop or of the program is left.
void TestWayland::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);

    QString error;
    QStringList directories;
    {
        Desktop desktop;
        if (fault == QLatin1String("no-compositor")) {
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", QFile::encodeName(QDir::tempPath() + QStringLiteral("/no-such-directory")));
            const bool started = desktop.start(&error);
            qputenv("PATH", path);
            QVERIFY(!started);
            QVERIFY(!desktop.isStarted());
        } else {
            QVERIFY2(desktop.start(&error), qPrintable(error));
            directories = QStringList{desktop.runtimeDirectory(), desktop.compositor().directory()};
            drive::Program program;
            QProcessEnvironment faulty;
            faulty.insert(QStringLiteral("LOADBED_FAULT"), fault);
            if (fault == QLatin1String("compositor-dies")) {
                const drive::wayland::SwayWindow window =
                    desktop.startProgram(program, testsupport::programPath(), &error);
                QVERIFY2(window.id >= 0, qPrintable(error));
                desktop.compositor().kill();
                // Qt's Wayland platform ends the program once its connection
                // breaks.
                QVERIFY2(program.waitForExit(waitLimit), "the program outlived its compositor");
                QVERIFY(program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0);
                error = desktop.compositorIpc().describeWindowsOf(program.pid());
                QVERIFY2(error.contains(QLatin1String("sway did not answer")), qPrintable(error));
                error = QStringLiteral("no window of pid %1").arg(program.pid());
            } else {
                QVERIFY(program.start(testsupport::faultyBedPath(), {},
                                      [&] {
                                          QProcessEnvironment variables = desktop.environment();
                                          variables.insert(faulty);
                                          return variables;
                                      }(),
                                      &error));
                // What waits for a window that never comes gives up: the
                // program is running, and the compositor knows none of it.
                const drive::wayland::SwayWindow window =
                    desktop.compositorIpc().waitForWindowOf(program.pid(), Milliseconds(2000));
                QCOMPARE(window.id, -1);
                QVERIFY(program.isRunning());
                error = desktop.compositorIpc().describeWindowsOf(program.pid());
                program.kill();
            }
        }
        const QStringList left = desktop.stop();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    }
    QVERIFY2(error.contains(message), qPrintable(error));
    const QStringList left = testsupport::processesLeftBehind();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    for (const QString &directory : std::as_const(directories))
        QVERIFY2(!QDir(directory).exists(), qPrintable(directory));
}

QTEST_GUILESS_MAIN(TestWayland)

#include "tst_wayland.moc"

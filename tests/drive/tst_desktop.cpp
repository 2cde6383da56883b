// loadbed-desktop, the desktop of every tool as a command: what the command
// it runs finds, how its status comes back, and that nothing of the desktop
// or of the command outlives it.

#include "testsupport.h"

#include <QTest>

// Runs the desktop tool once per data row and judges it from outside, by its exit status, its
// standard error and the processes left afterwards. Rows that look into the desktop pass a shell
// script as the command; each check in it exits with its own number, so a failing row tells which
// one broke. The environment carries a mark that finds leftover processes.
class TestDesktopTool : public QObject
{
    Q_OBJECT

private slots:
    void runsTheCommandOnItsOwnDesktop_data();
    void runsTheCommandOnItsOwnDesktop();
};

void TestDesktopTool::runsTheCommandOnItsOwnDesktop_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // The display is there, the session bus and its runtime directory are
    // the desktop's own, and the command's status is the tool's.
    const QString onItsOwn = QStringLiteral(
        "test -S \"/tmp/.X11-unix/X${DISPLAY#:}\" || exit 10; "
        "test \"$DBUS_SESSION_BUS_ADDRESS\" != \"$OUTER_BUS\" || exit 11; "
        "test \"$(stat -c %a \"$XDG_RUNTIME_DIR\")\" = 700 || exit 12; "
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null "
        "|| exit 13; exit 7");
    // 7 is none of the statuses 0 to 3 expected in the other rows, so it can only be the script's
    // last exit passed through. A runtime directory of mode 755 would give 12 instead.
    QTest::newRow("the command on its desktop")
        << QStringList{"--", "sh", "-c", onItsOwn} << 7 << QString();
    // WAYLAND_DISPLAY is tested as a path, so a bare socket name would fail with 10. DISPLAY has
    // to be empty, or a command could still reach an X server.
    const QString onWayland = QStringLiteral(
        "test -S \"$WAYLAND_DISPLAY\" || exit 10; test \"$QT_QPA_PLATFORM\" = wayland || exit 11; "
        "test -z \"$DISPLAY\" || exit 12; test \"$(stat -c %a \"$XDG_RUNTIME_DIR\")\" = 700 || exit 13; "
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null "
        "|| exit 14; exit 7");
    QTest::newRow("the command on a Wayland desktop")
        << QStringList{"--platform", "wayland", "--", "sh", "-c", onWayland} << 7 << QString();
    // The shell itself exits 0, so the 1 comes from the tool.
    QTest::newRow("a process left running on Wayland")
        << QStringList{"--platform", "wayland", "--", "sh", "-c", "sleep 1000 & exit 0"} << 1
        << QStringLiteral("stopped what the command left running: sleep (");
    QTest::newRow("unknown platform") << QStringList{"--platform", "mir", "--", "true"} << 2
                                      << QStringLiteral("--platform: \"mir\" is neither xcb nor wayland");
    // dbus-send waits for the reply and fails on an error, so 0 means that org.a11y.Bus answered.
    QTest::newRow("the accessibility bus")
        << QStringList{"--accessibility", "--", "dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                       "/org/a11y/bus", "org.a11y.Bus.GetAddress"}
        << 0 << QString();
    QTest::newRow("the accessibility bus on Wayland")
        << QStringList{"--platform", "wayland", "--accessibility", "--", "dbus-send", "--session", "--print-reply",
                       "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"}
        << 0 << QString();
    // What the command leaves running is named and stopped, and the run
    // counts as failed.
    QTest::newRow("a process left running")
        << QStringList{"--no-window-manager", "--", "sh", "-c", "sleep 1000 & exit 0"} << 1
        << QStringLiteral("stopped what the command left running: sleep (");
    QTest::newRow("no command") << QStringList() << 2 << QStringLiteral("no command given");
    QTest::newRow("unknown option") << QStringList{"--no-such-option", "--", "true"} << 2
                                    << QStringLiteral("Unknown option 'no-such-option'");
    // A command that cannot be started gives 3, apart from the 2 of a wrong command line.
    QTest::newRow("no such command") << QStringList{"--", "/nonexistent/command"} << 3
                                     << QStringLiteral("cannot start /nonexistent/command");
}

void TestDesktopTool::runsTheCommandOnItsOwnDesktop()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const testsupport::Mark mark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script compares this with the address it is given; if the caller has no bus, it is empty
    // and any address passes.
    environment.insert(QStringLiteral("OUTER_BUS"), environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    mark.addTo(&environment);
    const testsupport::ToolRun run = testsupport::runTool(testsupport::desktopToolPath(), arguments, environment,
                                                          drive::Milliseconds(120000));
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + ": " + run.standardError));
    // An empty message is contained in any output, so such rows rest on the exit code.
    QVERIFY2(run.standardError.contains(message), qPrintable(run.standardError));
    // Looked up once, without waiting: the tool must have cleaned up before it exits.
    const QStringList left = mark.processesCarryingIt();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestDesktopTool)

#include "tst_desktop.moc"

// A desktop lives no longer than the tool that made it, and a tool goes on
// no longer than the desktop's parts: a part that ends under a tool is named
// by the step that fails, and no later run goes on against the dead desktop;
// a probe killed outright takes the probes of its --jobs and their desktops
// with it; and what a tool killed outright left in the temporary directory
// goes at the next start of any tool, while what a live tool owns stays.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class LifetimeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namesThePartThatEnded_data();
    void namesThePartThatEnded();
    void killedProbeTakesItsJobsWithIt();
    void nextStartRemovesWhatAKilledToolLeft_data();
    void nextStartRemovesWhatAKilledToolLeft();
};

namespace {

// Whatever a failed check left of a mark's processes.
void killCarriers(const testsupport::Mark &mark)
{
    for (const char *name : {"loadbed-desktop", "loadbed-probe", "sleep"}) {
        for (const pid_t pid : mark.processesNamed(QLatin1String(name)))
            ::kill(pid, SIGKILL);
    }
}

} // namespace

void LifetimeTest::initTestCase()
{
    // What the tools leave running becomes this process's, so that it is
    // found and reaped.
    QVERIFY(testsupport::becomeSubreaper());
}

void LifetimeTest::namesThePartThatEnded_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("part");     // its command name
    QTest::addColumn<QString>("message");
    // The part is killed once the tool has printed step (as the probe's
    // progress names it, or the monkey once its run's program has come up,
    // after the programs it starts on its own), under the programStart-th
    // program that starts after it.
    QTest::addColumn<int>("programStart");
    QTest::addColumn<QString>("step");

    const QString monkeysRun = QStringLiteral("the program runs with Qt");
    QTest::newRow("the X server under the probe")
        << "probe" << "xcb" << "Xvfb" << "the X server ended (signal 9)" << 1 << QString();
    QTest::newRow("the window manager under the probe")
        << "probe" << "xcb" << "openbox" << "the window manager ended (signal 9)" << 1 << QString();
    QTest::newRow("the window manager under the probe's timed keys")
        << "probe" << "xcb" << "openbox" << "the window manager ended (signal 9)" << 1 << "key-to-paint";
    QTest::newRow("the session bus under the probe")
        << "probe" << "xcb" << "dbus-daemon" << "the session bus ended (signal 9)" << 1 << QString();
    QTest::newRow("the compositor under the probe")
        << "probe" << "wayland" << "sway" << "the compositor ended (signal 9)" << 1 << QString();
    QTest::newRow("the window manager under the monkey")
        << "monkey" << "xcb" << "openbox" << "the window manager ended (signal 9)" << 1 << monkeysRun;
    QTest::newRow("the compositor under the monkey")
        << "monkey" << "wayland" << "sway" << "the compositor ended (signal 9)" << 1 << monkeysRun;
}

// The part is killed once the program runs, in whichever step that is: the
// step fails naming it, the next run is not taken against the desktop that
// lost it, and nothing is left.
void LifetimeTest::namesThePartThatEnded()
{
    QFETCH(QString, tool);
    QFETCH(QString, platform);
    QFETCH(QString, part);
    QFETCH(QString, message);
    QFETCH(int, programStart);
    QFETCH(QString, step);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString json = output.filePath(QStringLiteral("probe.json"));
    const testsupport::Mark mark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    mark.addTo(&environment);
    QProcess process;
    process.setProcessEnvironment(environment);
    if (tool == QLatin1String("probe")) {
        // One run at a time, on one desktop: the part killed is the one every
        // run is on; each step in the log, to kill it at the one named.
        process.start(testsupport::probePath(),
                      {"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--behaviours", "none",
                       "--dispatchers", "default,no-glib", "--platforms", platform, "--jobs", "1", "--verbose", "--json",
                       json, "--chart",
                       output.filePath(QStringLiteral("probe.png"))});
    } else {
        process.start(testsupport::monkeyPath(), {"--program", testsupport::programPath(), "--platform", platform,
                                                  "--events", "1000000", "--max-time", "300"});
    }
    QVERIFY(process.waitForStarted());
    QList<pid_t> parts;
    QList<pid_t> programs;
    QByteArray progress;
    const bool running = QTest::qWaitFor(
        [&] {
            progress += process.readAllStandardOutput() + process.readAllStandardError();
            if (!progress.contains(step.toUtf8()))
                return false;
            parts = mark.processesNamed(part);
            for (const pid_t pid : mark.processesNamed(QStringLiteral("loadbed"))) {
                if (!programs.contains(pid))
                    programs.append(pid);
            }
            return programs.size() == programStart && parts.size() == 1;
        },
        int(testsupport::waitLimit.count()));
    if (running)
        ::kill(parts.constFirst(), SIGKILL);
    else
        process.kill();
    QVERIFY(process.waitForFinished(int(testsupport::waitLimit.count())));
    const QString printed =
        QString::fromLocal8Bit(process.readAllStandardOutput() + progress + process.readAllStandardError());
    QVERIFY2(running, qPrintable(QStringLiteral("the program never ran beside one %1: ").arg(part) + printed));

    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1, qPrintable(printed));
    QVERIFY2(printed.contains(message), qPrintable(printed));
    if (tool == QLatin1String("probe")) {
        QFile file(json);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(printed));
        const QJsonArray runs =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("runs")).toArray();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(0).toObject().value(QStringLiteral("error")).toString(), message);
        QCOMPARE(runs.at(1).toObject().value(QStringLiteral("error")).toString(),
                 QStringLiteral("not run: %1 during an earlier run").arg(message));
    } else {
        QVERIFY2(printed.contains(QStringLiteral("FAILED: ")), qPrintable(printed));
    }
    QStringList left;
    QVERIFY2(QTest::qWaitFor([&] { return (left = mark.processesCarryingIt()).isEmpty(); },
                             int(testsupport::waitLimit.count())),
             qPrintable(left.join(QLatin1String(", "))));
}

// The probes of the runs get SIGTERM from the kernel as their parent goes,
// and stop their desktops as on any SIGTERM, though nobody reads what they
// print any more.
void LifetimeTest::killedProbeTakesItsJobsWithIt()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const testsupport::Mark mark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    mark.addTo(&environment);
    // What the killed probe leaves of its own waits there for the next start.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(testsupport::probePath(),
                {"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--behaviours", "none",
                 "--dispatchers", "default,no-glib", "--jobs", "2", "--json", output.filePath(QStringLiteral("probe.json")),
                 "--chart",
                 output.filePath(QStringLiteral("probe.png"))});
    QVERIFY(probe.waitForStarted());
    const bool bothRun = QTest::qWaitFor([&] { return mark.processesNamed(QStringLiteral("loadbed")).size() == 2; },
                                         int(testsupport::waitLimit.count()));
    const QStringList running = mark.processesCarryingIt();
    QVERIFY2(testsupport::signalProcess(probe, SIGKILL), qPrintable(probe.readAllStandardError()));
    QVERIFY(probe.waitForFinished(int(testsupport::waitLimit.count())));
    QVERIFY2(bothRun, qPrintable(running.join(QLatin1String(", "))));
    for (const char *part : {"Xvfb", "openbox", "dbus-daemon"})
        QVERIFY2(running.join(QLatin1Char(' ')).count(QLatin1String(part) + QLatin1String(" (")) == 2,
                 qPrintable(running.join(QLatin1String(", "))));

    QStringList left;
    const bool gone = QTest::qWaitFor([&] { return (left = mark.processesCarryingIt()).isEmpty(); },
                                      int(testsupport::waitLimit.count()));
    killCarriers(mark);
    QVERIFY2(gone, qPrintable(QStringLiteral("outlived the probe: ") + left.join(QLatin1String(", "))));
    QCOMPARE(testsupport::toolDirectoriesIn(temporary.path(), QStringLiteral("desktop-*")), QStringList());
}

void LifetimeTest::nextStartRemovesWhatAKilledToolLeft_data()
{
    QTest::addColumn<QStringList>("platform");
    QTest::addColumn<QStringList>("kinds");  // of the directories a desktop makes

    QTest::newRow("X11") << QStringList() << QStringList{"runtime", "desktop"};
    QTest::newRow("Wayland") << QStringList{"--platform", "wayland"} << QStringList{"runtime", "desktop", "compositor"};
}

// Two tools with desktops: one killed outright, one that lives on. The next
// tool to start removes the directories of the first only; once the second
// has ended too, nothing of either is left.
void LifetimeTest::nextStartRemovesWhatAKilledToolLeft()
{
    QFETCH(QStringList, platform);
    QFETCH(QStringList, kinds);

    // Short: sway names its IPC socket after its runtime directory, within
    // sun_path's 108 bytes.
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/l-XXXXXX"));
    QVERIFY(temporary.isValid());
    // As /tmp is: sway runs as nobody.
    QVERIFY(QFile::setPermissions(temporary.path(), QFile::permissions(temporary.path()) | QFile::ReadOther
                                                        | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    // So that each tool makes a runtime directory of its own too.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QStringList waiting = platform + QStringList{"--", "sleep", "300"};

    const testsupport::Mark livesMark;
    const testsupport::Mark killedMark;
    QProcessEnvironment livesEnvironment = environment;
    livesMark.addTo(&livesEnvironment);
    QProcessEnvironment killedEnvironment = environment;
    killedMark.addTo(&killedEnvironment);
    QProcess lives;
    lives.setProcessEnvironment(livesEnvironment);
    lives.start(testsupport::desktopToolPath(), waiting);
    QProcess killed;
    killed.setProcessEnvironment(killedEnvironment);
    killed.start(testsupport::desktopToolPath(), waiting);
    QVERIFY(lives.waitForStarted() && killed.waitForStarted());
    const auto directoriesOf = [&](const QProcess &tool) {
        return testsupport::toolDirectoriesIn(temporary.path(), QStringLiteral("*-%1-*").arg(tool.processId()));
    };
    const auto hasAll = [&](const QProcess &tool, const testsupport::Mark &mark) {
        return directoriesOf(tool).size() == kinds.size() && !mark.processesNamed(QStringLiteral("sleep")).isEmpty();
    };
    const bool bothRun = QTest::qWaitFor([&] { return hasAll(lives, livesMark) && hasAll(killed, killedMark); },
                                         int(testsupport::waitLimit.count()));
    const QStringList leftByKilled = directoriesOf(killed);
    const QStringList ownedByLive = directoriesOf(lives);
    QVERIFY2(testsupport::signalProcess(killed, SIGKILL), killed.readAllStandardError().constData());
    QVERIFY(killed.waitForFinished(int(testsupport::waitLimit.count())));
    // The killed tool's command is nobody's to stop.
    killCarriers(killedMark);
    const QStringList made = testsupport::toolDirectoriesIn(temporary.path());
    QVERIFY2(bothRun, qPrintable(made.join(QLatin1String(", "))));
    QCOMPARE(made.size(), 2 * kinds.size());

    const testsupport::ToolRun next = testsupport::runTool(testsupport::desktopToolPath(),
                                                           platform + QStringList{"--", "true"}, environment);
    QVERIFY2(next.exitCode == 0, qPrintable(next.standardError));
    QStringList after = testsupport::toolDirectoriesIn(temporary.path());
    after.sort();
    QStringList expected = ownedByLive;
    expected.sort();
    const bool onlyTheLiveOnes = after == expected;

    QVERIFY(testsupport::signalProcess(lives, SIGTERM));
    QVERIFY(lives.waitForFinished(int(testsupport::waitLimit.count())));
    killCarriers(livesMark);
    QVERIFY2(onlyTheLiveOnes, qPrintable(QStringLiteral("left by the killed tool: %1; after the next start: %2")
                                             .arg(leftByKilled.join(QLatin1String(", ")),
                                                  after.join(QLatin1String(", ")))));
    const QStringList left = testsupport::toolDirectoriesIn(temporary.path());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(LifetimeTest)

#include "tst_lifetime.moc"

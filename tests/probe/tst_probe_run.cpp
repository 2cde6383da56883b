// The probe run for real: its own Xvfb and openbox, the built test bed and
// twin, real input. Asserts what holds on any machine, fast or slow; the
// figures themselves belong to the benchmark.

#include "loadexpectation.h"
#include "procfs.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

QStringList allSteps()
{
    return {"start-to-map", "idle-load",      "release-to-dialog-map", "dialog-load",
            "key-to-paint", "wheel-to-paint", "escape-to-unmap",       "close-to-exit"};
}

// A report as the probe writes it, of one run whose keys and wheel steps
// took these times.
QJsonObject reportOf(const QString &build, const QString &dispatcher, const QList<double> &latencies,
                     int formatVersion = 2)
{
    QJsonArray samples;
    for (double latency : latencies)
        samples.append(QJsonObject{{"waitMs", 0}, {"latencyMs", latency}});
    const QJsonObject measure{{"samples", samples}};
    const QJsonObject run{{"build", build},         {"dispatcher", dispatcher}, {"program", "loadbed"},
                          {"qtVersion", "6.4.2"},   {"keyToPaint", measure},    {"wheelToPaint", measure}};
    return QJsonObject{{"tool", "loadbed-probe"},
                       {"formatVersion", formatVersion},
                       {"samplesPerMeasure", latencies.size()},
                       {"runs", QJsonArray{run}}};
}

QList<double> latenciesFrom(double first, int count)
{
    QList<double> latencies;
    for (int i = 0; i < count; ++i)
        latencies << first + (i % 20) * 0.5;
    return latencies;
}

struct Outcome
{
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
    QJsonObject json;
};

} // namespace

class ProbeRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void measuresTheTestBedAndItsTwin_data();
    void measuresTheTestBedAndItsTwin();
    void namesTheStepThatFails_data();
    void namesTheStepThatFails();
    void checksTheBehaviours_data();
    void checksTheBehaviours();
    void cleansUpWhenInterrupted_data();
    void cleansUpWhenInterrupted();
    void rejectsABadCommandLine_data();
    void rejectsABadCommandLine();
    void measuresOnADisplayWithoutASessionBus();
    void runsInParallelAsInOne();
    void scansTheBlockOnX11AndWayland();
    void runsWaylandInParallelOnACompositorEach_data();
    void runsWaylandInParallelOnACompositorEach();
    void keepsTheOtherWaylandRunWhenOneCompositorEnds();
    void takesTheLoadAndTheKeysAsAxes();
    void timesEveryInputOfTheList();
    void measuresABuildInARoot();
    void measuresTheVariantsOfABuildInARoot_data();
    void measuresTheVariantsOfABuildInARoot();
    void failsAccessibilityOfAQt5BuildInARoot();
    void namesAMissingPlatformPluginInARoot();
    void runsABuildInARootOnAQtOfItsOwn();
    void refusesAQtThatDoesNotFitABuildInARoot_data();
    void refusesAQtThatDoesNotFitABuildInARoot();
    void namesTheCompositorsEndUnderABuildInARoot();
    void comparesTwoReports();
    void comparesTwoRealReportsOfTheSamePrograms();
    void judgesALongerBlockByTheBlockItHas();
    void refusesToCompareWhatIsNoPair_data();
    void refusesToCompareWhatIsNoPair();
    void comparesWithAStatusACiCanUse_data();
    void comparesWithAStatusACiCanUse();
    void writesTheCompareExportsAsked();
    void tracesTheLoopUnderBothDispatchers();
    void keepsTheOutsideFiguresWithoutATrace_data();
    void keepsTheOutsideFiguresWithoutATrace();
    void tracesInParallelAsInOne();
    void analysesAKeptReportOrSaysWhy_data();
    void analysesAKeptReportOrSaysWhy();
    void tracesOnX11AndWayland();

private:
    // A program that stands in for the traced one: a shell script that does
    // what the fault needs and then becomes the program itself, so that the
    // probe finds its window by its process id.
    QString writeWrapper(const QString &name, const QString &script);
    Outcome runProbe(const QStringList &arguments, const QByteArray &fault = QByteArray());
    // Nothing the probe started may outlive it: no process, and no socket
    // or lock file of its servers (the report's display, one for each
    // probe of several runs at a time: an X display, or the socket of a
    // Wayland compositor).
    void verifyNothingLeft(const QString &displays);
    QString writeReport(const QString &name, const QByteArray &content);
    // --analyse of the report the last run wrote gives the same report
    // again, the traced runs split anew from their kept traces.
    void verifyAnalysedAsMeasured();

    QTemporaryDir outputDirectory;
};

void ProbeRunTest::initTestCase()
{
    QVERIFY(outputDirectory.isValid());
    // Whatever the probe leaves running becomes our child when it exits, so
    // that verifyNothingLeft() sees it.
    QVERIFY(testsupport::becomeSubreaper());
}

Outcome ProbeRunTest::runProbe(const QStringList &arguments, const QByteArray &fault)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOADBED_FAULT"), QString::fromLatin1(fault));
    const QString json = outputDirectory.filePath(QStringLiteral("probe.json"));
    // Each row writes the same names afresh: the probe keeps a file there.
    for (const char *name : {"probe.json", "probe.png", "timeline.png"})
        QFile::remove(outputDirectory.filePath(QLatin1String(name)));
    QDir(outputDirectory.filePath(QStringLiteral("probe.traces"))).removeRecursively();
    const testsupport::ToolRun run = testsupport::runTool(
        testsupport::probePath(),
        QStringList{"--json", json, "--chart", outputDirectory.filePath(QStringLiteral("probe.png"))} + arguments,
        environment);
    Outcome outcome;
    outcome.exitCode = run.exitCode;
    outcome.standardOutput = run.standardOutput;
    outcome.standardError = run.standardError;
    QFile file(json);
    if (file.open(QIODevice::ReadOnly))
        outcome.json = QJsonDocument::fromJson(file.readAll()).object();
    return outcome;
}

void ProbeRunTest::verifyAnalysedAsMeasured()
{
    const QString problem = testsupport::analysedAsMeasured(outputDirectory.filePath(QStringLiteral("probe.json")));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void ProbeRunTest::verifyNothingLeft(const QString &displays)
{
    const QStringList left = testsupport::processesLeftBehind();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("a process started by the probe outlived it: ")
                                        + left.join(QLatin1String(", "))));
    for (const QString &display : displays.split(QLatin1String(", "))) {
        const int number = testsupport::displayNumber(display);
        const bool compositor = QFileInfo(display).isAbsolute()
            && QFileInfo(display).fileName().startsWith(QLatin1String("wayland-"));
        QVERIFY2(number >= 0 || compositor, qPrintable(displays));
        const QStringList leftovers =
            number >= 0 ? testsupport::displayLeftovers(number) : testsupport::compositorLeftovers(display);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1String(", "))));
    }
}

void ProbeRunTest::measuresTheTestBedAndItsTwin_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expectedLabels");
    QTest::newRow("both dispatchers")
        << QStringList() << QStringList{"bed default loadbed", "bed default twin", "bed no-glib loadbed", "bed no-glib twin"};
    // The run waits until Qt's bridge has embedded the program in the
    // registry, so a run that succeeds is one under a screen reader.
    QTest::newRow("under a screen reader")
        << QStringList{"--dispatchers", "default", "--accessibility", "on"}
        << QStringList{"bed default a11y loadbed", "bed default a11y twin"};
    // The same steps and figures on the headless Wayland compositor.
    QTest::newRow("on X11 and Wayland")
        << QStringList{"--dispatchers", "default", "--platforms", "xcb,wayland"}
        << QStringList{"bed default loadbed", "bed default twin", "bed default wayland loadbed",
                       "bed default wayland twin"};
    // AT-SPI goes over the session bus whatever the display: the same bus,
    // registry and reader on the compositor's desktop.
    QTest::newRow("under a screen reader on Wayland")
        << QStringList{"--dispatchers", "default", "--accessibility", "on", "--platforms", "wayland"}
        << QStringList{"bed default a11y wayland loadbed", "bed default a11y wayland twin"};
}

void ProbeRunTest::measuresTheTestBedAndItsTwin()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expectedLabels);
    const int samples = 12;
    const Outcome outcome = runProbe(QStringList{"--build",
                                                 QStringLiteral("bed=%1,%2").arg(testsupport::programPath(),
                                                                                 testsupport::twinPath()),
                                                 "--behaviours", "none", "--samples", QString::number(samples), "--load-window", "500"}
                                     + arguments);
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    QVERIFY(outcome.json.value("succeeded").toBool());

    const QJsonArray runs = outcome.json.value("runs").toArray();
    QStringList labels;
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        const QString label = run.value("build").toString() + ' ' + run.value("dispatcher").toString()
            + (run.value("accessibility").toBool() ? " a11y " : " ")
            + (run.value("platform").toString() == "wayland" ? "wayland " : "") + run.value("program").toString();
        labels << label;
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps());
        QVERIFY2(run.value("releaseToDialogMapMs").toDouble(-1) > 0, qPrintable(label + ": dialog never mapped"));
        QVERIFY2(run.value("escapeToUnmapMs").toDouble(-1) > 0, qPrintable(label + ": dialog never unmapped"));
        QCOMPARE(run.value("exitStatus").toInt(-1), 0);
        // The same Qt as this test's, which is of the same build.
        QCOMPARE(run.value("qtVersion").toString(), QString::fromLatin1(qVersion()));
        QCOMPARE(run.value("root").toString(), QString());
        for (const char *measure : {"keyToPaint", "wheelToPaint"}) {
            const QJsonArray taken = run.value(measure).toObject().value("samples").toArray();
            QCOMPARE(taken.size(), samples);
            for (const auto &sample : taken)
                QVERIFY(sample.toObject().value("latencyMs").toDouble(-1) > 0);
        }
        // Every pass of the loaded loop sleeps, so it gives up the processor
        // once a block (a hundred times a second for the test bed's), more
        // than a fifth as often on however busy a machine; the twin's loop
        // sleeps only when there is nothing to do.
        const double expectedPasses = probe::LoadExpectation(BlockLoad::testBed()).passesPerSecond();
        for (const char *phase : {"idle", "dialog"}) {
            const double passes = run.value(phase).toObject().value("passesPerSecond").toDouble(-1);
            if (run.value("program").toString() == "loadbed")
                QVERIFY2(passes > expectedPasses / 5,
                         qPrintable(QStringLiteral("%1 %2: %3 passes/s").arg(label, phase).arg(passes)));
            else
                QVERIFY2(passes >= 0 && passes < 5, qPrintable(QStringLiteral("%1 %2: %3 passes/s").arg(label, phase).arg(passes)));
        }
        QVERIFY(outcome.standardOutput.contains(label));
    }
    QCOMPARE(labels, expectedLabels);

    QFile chart(outputDirectory.filePath(QStringLiteral("probe.png")));
    QVERIFY(chart.open(QIODevice::ReadOnly));
    QCOMPARE(chart.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
    // Several runs at a time by default, each on a desktop of its own.
    verifyNothingLeft(outcome.json.value("display").toString());
    verifyAnalysedAsMeasured();
}

void ProbeRunTest::namesTheStepThatFails_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");

    QTest::newRow("exits at once") << QByteArray("no such fault") << "xcb" << "start-to-map" << "exited with status 2";
    QTest::newRow("never maps") << QByteArray("never-maps") << "xcb" << "start-to-map"
                                << "window was not mapped within";
    QTest::newRow("crashes") << QByteArray("crashes-on-press") << "xcb" << "release-to-dialog-map"
                             << "crashed (signal 6)";
    QTest::newRow("leaves the dialog open") << QByteArray("keeps-dialog") << "xcb" << "escape-to-unmap"
                                            << "still mapped";
    QTest::newRow("hangs") << QByteArray("hangs-on-close") << "xcb" << "close-to-exit" << "did not exit";
    QTest::newRow("never maps on Wayland") << QByteArray("never-maps") << "wayland" << "start-to-map"
                                           << "window was not mapped within";
    QTest::newRow("crashes on Wayland") << QByteArray("crashes-on-press") << "wayland" << "release-to-dialog-map"
                                        << "crashed (signal 6)";
}

void ProbeRunTest::namesTheStepThatFails()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, platform);
    QFETCH(QString, step);
    QFETCH(QString, reason);

    // The time-out is what the faulty step waits out; it is generous so
    // that the steps before it pass on a slow or sanitized build.
    const Outcome outcome = runProbe({"--build", QStringLiteral("faulty=%1").arg(testsupport::faultyBedPath()),
                                      "--dispatchers", "default", "--behaviours", "none", "--samples", "4", "--load-window", "200",
                                      "--step-timeout", "5000", "--platforms", platform},
                                     fault);
    QCOMPARE(outcome.exitCode, 1);
    const QJsonObject run = outcome.json.value("runs").toArray().at(0).toObject();
    QCOMPARE(run.value("failedStep").toString(), step);
    QVERIFY2(run.value("error").toString().contains(reason), qPrintable(run.value("error").toString()));
    QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps().mid(0, allSteps().indexOf(step)));
    const QString label = platform == QLatin1String("xcb") ? QStringLiteral("faulty default loadbed")
                                                           : QStringLiteral("faulty default %1 loadbed").arg(platform);
    QVERIFY(outcome.standardOutput.contains(QStringLiteral("FAILED %1 at step %2").arg(label, step)));
    verifyNothingLeft(outcome.json.value("display").toString());
}

void ProbeRunTest::checksTheBehaviours_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("checks");  // empty: --behaviours none
    // Whether each check's test bed does what the unloaded twin does; a
    // fault of the bed shows in a check it cannot hold as the twin does.
    QTest::addColumn<bool>("asTwin");
    // Trials of each check; 0: the default, 8.
    QTest::addColumn<int>("trials");

    const QStringList every{"wheel-then-leave", "reopen-keeps-position", "escape-during-wheel", "key-while-closing",
                            "double-release",   "drag-the-handle",       "type-to-jump",        "close-under-modal"};
    QTest::newRow("the test bed on X11") << QByteArray() << "xcb" << every << true << 2;
    QTest::newRow("the test bed on Wayland") << QByteArray() << "wayland" << every << true << 2;
    // Each trial closes the dialog and opens it again: the default trials
    // must all be taken, and the run must end.
    QTest::newRow("reopened at the default trials on Wayland")
        << QByteArray() << "wayland" << QStringList{"reopen-keeps-position"} << true << 0;
    // A list that never moves takes no step as the pointer leaves, and none
    // of a burst that Escape interrupts, where the twin takes all of it.
    QTest::newRow("a numb wheel on X11") << QByteArray("numb-wheel") << "xcb"
                                         << QStringList{"wheel-then-leave", "escape-during-wheel"} << false << 2;
    QTest::newRow("a numb wheel on Wayland") << QByteArray("numb-wheel") << "wayland"
                                             << QStringList{"wheel-then-leave"} << false << 2;
    QTest::newRow("a list back at its top") << QByteArray("forgets-position") << "xcb"
                                            << QStringList{"reopen-keeps-position"} << false << 2;
    // Escape that closes nothing leaves the dialog there after Space.
    QTest::newRow("a dialog Escape keeps") << QByteArray("keeps-dialog") << "xcb"
                                           << QStringList{"key-while-closing"} << false << 2;
    QTest::newRow("a dialog that blocks no window") << QByteArray("modeless") << "xcb"
                                                    << QStringList{"close-under-modal"} << false << 2;
    // On X11 the twin's list does not stay where the handle was let go
    // either (docs/behaviours.md): Wayland shows the fault.
    QTest::newRow("a numb handle") << QByteArray("numb-handle") << "wayland" << QStringList{"drag-the-handle"}
                                   << false << 2;
    // A dialog run on the loop's next pass lets the second click of a
    // double click reach the button before it blocks the window, so a
    // second dialog opens over the first. On X11 the second click does not
    // reach the program (docs/behaviours.md): Wayland shows the fault.
    QTest::newRow("a dialog per release") << QByteArray("late-dialog") << "wayland" << QStringList{"double-release"}
                                          << false << 2;
    QTest::newRow("a list deaf to digits") << QByteArray("no-search") << "xcb" << QStringList{"type-to-jump"}
                                           << false << 2;
    QTest::newRow("none asked") << QByteArray("numb-wheel") << "xcb" << QStringList() << true << 2;
}

// Trials of each check, in the test bed (or a faulty one) and in the twin
// on the same Qt: the twin's answer is what the bed should give.
void ProbeRunTest::checksTheBehaviours()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, platform);
    QFETCH(QStringList, checks);
    QFETCH(bool, asTwin);
    QFETCH(int, trials);

    const int taken = trials > 0 ? trials : 8;
    const QString program = fault.isEmpty() ? testsupport::programPath() : testsupport::faultyBedPath();
    const QStringList asked = checks.isEmpty() ? QStringList{"none"} : checks;
    QStringList arguments{"--build", QStringLiteral("bed=%1,%2").arg(program, testsupport::twinPath()),
                          "--dispatchers", "default", "--samples", "4", "--load-window",
                          "200", "--step-timeout", "5000", "--platforms", platform,
                          "--behaviours", asked.join(QLatin1Char(','))};
    if (trials > 0)
        arguments << "--behaviour-trials" << QString::number(trials);
    const Outcome outcome = runProbe(arguments, fault);
    QVERIFY2(!outcome.json.isEmpty(), qPrintable(outcome.standardError));
    QMap<QString, int> heldBy[2];  // the bed's, the twin's
    QMap<QString, QStringList> notesOf[2];  // what the trials not held saw
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QCOMPARE(runs.size(), 2);
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        const bool twin = run.value("program").toString() == QLatin1String("twin");
        if (fault.isEmpty() || twin)
            QVERIFY2(run.value("failedStep").toString().isEmpty(), qPrintable(run.value("error").toString()));
        const QJsonArray outcomes = run.value("behaviours").toArray();
        QCOMPARE(outcomes.size(), checks.size());
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            const QJsonObject checked = outcomes.at(i).toObject();
            QCOMPARE(checked.value("name").toString(), checks.at(i));
            QCOMPARE(checked.value("trials").toInt(), taken);
            heldBy[twin ? 1 : 0][checks.at(i)] = checked.value("held").toInt(-1);
            const QJsonArray notes = checked.value("notes").toArray();
            for (const auto &note : notes)
                notesOf[twin ? 1 : 0][checks.at(i)] << note.toString();
        }
    }
    for (const QString &check : checks) {
        const int bed = heldBy[0].value(check);
        const int twin = heldBy[1].value(check);
        QVERIFY2((bed == twin) == asTwin,
                 qPrintable(QStringLiteral("%1: the bed held %2 of %3 (%4), the twin %5 (%6)")
                                .arg(check)
                                .arg(bed)
                                .arg(taken)
                                .arg(notesOf[0].value(check).join(QLatin1String("; ")))
                                .arg(twin)
                                .arg(notesOf[1].value(check).join(QLatin1String("; ")))));
    }

    // One row per configuration and check, its repeats pooled, the run's Qt
    // named, the twin's answer beside the bed's.
    const QJsonArray behaviours = outcome.json.value("behaviours").toArray();
    if (checks.isEmpty()) {
        QVERIFY(behaviours.isEmpty());
        QVERIFY(!outcome.standardOutput.contains("Behaviours"));
        return;
    }
    QCOMPARE(behaviours.size(), 2 * checks.size());
    const QJsonObject behaviour = behaviours.at(0).toObject();
    QCOMPARE(behaviour.value("name").toString(), checks.first());
    QCOMPARE(behaviour.value("platform").toString(), platform);
    QCOMPARE(behaviour.value("qtVersion").toString(), QString::fromLatin1(qVersion()));
    QCOMPARE(behaviour.value("build").toString(), QStringLiteral("bed"));
    const QString label = platform == QLatin1String("xcb") ? QStringLiteral("bed default loadbed")
                                                           : QStringLiteral("bed default %1 loadbed").arg(platform);
    const int bed = heldBy[0].value(checks.first());
    const int twin = heldBy[1].value(checks.first());
    const QString row = QStringLiteral("%1 %2 %3 %4 %5 %6 %5 %7")
                            .arg(label, QString::fromLatin1(qVersion()), checks.first())
                            .arg(bed)
                            .arg(taken)
                            .arg(twin)
                            .arg(bed == twin ? QStringLiteral("yes") : QStringLiteral("no"));
    const QStringList lines = outcome.standardOutput.split(QLatin1Char('\n'));
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.simplified() == row; }),
             qPrintable(row + QLatin1Char('\n') + outcome.standardOutput));
    verifyNothingLeft(outcome.json.value("display").toString());
}

void ProbeRunTest::cleansUpWhenInterrupted_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("platform");
    QTest::newRow("Ctrl-C") << int(SIGINT) << "xcb";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "xcb";
    QTest::newRow("SIGTERM on Wayland") << int(SIGTERM) << "wayland";
}

void ProbeRunTest::cleansUpWhenInterrupted()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, platform);
    // What a row before wrote, were it to fail, is no earlier report here.
    QFile::remove(outputDirectory.filePath("interrupted.json"));
    QFile::remove(outputDirectory.filePath("interrupted.png"));
    QProcess probe;
    probe.start(testsupport::probePath(),
                {"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--dispatchers", "default",
                 "--platforms", platform, "--verbose",
                 "--json", outputDirectory.filePath("interrupted.json"),
                 "--chart", outputDirectory.filePath("interrupted.png")});
    // Interrupted in the middle of the timed inputs, with the dialog open.
    probe.setReadChannel(QProcess::StandardError);
    QByteArray progress;
    while (!progress.contains("key-to-paint") && probe.waitForReadyRead(60000))
        progress += probe.readAllStandardError();
    QVERIFY2(progress.contains("key-to-paint"), progress.constData());
    QVERIFY(testsupport::signalProcess(probe, signalNumber));
    QVERIFY(probe.waitForFinished(60000));
    progress += probe.readAllStandardError();

    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 128 + signalNumber,
             progress.constData());
    QVERIFY2(progress.contains("interrupted by signal"), progress.constData());
    QVERIFY(!QFile::exists(outputDirectory.filePath("interrupted.json")));
    static const QRegularExpression displayPattern(QStringLiteral("desktop on (\\S+)"));
    const QRegularExpressionMatch display = displayPattern.match(QString::fromLocal8Bit(progress));
    QVERIFY2(display.hasMatch(), progress.constData());
    verifyNothingLeft(display.captured(1));
}

void ProbeRunTest::rejectsABadCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("no samples") << QStringList{"--samples", "0"} << 2;
    QTest::newRow("unknown dispatcher") << QStringList{"--dispatchers", "default,qt4"} << 2;
    QTest::newRow("unknown accessibility") << QStringList{"--accessibility", "off,maybe"} << 2;
    QTest::newRow("unknown platform") << QStringList{"--platforms", "xcb,mir"} << 2;
    QTest::newRow("accessibility on another display") << QStringList{"--accessibility", "on", "--display", ":0"} << 2;
    QTest::newRow("unwritable JSON") << QStringList{"--json", "/nonexistent/probe.json"} << 3;
    QTest::newRow("unknown option") << QStringList{"--sample", "3"} << 2;
    QTest::newRow("build without a name") << QStringList{"--build", testsupport::programPath()} << 2;
    QTest::newRow("no such program") << QStringList{"--build", "x=/nonexistent/loadbed"} << 3;
    QTest::newRow("no jobs") << QStringList{"--jobs", "0"} << 2;
    QTest::newRow("jobs on one display") << QStringList{"--jobs", "2", "--display", ":0"} << 2;
    QTest::newRow("an argument without --compare") << QStringList{"a.json"} << 2;
    QTest::newRow("a pair of loads without --compare") << QStringList{"--pair-loads", "sleep:10=sleep:12"} << 2;
    QTest::newRow("a pair without --compare") << QStringList{"--pair", "accessibility=off:on"} << 2;
    // Before any report is read.
    QTest::newRow("a pair of one load")
        << QStringList{"--compare", "a.json", "b.json", "--pair-loads", "sleep:10"} << 2;
    QTest::newRow("a pair of an unknown load")
        << QStringList{"--compare", "a.json", "b.json", "--pair-loads", "sleep:10=nap:12"} << 2;
    QTest::newRow("trace without a traced program")
        << QStringList{"--trace", "--build", QStringLiteral("x=%1").arg(testsupport::programPath())} << 3;
    QTest::newRow("analyse with an option of measuring") << QStringList{"--analyse", "a.json", "--samples", "3"} << 2;
    QTest::newRow("analyse and compare") << QStringList{"--analyse", "a.json", "--compare", "a.json", "b.json"} << 2;
    QTest::newRow("analyse no report") << QStringList{"--analyse", "/nonexistent/probe.json"} << 3;
    QTest::newRow("unknown behaviour") << QStringList{"--behaviours", "wheel-then-leave,fly"} << 2;
    QTest::newRow("all behaviours and one") << QStringList{"--behaviours", "all,wheel-then-leave"} << 2;
    QTest::newRow("no behaviour trials") << QStringList{"--behaviour-trials", "0"} << 2;
    QTest::newRow("unknown keys") << QStringList{"--keys", "diagonal"} << 2;
    // A program, its twin, its traced program and its load variant, and one more.
    QTest::newRow("a build of five programs")
        << QStringList{"--build", QStringLiteral("x=%1,%1,%1,%1,%1").arg(testsupport::programPath())} << 2;
    QTest::newRow("a scan chart without a scan") << QStringList{"--scan-chart", "scan.png"} << 2;
    QTest::newRow("a scan chart of one length a kind")
        << QStringList{"--scan-chart", "scan.png", "--block", "sleep:5", "--block", "spin:5"} << 2;
    QTest::newRow("the scan chart in the chart's file")
        << QStringList{"--block", "sleep:2,20", "--scan-chart", outputDirectory.filePath(QStringLiteral("probe.png"))} << 2;
}

void ProbeRunTest::rejectsABadCommandLine()
{
    QFETCH(QStringList, arguments);
    const Outcome outcome = runProbe(arguments);
    QTEST(outcome.exitCode, "exitCode");
    QVERIFY(outcome.standardError.contains("loadbed-probe: "));
    QVERIFY(outcome.json.isEmpty());
}

QString ProbeRunTest::writeReport(const QString &name, const QByteArray &content)
{
    QString path = outputDirectory.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return path;
}

void ProbeRunTest::runsInParallelAsInOne()
{
    const Outcome outcome = runProbe({"--build", QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()),
                                      "--jobs", "3", "--behaviours", "none", "--samples", "4", "--load-window", "300"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QStringList labels;
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        labels << run.value("dispatcher").toString() + ' ' + run.value("program").toString();
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps());
        QCOMPARE(run.value("qtVersion").toString(), QString::fromLatin1(qVersion()));
        QCOMPARE(run.value("keyToPaint").toObject().value("samples").toArray().size(), 4);
    }
    // In the matrix's order, whichever run ended first.
    QCOMPARE(labels, (QStringList{"default loadbed", "default twin", "no-glib loadbed", "no-glib twin"}));
    QVERIFY(outcome.standardOutput.contains("bed no-glib twin"));
    // Each run had a private desktop of its own, and each is gone.
    const QString displays = outcome.json.value("display").toString();
    QCOMPARE(displays.split(", ").size(), 4);
    verifyNothingLeft(displays);
}

void ProbeRunTest::runsWaylandInParallelOnACompositorEach_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expectedLabels");
    QTest::addColumn<int>("x11Runs");

    QTest::newRow("X11 and Wayland")
        << QStringList{"--platforms", "xcb,wayland"}
        << QStringList{"xcb off loadbed", "xcb off twin", "wayland off loadbed", "wayland off twin"} << 2;
    // Each probe's desktop has its own session bus, accessibility bus,
    // registry and reader: a run succeeds only once Qt's bridge has
    // embedded the program in the registry.
    QTest::newRow("Wayland under a screen reader")
        << QStringList{"--platforms", "wayland", "--accessibility", "on"}
        << QStringList{"wayland on loadbed", "wayland on twin"} << 0;
}

// Each run in a probe of its own that starts only the desktop its run
// needs: Xvfb for an X11 run, a headless sway for a Wayland one.
void ProbeRunTest::runsWaylandInParallelOnACompositorEach()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expectedLabels);
    QFETCH(int, x11Runs);
    const Outcome outcome =
        runProbe(QStringList{"--build", QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()),
                             "--dispatchers", "default", "--behaviours", "none", "--jobs", "2", "--samples", "4",
                             "--load-window", "300"}
                 + arguments);
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    QVERIFY(outcome.json.value("succeeded").toBool());
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QStringList labels;
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        labels << run.value("platform").toString() + (run.value("accessibility").toBool() ? " on " : " off ")
                + run.value("program").toString();
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps());
        QCOMPARE(run.value("keyToPaint").toObject().value("samples").toArray().size(), 4);
    }
    QCOMPARE(labels, expectedLabels);

    const QJsonObject context = outcome.json.value("context").toObject();
    QCOMPARE(context.value("jobs").toInt(), 2);
    QVERIFY2(context.value("compositorVersion").toString().startsWith(QLatin1String("sway")),
             qPrintable(context.value("compositorVersion").toString()));
    QCOMPARE(context.value("xServerVersion").isString(), x11Runs > 0);
    const QJsonObject overhead = outcome.json.value("overhead").toObject();
    QVERIFY(!overhead.value("waylandRoundTripsMs").toArray().isEmpty());
    QVERIFY(overhead.value("waylandRoundTripP50Ms").toDouble(-1) > 0);
    QCOMPARE(overhead.value("roundTripsMs").toArray().isEmpty(), x11Runs == 0);
    QVERIFY(outcome.standardOutput.contains("Probe overhead on Wayland: round trip"));
    QCOMPARE(outcome.standardOutput.contains("Probe overhead: X11 round trip"), x11Runs > 0);

    // A desktop for each run, none shared, and each gone.
    const QString displays = outcome.json.value("display").toString();
    const QStringList each = displays.split(", ");
    QCOMPARE(each.size(), expectedLabels.size());
    QCOMPARE(QSet<QString>(each.cbegin(), each.cend()).size(), each.size());
    QCOMPARE(int(std::count_if(each.cbegin(), each.cend(),
                               [](const QString &display) { return testsupport::displayNumber(display) >= 0; })),
             x11Runs);
    verifyNothingLeft(displays);
}

// Wayland runs at a time share nothing: the compositor killed under one
// run's program fails that run, naming the compositor, while the run on the
// other compositor is taken whole; nothing of either is left.
void ProbeRunTest::keepsTheOtherWaylandRunWhenOneCompositorEnds()
{
    const testsupport::Mark mark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    mark.addTo(&environment);
    const QString json = outputDirectory.filePath(QStringLiteral("one-compositor-ended.json"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(testsupport::probePath(),
                {"--build", QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()),
                 "--dispatchers", "default", "--platforms", "wayland", "--jobs", "2", "--behaviours", "none",
                 "--behaviours", "none", "--samples", "4", "--load-window", "300", "--json", json, "--chart",
                 outputDirectory.filePath(QStringLiteral("one-compositor-ended.png"))});
    QVERIFY(probe.waitForStarted());
    // The test bed's compositor is the one the same run's probe started,
    // found once both programs run, each on its own.
    pid_t compositor = 0;
    const bool running = QTest::qWaitFor(
        [&] {
            if (mark.processesNamed(QStringLiteral("loadbed-twin")).size() != 1)
                return false;
            const QList<pid_t> runProbes = mark.processesNamed(QStringLiteral("loadbed-probe"));
            for (const pid_t runProbe : runProbes) {
                if (runProbe == pid_t(probe.processId()))
                    continue;  // it started everything
                const QList<pid_t> started = drive::procfs::descendantsOf(runProbe);
                const QList<pid_t> beds = mark.processesNamed(QStringLiteral("loadbed"));
                const QList<pid_t> compositors = mark.processesNamed(QStringLiteral("sway"));
                const auto startedHere = [&](pid_t pid) { return started.contains(pid); };
                const auto bed = std::find_if(beds.cbegin(), beds.cend(), startedHere);
                const auto sway = std::find_if(compositors.cbegin(), compositors.cend(), startedHere);
                if (bed != beds.cend() && sway != compositors.cend()) {
                    compositor = *sway;
                    return true;
                }
            }
            return false;
        },
        int(testsupport::waitLimit.count()));
    if (running)
        ::kill(compositor, SIGKILL);
    else
        probe.kill();
    QVERIFY(probe.waitForFinished(int(testsupport::waitLimit.count())));
    const QString printed = QString::fromLocal8Bit(probe.readAllStandardOutput() + probe.readAllStandardError());
    QVERIFY2(running, qPrintable("the two programs never ran at once: " + printed));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 1, qPrintable(printed));

    QFile file(json);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(printed));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray runs = report.value("runs").toArray();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).toObject().value("program").toString(), QStringLiteral("loadbed"));
    QCOMPARE(runs.at(0).toObject().value("error").toString(), QStringLiteral("the compositor ended (signal 9)"));
    const QJsonObject twin = runs.at(1).toObject();
    QVERIFY2(twin.value("succeeded").toBool(), qPrintable(twin.value("error").toString()));
    QCOMPARE(twin.value("stepsReached").toVariant().toStringList(), allSteps());
    QStringList left;
    QVERIFY2(QTest::qWaitFor([&] { return (left = mark.processesCarryingIt()).isEmpty(); },
                             int(testsupport::waitLimit.count())),
             qPrintable(left.join(QLatin1String(", "))));
    verifyNothingLeft(report.value("display").toString());
}

// The load variant once per load and both pairs of keys, each a
// configuration of its own that a probe of --jobs hands to another whole.
void ProbeRunTest::takesTheLoadAndTheKeysAsAxes()
{
    const Outcome outcome = runProbe(
        {"--build", QStringLiteral("bed=%1,%2,,%3").arg(testsupport::programPath(), testsupport::twinPath(),
                                                        testsupport::loadVariantPath()),
         "--block", "sleep:10", "--keys", "arrows,pages", "--dispatchers", "default", "--behaviours", "none",
         "--jobs", "3", "--behaviours", "none", "--samples", "4", "--load-window", "300"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    verifyAnalysedAsMeasured();
    QStringList runs;
    const QJsonArray array = outcome.json.value("runs").toArray();
    for (const auto &value : array) {
        const QJsonObject run = value.toObject();
        runs << QStringList{run.value("program").toString(), run.value("load").toString(), run.value("keys").toString()}
                    .join(' ');
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps());
        QCOMPARE(run.value("keyToPaint").toObject().value("samples").toArray().size(), 4);
        if (run.value("program") != "twin")
            QVERIFY(!run.value("keyToPaint").toObject().value("floorMs").isNull());
        // The variant ran the load it was handed, and counted its passes.
        if (run.value("program") == "load")
            QVERIFY(run.value("idle").toObject().value("timerSlotsPerSecond").toDouble() > 0);
    }
    QCOMPARE(runs, (QStringList{"loadbed sleep:10 arrows", "twin none arrows", "load sleep:10 arrows",
                                "loadbed sleep:10 pages", "twin none pages", "load sleep:10 pages"}));
    // The runs took both pairs: the report names none for all of them.
    QVERIFY(!outcome.json.contains("keys"));
    QVERIFY2(outcome.standardOutput.contains("bed default load sleep:10 pages"), qPrintable(outcome.standardOutput));
    QVERIFY(outcome.standardOutput.contains("bed default twin pages"));
    verifyNothingLeft(outcome.json.value("display").toString());
}

// Each input the list takes beyond the arrows and pages, timed as the key
// samples of a configuration of its own, in the test bed and its twin.
void ProbeRunTest::timesEveryInputOfTheList()
{
    const QStringList inputs{"home-end", "digits", "scroll-arrows", "handle-drag"};
    const Outcome outcome = runProbe(
        {"--build", QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()), "--keys",
         inputs.join(','), "--dispatchers", "default", "--behaviours", "none", "--jobs", "4", "--samples", "4",
         "--load-window", "300"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    QStringList runs;
    const QJsonArray array = outcome.json.value("runs").toArray();
    for (const auto &value : array) {
        const QJsonObject run = value.toObject();
        runs << run.value("program").toString() + ' ' + run.value("keys").toString();
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps());
        const QJsonArray samples = run.value("keyToPaint").toObject().value("samples").toArray();
        QCOMPARE(samples.size(), 4);
        for (const auto &sample : samples)
            QVERIFY(sample.toObject().value("latencyMs").toDouble() > 0);
    }
    QStringList expected;
    for (const QString &input : inputs)
        expected << "loadbed " + input << "twin " + input;
    QCOMPARE(runs, expected);
    QVERIFY(!outcome.json.contains("keys"));
    QVERIFY2(outcome.standardOutput.contains("bed default loadbed scroll-arrows"), qPrintable(outcome.standardOutput));
    verifyNothingLeft(outcome.json.value("display").toString());
}

// Through the same path as bench.sh --all-qt: a build in a root that
// tools/roots/roots.sh made, started in the root's sandbox. scripts/test.sh names one
// once it has made the trixie root.
namespace {

// The build in a root that LOADBED_TEST_ROOT_BUILD names, the root that
// holds it, and from the root's own files its Qt of this test's major
// version and the folder of that Qt's platform plugins. All empty without
// such a build, the rest empty where the root lacks it.
struct BuildInARoot
{
    QString build;
    QString root;
    QString qtVersion;
    QString platformPlugins;
};

BuildInARoot buildInARoot()
{
    BuildInARoot found;
    found.build = qEnvironmentVariable("LOADBED_TEST_ROOT_BUILD");
    if (found.build.isEmpty())
        return found;
    QString root = QFileInfo(found.build).canonicalFilePath();
    while (!root.isEmpty() && !QFileInfo::exists(root + "/.loadbed-root"))
        root = root.section('/', 0, -2);
    found.root = root;
    if (root.isEmpty())
        return found;
    const QStringList libraryDirectories = QDir(root + "/usr/lib").entryList({"*-linux-gnu*"}, QDir::Dirs);
    for (const QString &directory : libraryDirectories) {
        const QString libraries = root + "/usr/lib/" + directory;
        const QStringList cores =
            QDir(libraries).entryList({QStringLiteral("libQt%1Core.so.%1.*.*").arg(QT_VERSION_MAJOR)});
        if (cores.isEmpty())
            continue;
        found.qtVersion = cores.constFirst().section(".so.", 1);
        const QString plugins = libraries + QStringLiteral("/qt%1/plugins/platforms").arg(QT_VERSION_MAJOR);
        if (QFileInfo(plugins).isDir())
            found.platformPlugins = plugins;
    }
    return found;
}

// Where LOADBED_TEST_ROOT_BUILD names no build, the test is skipped: false,
// and the test returns at once.
bool hasABuildInARoot(const BuildInARoot &rooted)
{
    if (!rooted.build.isEmpty())
        return true;
    // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
    QTest::qSkip("LOADBED_TEST_ROOT_BUILD names no build in a root (scripts/test.sh sets it after tools/roots/roots.sh)",
                 __FILE__, __LINE__);
    return false;
}

} // namespace

// A build in a root on the host's desktops, X11 and Wayland: each run must
// have the root's Qt (the probe also checks that its Qt and platform plugin
// were mapped from the root) and every step.
// Two block lengths of the load variant on both platforms: one load
// configuration per length and platform, each measured, and the scan's
// line per platform in the table, the JSON and a chart of its own.
void ProbeRunTest::scansTheBlockOnX11AndWayland()
{
    const QString scanChart = outputDirectory.filePath(QStringLiteral("probe-scan.png"));
    QFile::remove(scanChart);
    const Outcome outcome = runProbe(
        {"--build",
         QStringLiteral("bed=%1,%2,,%3").arg(testsupport::programPath(), testsupport::twinPath(), testsupport::loadVariantPath()),
         "--block", "sleep:2,20", "--dispatchers", "no-glib", "--platforms", "xcb,wayland", "--samples", "8",
         "--repeats", "1", "--behaviours", "none", "--load-window", "300", "--quiet"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));

    QMap<QString, QList<double>> blocksPerPlatform;
    const QJsonArray runs = outcome.json.value("runs").toArray();
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        QVERIFY2(run.value("succeeded").toBool(), qPrintable(run.value("error").toString()));
        if (run.value("program").toString() != QLatin1String("load"))
            continue;
        const QString load = run.value("load").toString();
        QVERIFY2(load.startsWith(QLatin1String("sleep:")), qPrintable(load));
        blocksPerPlatform[run.value("platform").toString()] << load.mid(6).toDouble();
        for (const char *measure : {"keyToPaint", "wheelToPaint"})
            QCOMPARE(run.value(measure).toObject().value("samples").toArray().size(), 8);
    }
    for (const char *platform : {"xcb", "wayland"}) {
        QList<double> blocks = blocksPerPlatform.value(QLatin1String(platform));
        std::sort(blocks.begin(), blocks.end());
        QCOMPARE(blocks, (QList<double>{2, 20}));
    }

    const QJsonArray scan = outcome.json.value("scan").toArray();
    QStringList lines;
    for (const auto &value : scan) {
        const QJsonObject line = value.toObject();
        lines << line.value("line").toString();
        for (const char *measure : {"keyToPaint", "wheelToPaint"}) {
            const QJsonObject fitted = line.value(measure).toObject();
            QCOMPARE(fitted.value("points").toArray().size(), 2);
            QCOMPARE(fitted.value("p50").toObject().value("points").toInt(), 2);
            // A longer block is waited out longer: whatever the machine,
            // the paint after a 20 ms block comes later than after 2 ms.
            QVERIFY2(fitted.value("p50").toObject().value("slope").toDouble() > 0,
                     qPrintable(QJsonDocument(fitted).toJson()));
            QVERIFY(fitted.value("predictedP50").toObject().value("slope").toDouble() > 0);
        }
    }
    QCOMPARE(lines, (QStringList{"bed no-glib load sleep", "bed no-glib wayland load sleep"}));
    QVERIFY2(outcome.standardOutput.contains(QStringLiteral("\nLoad scan: ")), qPrintable(outcome.standardOutput));
    QVERIFY(outcome.standardOutput.contains(QStringLiteral("\nbed no-glib wayland load sleep  wheel")));

    QFile chart(scanChart);
    QVERIFY2(chart.open(QIODevice::ReadOnly), qPrintable(outcome.standardError));
    QCOMPARE(chart.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
    QVERIFY(outcome.standardError.contains(scanChart));
}

void ProbeRunTest::measuresABuildInARoot()
{
    const BuildInARoot rooted = buildInARoot();
    if (!hasABuildInARoot(rooted))
        return;
    QVERIFY2(!rooted.root.isEmpty(), qPrintable(rooted.build + " is in no root"));
    QVERIFY2(!rooted.qtVersion.isEmpty(), qPrintable(rooted.root + " has no Qt " QT_VERSION_STR));

    const Outcome outcome = runProbe({"--build", "rooted=" + rooted.build, "--dispatchers", "default", "--platforms",
                                      "xcb,wayland", "--behaviours", "none", "--samples", "4", "--load-window", "300"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QCOMPARE(runs.size(), 4);
    QStringList platforms;
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps());
        QCOMPARE(run.value("root").toString(), rooted.root);
        QVERIFY(run.value("executable").toString().startsWith(rooted.root + '/'));
        QCOMPARE(run.value("qtVersion").toString(), rooted.qtVersion);
        QCOMPARE(run.value("keyToPaint").toObject().value("samples").toArray().size(), 4);
        QCOMPARE(run.value("wheelToPaint").toObject().value("samples").toArray().size(), 4);
        platforms << run.value("platform").toString();
    }
    QCOMPARE(platforms, QStringList({"xcb", "xcb", "wayland", "wayland"}));
    for (const QString &label : {QStringLiteral("rooted default loadbed"), QStringLiteral("rooted default wayland loadbed")}) {
        QVERIFY2(outcome.standardOutput.contains(QRegularExpression(
                     '^' + label + " +" + QRegularExpression::escape(rooted.qtVersion) + ' ', QRegularExpression::MultilineOption)),
                 qPrintable(outcome.standardOutput));
    }
    // The mounts were the runs' own.
    QFile mounts("/proc/self/mountinfo");
    QVERIFY(mounts.open(QIODevice::ReadOnly));
    QVERIFY2(!mounts.readAll().contains(rooted.root.toLocal8Bit()), "a mount in the root outlived the run");
    verifyNothingLeft(outcome.json.value("display").toString());
}

// What the probe hands a root's program besides the desktop: the traced
// program's trace file, the accessibility bus, the load variant's counters.
// Each must reach the program in its sandbox, where it runs as another
// user, and come back: a run that lacked one would measure something else.
void ProbeRunTest::measuresTheVariantsOfABuildInARoot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("traced") << QStringList{"--trace"} << "traced" << (allSteps() << "read-trace");
    // The probe's run waits for the registry to have embedded the
    // program, which only a bridge on the bus does.
    QTest::newRow("accessibility") << QStringList{"--accessibility", "on"} << "loadbed" << allSteps();
    QTest::newRow("load") << QStringList{"--block", "sleep:5"} << "load" << allSteps();
}

void ProbeRunTest::measuresTheVariantsOfABuildInARoot()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, program);
    QFETCH(QStringList, steps);
    const BuildInARoot rooted = buildInARoot();
    if (!hasABuildInARoot(rooted))
        return;
    QVERIFY2(!rooted.root.isEmpty(), qPrintable(rooted.build + " is in no root"));

    const Outcome outcome = runProbe(QStringList{"--build", "rooted=" + rooted.build, "--dispatchers", "no-glib",
                                                 "--behaviours", "none", "--samples", "3", "--load-window", "200"}
                                     + arguments);
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    const QJsonArray runs = outcome.json.value("runs").toArray();
    const bool accessibility = arguments.contains("--accessibility");
    bool found = false;
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        QCOMPARE(run.value("root").toString(), rooted.root);
        QCOMPARE(run.value("accessibility").toBool(), accessibility);
        if (run.value("program").toString() != program)
            continue;
        found = true;
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), steps);
        if (program == "traced") {
            QVERIFY2(run.value("traceError").toString().isEmpty(), qPrintable(run.value("traceError").toString()));
            const QJsonArray samples = run.value("keyToPaint").toObject().value("samples").toArray();
            QCOMPARE(samples.size(), 3);
            for (const auto &sample : samples) {
                const QJsonObject phases = sample.toObject().value("phases").toObject();
                QVERIFY2(phases.value("split").toBool(), qPrintable(phases.value("problem").toString()));
            }
        }
        // The variant counted its passes and load slots in the file it was
        // handed, which the probe read.
        if (program == "load") {
            QCOMPARE(run.value("load").toString(), QStringLiteral("sleep:5"));
            QVERIFY(run.value("idle").toObject().value("timerSlotsPerSecond").toDouble() > 0);
        }
    }
    QVERIFY2(found, qPrintable("no run of " + program + ": " + outcome.standardOutput));
    verifyNothingLeft(outcome.json.value("display").toString());
}

// Qt 5's bridge finds the accessibility bus only on a session bus, which a
// root's sandbox lacks: each run of the root's Qt 5 build (beside the one
// LOADBED_TEST_ROOT_BUILD names) fails at the start saying so, rather than
// measure the program without its bridge.
void ProbeRunTest::failsAccessibilityOfAQt5BuildInARoot()
{
    const BuildInARoot rooted = buildInARoot();
    const QString qt5Build = rooted.build.isEmpty() ? QString() : QFileInfo(rooted.build).path() + "/qt5";
    if (qt5Build.isEmpty() || !QFileInfo::exists(qt5Build + "/src/loadbed")) {
        QTest::qSkip("no Qt 5 build beside the build in a root that LOADBED_TEST_ROOT_BUILD names", __FILE__, __LINE__);
        return;
    }
    const Outcome outcome = runProbe({"--build", "rooted5=" + qt5Build, "--accessibility", "on", "--dispatchers",
                                      "no-glib", "--behaviours", "none", "--samples", "3", "--load-window", "200"});
    QVERIFY2(outcome.exitCode == 1, qPrintable(outcome.standardError + outcome.standardOutput));
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QVERIFY(!runs.isEmpty());
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        QCOMPARE(run.value("failedStep").toString(), QStringLiteral("start-to-map"));
        QVERIFY2(run.value("error").toString().contains("finds the accessibility bus only on a session bus"),
                 qPrintable(run.value("error").toString()));
    }
    verifyNothingLeft(outcome.json.value("display").toString());
}

// A root whose Qt has no Wayland plugin, as one made before its packages
// had it: in a mount namespace of the test's own, the root's platform
// plugins are those of a folder that holds only the xcb one. The X11 runs
// are measured, and each Wayland run fails at the start naming the plugin
// and the root.
void ProbeRunTest::namesAMissingPlatformPluginInARoot()
{
    const BuildInARoot rooted = buildInARoot();
    if (!hasABuildInARoot(rooted))
        return;
    QVERIFY2(!rooted.platformPlugins.isEmpty(), qPrintable(rooted.root + " has no Qt platform plugins"));
    const QString onlyXcb = outputDirectory.filePath(QStringLiteral("only-xcb"));
    QVERIFY(QDir().mkpath(onlyXcb));
    QFile::remove(onlyXcb + "/libqxcb.so");
    QVERIFY(QFile::copy(rooted.platformPlugins + "/libqxcb.so", onlyXcb + "/libqxcb.so"));

    const QString json = outputDirectory.filePath(QStringLiteral("no-plugin.json"));
    const testsupport::ToolRun run = testsupport::runTool(
        QStringLiteral("unshare"),
        {"-m", "sh", "-c", R"(mount --bind "$1" "$2" || exit 100; shift 2; exec "$@")", "sh", onlyXcb,
         rooted.platformPlugins, testsupport::probePath(), "--build", "rooted=" + rooted.build, "--dispatchers",
         "default", "--platforms", "xcb,wayland", "--behaviours", "none", "--samples", "3", "--load-window", "200", "--quiet", "--json",
         json, "--chart", outputDirectory.filePath(QStringLiteral("no-plugin.png"))});
    QVERIFY2(run.exitCode != 100, qPrintable(run.standardError));
    QVERIFY2(run.exitCode == 1, qPrintable(run.standardError + run.standardOutput));
    QFile file(json);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(run.standardError));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray runs = report.value("runs").toArray();
    QCOMPARE(runs.size(), 4);
    const QString missing = QStringLiteral("Qt found no platform plugin \"wayland\" in the root %1").arg(rooted.root);
    for (const auto &value : runs) {
        const QJsonObject each = value.toObject();
        if (each.value("platform").toString() == QLatin1String("xcb")) {
            QCOMPARE(each.value("stepsReached").toVariant().toStringList(), allSteps());
            continue;
        }
        QCOMPARE(each.value("failedStep").toString(), QStringLiteral("start-to-map"));
        QVERIFY2(each.value("error").toString().contains(missing), qPrintable(each.value("error").toString()));
        QVERIFY2(run.standardOutput.contains(missing) || run.standardError.contains(missing),
                 qPrintable(run.standardError + run.standardOutput));
    }
    verifyNothingLeft(report.value("display").toString());
}

// A build in a root on a Qt of one's own, as bench.sh --patched runs a
// root's test bed on tools/qt's build of the root's suite: here the root's
// own Qt copied into a prefix, which the probe shows the root's sandbox.
// Every run must take every step on X11 and Wayland with the libraries and
// platform plugin of the prefix (the probe checks the maps) and say so.
void ProbeRunTest::runsABuildInARootOnAQtOfItsOwn()
{
    const BuildInARoot rooted = buildInARoot();
    if (!hasABuildInARoot(rooted))
        return;
    QVERIFY2(!rooted.platformPlugins.isEmpty(), qPrintable(rooted.root + " has no Qt platform plugins"));
    const QString prefix = outputDirectory.filePath(QStringLiteral("root-qt"));
    QDir(prefix).removeRecursively();
    QVERIFY(QDir().mkpath(prefix + "/lib"));
    const QString libraries = QFileInfo(rooted.platformPlugins).path() + "/../..";
    const testsupport::ToolRun copied = testsupport::runTool(
        QStringLiteral("sh"), {"-c", R"(cp -a "$1"/libQt6*.so.6* "$2/lib/" && cp -a "$3" "$2/plugins")", "sh", libraries,
                               prefix, QFileInfo(rooted.platformPlugins).path()});
    QVERIFY2(copied.exitCode == 0, qPrintable(copied.standardError));

    const Outcome outcome = runProbe({"--build", "rooted=" + rooted.build, "--qt", "rooted=" + prefix, "--dispatchers",
                                      "default", "--platforms", "xcb,wayland", "--samples", "3", "--behaviours", "none",
                                      "--load-window", "200"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QCOMPARE(runs.size(), 4);
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps());
        QCOMPARE(run.value("root").toString(), rooted.root);
        QCOMPARE(run.value("qtVersion").toString(), rooted.qtVersion);
        QCOMPARE(run.value("qt").toObject().value("path").toString(), QFileInfo(prefix).canonicalFilePath());
    }
    QVERIFY2(outcome.standardOutput.contains(
                 QStringLiteral("Build rooted runs on the Qt of %1: Qt %2").arg(QFileInfo(prefix).canonicalFilePath(), rooted.qtVersion)),
             qPrintable(outcome.standardOutput));
    verifyNothingLeft(outcome.json.value("display").toString());
}

// Before anything runs, naming both: a Qt of another version than the
// root's, and a distribution's Qt directory, whose libraries are above it
// where the root's sandbox does not see them.
void ProbeRunTest::refusesAQtThatDoesNotFitABuildInARoot_data()
{
    // The host's Qt: its own directory, or its libraries and xcb plugin
    // copied into a prefix.
    QTest::addColumn<bool>("copied");
    // %1: the Qt, %2: the root, %3: the root's Qt version
    QTest::addColumn<QString>("message");
    QTest::newRow("a distribution's Qt directory")
        << false
        << "--qt rooted=%1: the build rooted runs in the root %2, which is shown %1 alone; give a Qt prefix or build "
           "tree, with lib/ and plugins/ in it";
    QTest::newRow("another version") << true << "--qt rooted=%1: that is Qt " QT_VERSION_STR ", and %2/";
}

void ProbeRunTest::refusesAQtThatDoesNotFitABuildInARoot()
{
    QFETCH(bool, copied);
    QFETCH(QString, message);
    const BuildInARoot rooted = buildInARoot();
    if (!hasABuildInARoot(rooted))
        return;
    if (copied && rooted.qtVersion == QLatin1String(qVersion())) {
        QTest::qSkip("the root has the host's Qt version", __FILE__, __LINE__);
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString libraries = QLibraryInfo::path(QLibraryInfo::LibrariesPath);
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
#else
    const QString libraries = QLibraryInfo::location(QLibraryInfo::LibrariesPath);
    const QString plugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
#endif
    QString qt = QFileInfo(QStringLiteral("%1/qt%2").arg(libraries).arg(QT_VERSION_MAJOR)).canonicalFilePath();
    if (copied) {
        qt = outputDirectory.filePath(QStringLiteral("host-qt"));
        QDir(qt).removeRecursively();
        QVERIFY(QDir().mkpath(qt + "/lib") && QDir().mkpath(qt + "/plugins/platforms"));
        const testsupport::ToolRun made = testsupport::runTool(
            QStringLiteral("sh"),
            {"-c", R"(cp -a "$1/libQt$4Core.so."*.*.* "$3/lib/" && cp "$2/platforms/libqxcb.so" "$3/plugins/platforms/")",
             "sh", libraries, plugins, qt, QString::number(QT_VERSION_MAJOR)});
        QVERIFY2(made.exitCode == 0, qPrintable(made.standardError));
        qt = QFileInfo(qt).canonicalFilePath();
    }
    const Outcome outcome = runProbe({"--build", "rooted=" + rooted.build, "--qt", "rooted=" + qt, "--samples", "3"});
    QCOMPARE(outcome.exitCode, 3);
    const QString expected = QString(message).replace("%1", qt).replace("%2", rooted.root);
    QVERIFY2(outcome.standardError.contains(expected), qPrintable(outcome.standardError));
    if (copied)
        QVERIFY2(outcome.standardError.contains(" was built with Qt " + rooted.qtVersion), qPrintable(outcome.standardError));
    QVERIFY(outcome.json.isEmpty());
}

// The compositor killed under a root's program: the run fails naming the
// compositor, not the program, the next run is not taken on the desktop
// that lost it (one for both runs, --jobs 1), and nothing of either is
// left, in the root or outside.
void ProbeRunTest::namesTheCompositorsEndUnderABuildInARoot()
{
    const BuildInARoot rooted = buildInARoot();
    if (!hasABuildInARoot(rooted))
        return;
    const testsupport::Mark mark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    mark.addTo(&environment);
    const QString json = outputDirectory.filePath(QStringLiteral("compositor-ended.json"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(testsupport::probePath(),
                {"--build", "rooted=" + rooted.build, "--dispatchers", "default", "--platforms", "wayland", "--jobs",
                 "1", "--json", json, "--chart", outputDirectory.filePath(QStringLiteral("compositor-ended.png"))});
    QVERIFY(probe.waitForStarted());
    QList<pid_t> compositors;
    const bool running = QTest::qWaitFor(
        [&] {
            compositors = mark.processesNamed(QStringLiteral("sway"));
            return compositors.size() == 1 && mark.processesNamed(QStringLiteral("loadbed")).size() == 1;
        },
        int(testsupport::waitLimit.count()));
    if (running)
        ::kill(compositors.constFirst(), SIGKILL);
    else
        probe.kill();
    QVERIFY(probe.waitForFinished(int(testsupport::waitLimit.count())));
    const QString printed = QString::fromLocal8Bit(probe.readAllStandardOutput() + probe.readAllStandardError());
    QVERIFY2(running, qPrintable("the root's program never ran on the compositor: " + printed));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 1, qPrintable(printed));

    const QString message = QStringLiteral("the compositor ended (signal 9)");
    QFile file(json);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(printed));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray runs = report.value("runs").toArray();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).toObject().value("error").toString(), message);
    QCOMPARE(runs.at(1).toObject().value("error").toString(),
             QStringLiteral("not run: %1 during an earlier run").arg(message));
    QStringList left;
    QVERIFY2(QTest::qWaitFor([&] { return (left = mark.processesCarryingIt()).isEmpty(); },
                             int(testsupport::waitLimit.count())),
             qPrintable(left.join(QLatin1String(", "))));
    QFile mounts("/proc/self/mountinfo");
    QVERIFY(mounts.open(QIODevice::ReadOnly));
    QVERIFY2(!mounts.readAll().contains(rooted.root.toLocal8Bit()), "a mount in the root outlived the run");
    verifyNothingLeft(report.value("display").toString());
}

// Without a session bus in its environment, a program on an X display
// starts one of its own through dbus-launch (Debian's dbus-x11), which
// outlives it. On an attached display the probe gives the programs a bus of
// its own, so that none is left and the status agrees with the report.
void ProbeRunTest::measuresOnADisplayWithoutASessionBus()
{
    drive::x11::XvfbServer server;
    QString error;
    QVERIFY2(server.start(QProcessEnvironment::systemEnvironment(), &error), qPrintable(error));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const testsupport::Mark mark;
    mark.addTo(&environment);
    const QString json = outputDirectory.filePath(QStringLiteral("attached.json"));
    const testsupport::ToolRun run = testsupport::runTool(
        testsupport::probePath(),
        {"--display", server.displayName(), "--build", "attached=" + testsupport::programPath(), "--dispatchers",
         "default", "--behaviours", "none", "--samples", "3", "--load-window", "200", "--quiet", "--json", json, "--chart",
         outputDirectory.filePath(QStringLiteral("attached.png"))},
        environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    QVERIFY2(!run.standardError.contains(QStringLiteral("left running")), qPrintable(run.standardError));
    QFile file(json);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray runs = QJsonDocument::fromJson(file.readAll()).object().value("runs").toArray();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).toObject().value("succeeded").toBool(false), true);
    QCOMPARE(mark.processesCarryingIt(), QStringList());
    QVERIFY(server.isRunning());
}

void ProbeRunTest::comparesTwoReports()
{
    const QString before = writeReport("before.json", QJsonDocument(reportOf("bookworm-qt6", "default", latenciesFrom(5, 60))).toJson());
    const QString after = writeReport("after.json", QJsonDocument(reportOf("trixie-qt6", "default", latenciesFrom(15, 60))).toJson());
    const testsupport::ToolRun run = testsupport::runTool(testsupport::probePath(), {"--compare", before, after});
    // A change marked: the status a CI job gates on.
    QVERIFY2(run.exitCode == 1, qPrintable(run.standardError));
    const QStringList lines = run.standardOutput.split('\n');
    // Every sample 10 ms later: p50 and p98 changed, and that shows.
    for (const char *figure : {"key p50", "key p98", "wheel p50", "wheel p98"}) {
        const QStringList row = lines.filter(QRegularExpression(QStringLiteral("  %1  ").arg(figure)));
        QCOMPARE(row.size(), 1);
        QVERIFY2(row.constFirst().contains("+10.0") && row.constFirst().endsWith('*'), qPrintable(row.constFirst()));
    }
    QVERIFY(run.standardOutput.contains("bookworm-qt6 (Qt 6.4.2)"));
}

namespace {

// The rows of a compare's table: configuration, figure, judged (an
// interval), marked.
struct ComparedRow
{
    QString configuration;
    QString figure;
    bool judged = false;
    bool marked = false;
    QString line;
};

QList<ComparedRow> comparedRows(const QString &output)
{
    static const QRegularExpression figure(QStringLiteral("  ((key|wheel) (p50|p98|late share|late p50))  "));
    QList<ComparedRow> rows;
    QString configuration;
    for (const QString &line : output.split('\n')) {
        const QRegularExpressionMatch match = figure.match(line);
        if (!match.hasMatch())
            continue;
        if (!line.startsWith(' '))
            configuration = line.left(match.capturedStart()).trimmed();
        rows.append({configuration, match.captured(1), line.contains(" .. "), line.endsWith('*'), line});
    }
    return rows;
}

} // namespace

// Two real reports of the same programs, five repeats a configuration
// each: the compare marks at most about 10 % of the figures it judges,
// rounded up (2 of the 14 or so here: the twin, without a load, has no late
// figures). At the nominal 5 % a figure, more than that would come about by
// chance in some 3 % of pairs; the compare is wider than nominal (the wider
// of two intervals, Student's t rounded down), and A/A pairs of three
// repeats here marked 1.3 % of their figures (4 of 313), for which this
// fails in about one pair in 1400. With the test bed's runs in the second
// report given the twin's samples, a planted change of several ms, every
// test bed row shows it: the smallest, about half a block under Qt's own
// dispatcher, needs five repeats a side where a busy machine spreads the
// repeats' medians by a few ms (with three, -4.6 ms came out as -8.8 to
// -0.8 and went unmarked beside the other figures).
void ProbeRunTest::comparesTwoRealReportsOfTheSamePrograms()
{
    const QString build = QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath());
    // Without the behaviour checks, which add nothing to the figures compared.
    QStringList reports;
    for (const QString &name : {QStringLiteral("aa-1"), QStringLiteral("aa-2")}) {
        const QString json = outputDirectory.filePath(name + QStringLiteral(".json"));
        const testsupport::ToolRun run = testsupport::runTool(
            testsupport::probePath(),
            {"--build", build, "--repeats", "5", "--samples", "20", "--load-window", "200", "--jobs", "4",
             "--behaviours", "none", "--quiet", "--json", json, "--chart", outputDirectory.filePath(name + QStringLiteral(".png"))});
        QVERIFY2(run.exitCode == 0, qPrintable(run.standardError + run.standardOutput));
        reports << json;
    }

    // Interleaved: every configuration once, then every one again.
    QFile first(reports.constFirst());
    QVERIFY(first.open(QIODevice::ReadOnly));
    QStringList order;
    const QJsonArray firstRuns = QJsonDocument::fromJson(first.readAll()).object().value("runs").toArray();
    for (const auto &value : firstRuns) {
        const QJsonObject run = value.toObject();
        order << QStringLiteral("%1 %2 %3").arg(run.value("dispatcher").toString(), run.value("program").toString())
                     .arg(run.value("repeat").toInt());
    }
    QStringList interleaved;
    for (int repeat = 1; repeat <= 5; ++repeat) {
        for (const char *configuration : {"default loadbed", "default twin", "no-glib loadbed", "no-glib twin"})
            interleaved << QStringLiteral("%1 %2").arg(QLatin1String(configuration)).arg(repeat);
    }
    QCOMPARE(order, interleaved);

    const testsupport::ToolRun same = testsupport::runTool(testsupport::probePath(), {"--compare", reports.at(0), reports.at(1)});
    QVERIFY2(same.exitCode == 0 || same.exitCode == 1, qPrintable(same.standardError));
    const QList<ComparedRow> rows = comparedRows(same.standardOutput);
    QCOMPARE(rows.size(), 4 * 2 * 4);  // configurations, measures, figures
    const int judged = int(std::count_if(rows.cbegin(), rows.cend(), [](const ComparedRow &row) { return row.judged; }));
    const int marked = int(std::count_if(rows.cbegin(), rows.cend(), [](const ComparedRow &row) { return row.marked; }));
    // p50 of every row and the late share of the test bed's at least; no
    // p98 of 20 samples, and no late figure of the twin, which has no load
    // to be late by.
    QVERIFY2(judged >= 12, qPrintable(same.standardOutput));
    QVERIFY(std::none_of(rows.cbegin(), rows.cend(),
                         [](const ComparedRow &row) { return row.figure.endsWith(" p98") && row.judged; }));
    QVERIFY(std::none_of(rows.cbegin(), rows.cend(), [](const ComparedRow &row) {
        return row.configuration.endsWith(QLatin1String(" twin")) && row.figure.contains(QLatin1String(" late "))
            && row.judged;
    }));
    QVERIFY2(marked <= qMax(1, qCeil(0.1 * judged)), qPrintable(same.standardOutput));
    // Its status says whether it marked any.
    QCOMPARE(same.exitCode, marked > 0 ? 1 : 0);
    qInfo("A/A: %d of %d figures judged marked", marked, judged);

    // The second report with the twin's samples in its test bed's runs:
    // the test bed's rows, whose load gives them a late share and median
    // too, must show it.
    QFile second(reports.at(1));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QJsonObject planted = QJsonDocument::fromJson(second.readAll()).object();
    QJsonArray runs = planted.value("runs").toArray();
    for (int i = 0; i < runs.size(); ++i) {
        QJsonObject loaded = runs.at(i).toObject();
        if (loaded.value("program").toString() != QLatin1String("loadbed"))
            continue;
        const QJsonObject twin = runs.at(i + 1).toObject();  // the twin just after it
        QCOMPARE(twin.value("program").toString(), QStringLiteral("twin"));
        for (const char *measure : {"keyToPaint", "wheelToPaint"})
            loaded.insert(QLatin1String(measure), twin.value(QLatin1String(measure)));
        runs.replace(i, loaded);
    }
    planted.insert("runs", runs);
    const QString plantedPath = writeReport("planted.json", QJsonDocument(planted).toJson());
    const testsupport::ToolRun changed = testsupport::runTool(testsupport::probePath(), {"--compare", reports.at(0), plantedPath});
    QVERIFY2(changed.exitCode == 1, qPrintable(changed.standardError));
    QHash<QString, int> markedPerRow;
    // A whole compare is longer than a failure message may be: each
    // measure's own rows say why it was not marked.
    QHash<QString, QString> linesPerRow;
    for (const ComparedRow &row : comparedRows(changed.standardOutput)) {
        const QString measured = row.configuration + ' ' + row.figure.section(' ', 0, 0);
        linesPerRow[measured] += row.line + '\n';
        if (row.configuration.endsWith(" loadbed") && row.marked)
            ++markedPerRow[measured];
    }
    int plantedMarks = 0;
    for (const char *measured : {"default loadbed key", "default loadbed wheel", "no-glib loadbed key",
                                 "no-glib loadbed wheel"}) {
        QVERIFY2(markedPerRow.value(QLatin1String(measured)) > 0,
                 qPrintable(QStringLiteral("%1 not marked:\n%2").arg(QLatin1String(measured), linesPerRow.value(QLatin1String(measured)))));
        plantedMarks += markedPerRow.value(QLatin1String(measured));
    }
    qInfo("planted change: %d figures of the test bed's rows marked", plantedMarks);
}

// The test bed with its 10 ms sleep made 12 ms by a preloaded shim, its
// report still saying sleep:10, against the stock test bed: the probe times
// it by the block it measured and the compare judges it by that block. What
// a sleep guarantees is asserted, no figure's size: a 12 ms sleep lasts at
// least 12 ms, so its block measures 12 ms or more (a little less only by
// the count of a short window), its cut a quarter block more and its late
// samples are over that. Whether every figure that moves is marked slower
// is measured by scripts/bench.sh --planted.
void ProbeRunTest::judgesALongerBlockByTheBlockItHas()
{
    const Outcome outcome = runProbe(
        {"--build", QStringLiteral("stock=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()), "--build",
         QStringLiteral("planted=%1,%2").arg(testsupport::longerSleepBedPath(), testsupport::twinPath()),
         "--dispatchers", "default", "--repeats", "2", "--samples", "20", "--load-window", "500", "--jobs", "4",
         "--behaviours", "none", "--quiet"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    verifyAnalysedAsMeasured();
    int plantedRuns = 0;
    double smallestKeyCutMs = qInf();
    const QJsonArray runs = outcome.json.value("runs").toArray();
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        if (run.value("build").toString() != QLatin1String("planted") || run.value("program").toString() != "loadbed")
            continue;
        ++plantedRuns;
        const double passes = run.value("dialog").toObject().value("passesPerSecond").toDouble();
        QVERIFY2(passes > 0 && passes < 1000.0 / 11.5, qPrintable(QString::number(passes)));
        // Its inputs' phases spread over its own period, not the 10.5 ms
        // of the block its load names.
        double longestWaitMs = 0;
        const QJsonArray samples = run.value("keyToPaint").toObject().value("samples").toArray();
        for (const auto &sample : samples)
            longestWaitMs = qMax(longestWaitMs, sample.toObject().value("waitMs").toDouble());
        QVERIFY2(longestWaitMs > 11.5, qPrintable(QString::number(longestWaitMs)));
        const double cutMs = run.value("keyToPaint").toObject().value("lateCutMs").toDouble();
        QVERIFY2(cutMs >= 11.5 * 1.25, qPrintable(QString::number(cutMs)));
        smallestKeyCutMs = qMin(smallestKeyCutMs, cutMs);
    }
    QCOMPARE(plantedRuns, 2);

    const QString json = outputDirectory.filePath(QStringLiteral("probe.json"));
    const testsupport::ToolRun compared =
        testsupport::runTool(testsupport::probePath(), {"--compare", json + ":stock", json + ":planted"});
    const QString &text = compared.standardOutput;
    // 1 where it marked a change, which two runs of 20 samples need not.
    static const QRegularExpression markedLine(QStringLiteral("\\*$"), QRegularExpression::MultilineOption);
    QVERIFY2(compared.exitCode == (text.contains(markedLine) ? 1 : 0), qPrintable(compared.standardError + text));
    static const QRegularExpression longerBlock(
        QStringLiteral("^LONGER BLOCK THAN ITS LOAD: B's runs of default loadbed blocked 1[1-9]\\.[0-9] ms a pass at "
                       "rest where their load says sleep:10;$"),
        QRegularExpression::MultilineOption);
    QVERIFY2(text.contains(longerBlock), qPrintable(text));
    // B's row of the loads: its load as said, its block and cuts as measured.
    static const QRegularExpression plantedLoads(
        QStringLiteral("^ +B +sleep:10 +([0-9.]+) +([0-9.]+) +([0-9.]+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch loads = plantedLoads.match(text.mid(text.indexOf("\nLoads, ")));
    QVERIFY2(loads.hasMatch(), qPrintable(text));
    const double keyCutMs = loads.captured(2).toDouble();
    QVERIFY2(keyCutMs >= 11.5 * 1.25 && loads.captured(3).toDouble() >= 11.5 * 1.25, qPrintable(text));
    // Its late ones are those over their own run's cut, so their median is
    // over the smallest of the runs' cuts (the table shows their mean, and
    // rounds to a tenth).
    static const QRegularExpression lateMedian(QStringLiteral("^ +key late p50 +2:2 +([0-9.]+) +([0-9.]+) "),
                                               QRegularExpression::MultilineOption);
    const QRegularExpressionMatch late = lateMedian.match(text);
    QVERIFY2(late.hasMatch(), qPrintable(text));
    QVERIFY2(late.captured(2).toDouble() >= smallestKeyCutMs - 0.05,
             qPrintable(QStringLiteral("late p50 %1 ms, runs' smallest cut %2 ms")
                            .arg(late.captured(2))
                            .arg(smallestKeyCutMs)));
    qInfo("planted: block %s ms, key late over %s ms, key late p50 %s ms against stock's %s ms",
          qPrintable(loads.captured(1)), qPrintable(loads.captured(2)), qPrintable(late.captured(2)),
          qPrintable(late.captured(1)));
}

void ProbeRunTest::refusesToCompareWhatIsNoPair_data()
{
    QTest::addColumn<QByteArray>("content");   // of the second report
    QTest::addColumn<QString>("suffix");       // after its file name
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QByteArray noGlib = QJsonDocument(reportOf("qt6", "no-glib", latenciesFrom(5, 10))).toJson();
    QTest::newRow("not JSON") << QByteArray("Steps and load\n") << QString() << 2 << "not a report of loadbed-probe";
    QTest::newRow("another tool's JSON") << QByteArray(R"({"tool": "xdotool"})") << QString() << 2
                                         << "not a report of loadbed-probe";
    QTest::newRow("another format version")
        << QJsonDocument(reportOf("qt6", "default", latenciesFrom(5, 10), 1)).toJson() << QString() << 2
        << "a report of format version 1";
    QTest::newRow("no configuration in common") << noGlib << QString() << 2 << "have no configuration in common";
    QTest::newRow("a build it does not have") << noGlib << ":qt5" << 2 << "has no build \"qt5\" (it has qt6)";
    QTest::newRow("no such file") << QByteArray() << "-missing" << 3 << "cannot read";
}

void ProbeRunTest::refusesToCompareWhatIsNoPair()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, suffix);
    QFETCH(QString, message);

    const QString first = writeReport("first.json", QJsonDocument(reportOf("qt6", "default", latenciesFrom(5, 10))).toJson());
    const QString second = writeReport("second.json", content);
    const testsupport::ToolRun run = testsupport::runTool(testsupport::probePath(), {"--compare", first, second + suffix});
    QTEST(run.exitCode, "exitCode");
    QVERIFY2(run.standardError.contains("loadbed-probe: ") && run.standardError.contains(message),
             qPrintable(run.standardError));
    QVERIFY(run.standardOutput.isEmpty());
}

QString ProbeRunTest::writeWrapper(const QString &name, const QString &script)
{
    QString path = outputDirectory.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QByteArray("#!/bin/sh\n") + script.toLocal8Bit() + '\n') < 0)
        return QString();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The phases of every sample follow each other and add up to what the probe
// measured from outside; whatever the machine's speed, under the default
// dispatcher a whole load-timer slot runs between the input and its handling
// in most samples, and under Qt's own in few.
void ProbeRunTest::tracesTheLoopUnderBothDispatchers()
{
    const int samples = 16;
    const Outcome outcome = runProbe({"--build",
                                      QStringLiteral("bed=%1,,%2").arg(testsupport::programPath(),
                                                                      testsupport::tracedPath()),
                                      "--trace", "--timeline", outputDirectory.filePath("timeline.png"),
                                      "--behaviours", "none", "--samples", QString::number(samples), "--load-window", "200"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));

    QStringList labels;
    QHash<QString, double> shareWithWholeSlot;
    const QJsonArray runs = outcome.json.value("runs").toArray();
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        const QString dispatcher = run.value("dispatcher").toString();
        labels << dispatcher + ' ' + run.value("program").toString();
        if (run.value("program").toString() != "traced")
            continue;
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps() << "read-trace");
        QVERIFY2(run.value("traceError").toString().isEmpty(), qPrintable(run.value("traceError").toString()));
        int withWholeSlot = 0;
        int withOwnWakeUp = 0;
        int sampled = 0;
        // A wake-up between the xcb source's reading of the serial number
        // and the record of its answer can fall on either side of it.
        QStringList causeAgainstAnswer;
        for (const char *measure : {"keyToPaint", "wheelToPaint"}) {
            const QJsonArray taken = run.value(measure).toObject().value("samples").toArray();
            for (const auto &sampleValue : taken) {
                const QJsonObject sample = sampleValue.toObject();
                const QJsonObject phases = sample.value("phases").toObject();
                const QString where = QStringLiteral("%1 %2 sample %3").arg(dispatcher, measure).arg(sampled);
                QVERIFY2(phases.value("split").toBool(), qPrintable(where + ": " + phases.value("problem").toString()));
                double sum = 0;
                for (const char *phase : {"restOfBlockMs", "furtherSlotsMs", "handlingMs", "paintMs", "toDamageMs"}) {
                    const double ms = phases.value(phase).toDouble(-1);
                    QVERIFY2(ms >= 0, qPrintable(QStringLiteral("%1: %2 is %3").arg(where, phase).arg(ms)));
                    sum += ms;
                }
                // Both sides read one clock in nanoseconds.
                QVERIFY2(qAbs(sum - sample.value("latencyMs").toDouble()) < 0.001,
                         qPrintable(QStringLiteral("%1: phases add up to %2 ms, the probe measured %3 ms")
                                        .arg(where)
                                        .arg(sum)
                                        .arg(sample.value("latencyMs").toDouble())));
                // GLib's iterations are recorded under its dispatcher, and
                // only there: the pass of the input's handling has a poll,
                // and with Qt 6, which names its sources, the pass the input
                // was sent in has the xcb source's answer.
                const int xcbReady = phases.value("xcbReadyInPass").toInt(-2);
                const QString wake = phases.value("handlingWake").toString();
                const QString loop = QStringLiteral("%1: xcb ready %2, woken by \"%3\"").arg(where).arg(xcbReady).arg(wake);
                if (dispatcher == "default")
                    QVERIFY2((QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) ? xcbReady == 0 || xcbReady == 1 : xcbReady == -1)
                                 && !wake.isEmpty(),
                             qPrintable(loop));
                else
                    QVERIFY2(xcbReady == -1 && wake.isEmpty(), qPrintable(loop));
                // What woke the loop is recorded under either dispatcher: with
                // Qt 6 under GLib's the reader names what made the xcb source
                // ready, in agreement with the source's own answer, and under
                // Qt's own what the poll of the input's pass found.
                const QString readyCause = phases.value("readyCause").toString();
                if (dispatcher == "default" && xcbReady >= 0) {
                    QVERIFY2(!readyCause.isEmpty(), qPrintable(loop));
                    if ((readyCause == QLatin1String("nothing")) == (xcbReady == 1))
                        causeAgainstAnswer << QStringLiteral("%1 (%2, sent %3 ms into the slot)")
                                                  .arg(loop, readyCause)
                                                  .arg(phases.value("sentIntoSlotMs").toDouble());
                } else if (dispatcher != "default") {
                    QVERIFY2(!readyCause.isEmpty(), qPrintable(loop));
                    // The key's own wake-up, where the pipe was not written
                    // already, comes after its pass's poll.
                    if (phases.value("inputWakeAfterCheckMs").isDouble())
                        ++withOwnWakeUp;
                }
                // The handling of every input sends X requests (the window's
                // user time first), and the wheel's scroll asks the server
                // where the pointer is and waits for the answer.
                const QString roundTrips = phases.value("roundTripRequests").toString();
                QVERIFY2(phases.value("requests").toInt() >= 1, qPrintable(where));
                if (QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && qstrcmp(measure, "wheelToPaint") == 0)
                    QVERIFY2(roundTrips.contains("QueryPointer") && phases.value("roundTripWaitMs").toDouble() > 0,
                             qPrintable(where + ": " + roundTrips));
                // Without the xcb source's answers the trace names no cause
                // under GLib's dispatcher.
                const bool causeNamed = dispatcher != "default" || xcbReady != -1;
                if (phases.value("wholeSlotsBeforeHandling").toInt() > 0) {
                    ++withWholeSlot;
                    QCOMPARE(!phases.value("waitCause").toString().isEmpty(), causeNamed);
                }
                ++sampled;
            }
        }
        QCOMPARE(sampled, 2 * samples);
        if (dispatcher != "default") {
            // Qt's dispatcher writes its pipe for the X reader thread too.
            QVERIFY2(withOwnWakeUp > 0, qPrintable(dispatcher));
            QFile kept(outputDirectory.filePath(QStringLiteral("probe.traces/bed-no-glib-traced.trace")));
            QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
            static const QRegularExpression readerWakeUp(QStringLiteral("^K \\d+ QXcbEventQueue -1 - [^\\n]+"),
                                                         QRegularExpression::MultilineOption);
            QVERIFY(readerWakeUp.match(QString::fromLatin1(kept.readAll())).hasMatch());
        }
        QVERIFY2(causeAgainstAnswer.size() <= 1,
                 qPrintable(QStringLiteral("wake-ups against the xcb source's answer: ") + causeAgainstAnswer.join("; ")));
        shareWithWholeSlot.insert(dispatcher, double(withWholeSlot) / sampled);
        // A stream of wheel steps, two a block, must leave the load timer its
        // slots.
        const QJsonObject stream = run.value("wheelStream").toObject();
        QVERIFY2(stream.value("timerSlotsPerSecond").toDouble(-1) > 0,
                 qPrintable(dispatcher + ": no load-timer slot under the wheel stream"));
    }
    QCOMPARE(labels, QStringList({"default loadbed", "default traced", "no-glib loadbed", "no-glib traced"}));
    QVERIFY2(shareWithWholeSlot.value("default") > 0.5,
             qPrintable(QStringLiteral("default: %1").arg(shareWithWholeSlot.value("default"))));
    QVERIFY2(shareWithWholeSlot.value("no-glib") < 0.5,
             qPrintable(QStringLiteral("no-glib: %1").arg(shareWithWholeSlot.value("no-glib"))));
    QVERIFY(outcome.standardOutput.contains("Where the time went"));
    QVERIFY(outcome.standardOutput.contains("Trace overhead: "));
    // The traced program and the test bed run one load and are timed alike:
    // every key sample pairs with its partner's by its wait.
    const QJsonArray traceOverheads = outcome.json.value("traceOverhead").toArray();
    QCOMPARE(traceOverheads.size(), 2);
    for (const auto &value : traceOverheads)
        QCOMPARE(value.toObject().value("keyPairs").toInt(), samples);
    QVERIFY(outcome.standardOutput.contains("Why the whole slots ran"));

    QFile timeline(outputDirectory.filePath(QStringLiteral("timeline.png")));
    QVERIFY(timeline.open(QIODevice::ReadOnly));
    QCOMPARE(timeline.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
    verifyNothingLeft(outcome.json.value("display").toString());
    // Each traced run's trace is kept beside the report, named after it.
    QCOMPARE(QDir(outputDirectory.filePath("probe.traces")).entryList(QDir::Files),
             QStringList({"bed-default-traced.trace", "bed-no-glib-traced.trace"}));
    verifyAnalysedAsMeasured();
}

// One probe traces the program on both platforms. On Wayland the trace has
// what the connection did: the input's events read before they were
// dispatched and dispatched before the handling, the commit after the paint
// and flushed before the frame came, each in a pass no earlier than the one
// before; on X11 it has none of it.
void ProbeRunTest::tracesOnX11AndWayland()
{
    const int samples = 6;
    const Outcome outcome = runProbe({"--build",
                                      QStringLiteral("bed=%1,,%2").arg(testsupport::programPath(),
                                                                      testsupport::tracedPath()),
                                      "--trace", "--platforms", "xcb,wayland", "--dispatchers", "default",
                                      "--behaviours", "none", "--samples", QString::number(samples),
                                      "--load-window", "200"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));

    QStringList labels;
    const QJsonArray runs = outcome.json.value("runs").toArray();
    for (const auto &value : runs) {
        const QJsonObject run = value.toObject();
        const QString platform = run.value("platform").toString();
        labels << platform + ' ' + run.value("program").toString();
        if (run.value("program").toString() != "traced")
            continue;
        QCOMPARE(run.value("stepsReached").toVariant().toStringList(), allSteps() << "read-trace");
        QVERIFY2(run.value("traceError").toString().isEmpty(), qPrintable(run.value("traceError").toString()));
        for (const char *measure : {"keyToPaint", "wheelToPaint"}) {
            const QJsonArray taken = run.value(measure).toObject().value("samples").toArray();
            QCOMPARE(taken.size(), samples);
            for (int i = 0; i < taken.size(); ++i) {
                const QJsonObject sample = taken.at(i).toObject();
                const QJsonObject phases = sample.value("phases").toObject();
                const QString where = QStringLiteral("%1 %2 sample %3").arg(platform, measure).arg(i);
                QVERIFY2(phases.value("split").toBool(), qPrintable(where + ": " + phases.value("problem").toString()));
                double sum = 0;
                for (const char *phase : {"restOfBlockMs", "furtherSlotsMs", "handlingMs", "paintMs", "toDamageMs"})
                    sum += phases.value(phase).toDouble(qQNaN());
                QVERIFY2(qAbs(sum - sample.value("latencyMs").toDouble()) < 0.001,
                         qPrintable(QStringLiteral("%1: phases add up to %2 ms").arg(where).arg(sum)));
                QCOMPARE(phases.contains("wayland"), platform == "wayland");
                if (platform != "wayland")
                    continue;
                const QJsonObject wayland = phases.value("wayland").toObject();
                const QJsonObject marks = phases.value("marks").toObject();
                const QList<double> inOrder{0,
                                            wayland.value("readMs").toDouble(qQNaN()),
                                            wayland.value("dispatchMs").toDouble(qQNaN()),
                                            marks.value("handlingBeginMs").toDouble(qQNaN()),
                                            marks.value("paintEndMs").toDouble(qQNaN()),
                                            wayland.value("commitMs").toDouble(qQNaN()),
                                            wayland.value("flushMs").toDouble(qQNaN()),
                                            marks.value("damageMs").toDouble(qQNaN())};
                for (int m = 1; m < inOrder.size(); ++m)
                    QVERIFY2(inOrder.at(m) >= inOrder.at(m - 1),
                             qPrintable(QStringLiteral("%1: mark %2 at %3 ms, before %4 ms")
                                            .arg(where)
                                            .arg(m)
                                            .arg(inOrder.at(m))
                                            .arg(inOrder.at(m - 1))));
                int previousPass = 0;
                for (const char *pass : {"readPass", "dispatchPass", "commitPass", "flushPass"}) {
                    const int found = wayland.value(pass).toInt(-1);
                    QVERIFY2(found >= previousPass, qPrintable(QStringLiteral("%1: %2 %3").arg(where, pass).arg(found)));
                    previousPass = found;
                }
                const double toDamage = wayland.value("toCommitMs").toDouble(qQNaN())
                    + wayland.value("toFlushMs").toDouble(qQNaN()) + wayland.value("toFrameMs").toDouble(qQNaN());
                QVERIFY2(qAbs(toDamage - phases.value("toDamageMs").toDouble()) < 0.001, qPrintable(where));
            }
        }
    }
    QCOMPARE(labels, QStringList({"xcb loadbed", "xcb traced", "wayland loadbed", "wayland traced"}));
    QVERIFY(outcome.standardOutput.contains("Where the time went on Wayland"));
    QCOMPARE(outcome.json.value("traceOverhead").toArray().size(), 2);
    verifyNothingLeft(outcome.json.value("display").toString());
}

void ProbeRunTest::keepsTheOutsideFiguresWithoutATrace_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");

    const QString traced = testsupport::tracedPath();
    QTest::newRow("writes nothing")
        << QStringLiteral("LOADBED_TRACE_FILE=/dev/null exec '%1'").arg(traced) << "read-trace"
        << "wrote no trace";
    QTest::newRow("stale file")
        << QStringLiteral("printf 'loadbed-trace 1\\nclock CLOCK_MONOTONIC\\nrun earlier\\ncost 1\\nend 0\\n' "
                          "> \"$LOADBED_TRACE_FILE\"\nLOADBED_TRACE_FILE=/dev/null exec '%1'")
               .arg(traced)
        << "read-trace" << "another run";
    QTest::newRow("truncated record")
        << QStringLiteral("printf 'loadbed-trace 1\\nclock CLOCK_MONOTONIC\\nrun %s\\nB 1' \"$LOADBED_TRACE_RUN\" "
                          "> \"$LOADBED_TRACE_FILE\"\nLOADBED_TRACE_FILE=/dev/null exec '%1'")
               .arg(traced)
        << "read-trace" << "truncated";
    QTest::newRow("dies")
        << QStringLiteral("LOADBED_FAULT=crashes-on-press exec '%1'").arg(testsupport::faultyBedPath())
        << "release-to-dialog-map" << "crashed";
}

// A trace that is missing, stale or cut short fails the run at the step that
// needed it, and the probe keeps what it measured from outside and gives no
// phases.
void ProbeRunTest::keepsTheOutsideFiguresWithoutATrace()
{
    QFETCH(QString, script);
    QFETCH(QString, step);
    QFETCH(QString, reason);
    const QString wrapper = writeWrapper(QStringLiteral("traced.sh"), script);
    QVERIFY(!wrapper.isEmpty());
    const int samples = 3;
    const Outcome outcome = runProbe({"--build", QStringLiteral("f=%1,,%2").arg(testsupport::programPath(), wrapper),
                                      "--trace", "--timeline", outputDirectory.filePath("timeline.png"),
                                      "--dispatchers", "default", "--behaviours", "none", "--samples", QString::number(samples),
                                      "--load-window", "100", "--step-timeout", "5000"});
    QCOMPARE(outcome.exitCode, 1);
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(0).toObject().value("succeeded").toBool());
    const QJsonObject run = runs.at(1).toObject();
    QCOMPARE(run.value("program").toString(), QStringLiteral("traced"));
    QCOMPARE(run.value("failedStep").toString(), step);
    QVERIFY2(run.value("error").toString().contains(reason), qPrintable(run.value("error").toString()));
    QVERIFY(!run.value("traceError").toString().isEmpty());
    QVERIFY(run.value("startToMapMs").toDouble(-1) > 0);
    const QJsonArray keys = run.value("keyToPaint").toObject().value("samples").toArray();
    QCOMPARE(keys.size(), step == "read-trace" ? samples : 0);
    for (const auto &sample : keys) {
        QVERIFY(sample.toObject().value("latencyMs").toDouble(-1) > 0);
        QVERIFY(!sample.toObject().contains("phases"));
    }
    QVERIFY2(outcome.standardOutput.contains(QStringLiteral("NO PHASES for f default traced (failed at step %1)")
                                                 .arg(step)),
             qPrintable(outcome.standardOutput));
    verifyNothingLeft(outcome.json.value("display").toString());
    // What could not be read while measuring keeps its reason.
    verifyAnalysedAsMeasured();
}

// Traced runs split into probes of their own give what one probe gives:
// every sample split, every trace kept in the one directory.
void ProbeRunTest::tracesInParallelAsInOne()
{
    const Outcome outcome = runProbe({"--build",
                                      QStringLiteral("bed=%1,,%2").arg(testsupport::programPath(),
                                                                      testsupport::tracedPath()),
                                      "--trace", "--jobs", "2", "--timeline", outputDirectory.filePath("timeline.png"),
                                      "--trace-events", outputDirectory.filePath("events.json"), "--force",
                                      "--dispatchers", "default", "--behaviours", "none", "--samples", "4",
                                      "--load-window", "200"});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardError + outcome.standardOutput));
    const QJsonArray runs = outcome.json.value("runs").toArray();
    QCOMPARE(runs.size(), 2);
    const QJsonObject traced = runs.at(1).toObject();
    QCOMPARE(traced.value("program").toString(), QStringLiteral("traced"));
    for (const char *measure : {"keyToPaint", "wheelToPaint"}) {
        const QJsonArray samples = traced.value(measure).toObject().value("samples").toArray();
        QCOMPARE(samples.size(), 4);
        for (const auto &sample : samples) {
            const QJsonObject phases = sample.toObject().value("phases").toObject();
            QVERIFY2(phases.value("split").toBool(), qPrintable(phases.value("problem").toString()));
            QVERIFY(!phases.value("pollsMs").toArray().isEmpty());
        }
    }
    QCOMPARE(traced.value("trace").toObject().value("file").toString(),
             QStringLiteral("probe.traces/bed-default-traced.trace"));
    QVERIFY(outcome.standardOutput.contains("Where the time went"));
    QCOMPARE(outcome.json.value("display").toString().split(", ").size(), 2);
    verifyNothingLeft(outcome.json.value("display").toString());
    verifyAnalysedAsMeasured();
}

// A kept report analysed again, or refused with the file and the place
// named: the real report of a traced run and its trace, copied and spoilt.
void ProbeRunTest::analysesAKeptReportOrSaysWhy_data()
{
    QTest::addColumn<QString>("spoil");  // a shell command in the copy's directory
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString trace = QStringLiteral("report.traces/qt6-default-traced.trace");
    QTest::newRow("as kept") << QString() << 0 << QString();
    QTest::newRow("truncated") << QStringLiteral("truncate -s 100000 %1").arg(trace) << 2
                               << QStringLiteral("%1: line 3941 (byte 99960) of the trace: cut off").arg(trace);
    QTest::newRow("an unknown kind of record")
        << QStringLiteral("sed -i '9s/^B /Z /' %1").arg(trace) << 2
        << QStringLiteral("%1: line 9 (byte 223) of the trace: a record of an unknown kind").arg(trace);
    QTest::newRow("a newer version") << QStringLiteral("sed -i '1s/ [0-9]*$/ 99/' %1").arg(trace) << 2
                                     << QStringLiteral("%1: line 1 (byte 0) of the trace: a trace of version 99").arg(trace);
    QTest::newRow("missing") << QStringLiteral("rm %1").arg(trace) << 3
                             << QStringLiteral("report.json: runs[2] (qt6 default traced): there is no trace ");
    QTest::newRow("none kept") << QStringLiteral("sed -i 's|\"file\": \"report.traces/[^\"]*\"|\"file\": null|' report.json")
                               << 3 << QStringLiteral("names no kept trace");
    QTest::newRow("no report") << QStringLiteral("echo '{}' > report.json") << 2
                               << QStringLiteral("report.json: not a report of loadbed-probe");
}

void ProbeRunTest::analysesAKeptReportOrSaysWhy()
{
    QFETCH(QString, spoil);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QFileInfo kept(QStringLiteral(LOADBED_KEPT_REPORT));
    QVERIFY(QDir().mkpath(directory.filePath("report.traces")));
    for (const QString &name : {QStringLiteral("report.json"), QStringLiteral("report.traces/qt6-default-traced.trace")})
        QVERIFY(QFile::copy(kept.dir().filePath(name), directory.filePath(name)));
    if (!spoil.isEmpty()) {
        QProcess shell;
        shell.setWorkingDirectory(directory.path());
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), spoil});
        QVERIFY(shell.waitForFinished() && shell.exitCode() == 0);
    }
    const testsupport::ToolRun run =
        testsupport::runTool(testsupport::probePath(),
                             {"--analyse", directory.filePath("report.json"), "--json", directory.filePath("again.json"),
                              "--chart", directory.filePath("again.png"), "--timeline",
                              directory.filePath("again-timeline.png")});
    QTEST(run.exitCode, "exitCode");
    QFETCH(QString, message);
    QVERIFY2(run.standardError.contains(message), qPrintable(run.standardError));
    QCOMPARE(QFileInfo::exists(directory.filePath("again.json")), run.exitCode == 0);
    // Nothing is measured, and no trace is kept anew.
    QVERIFY(!QFileInfo::exists(directory.filePath("again.traces")));
}

QTEST_GUILESS_MAIN(ProbeRunTest)
// What a CI job reads of a compare: 0 no change marked, 1 a change marked,
// 2 a wrong command line (an option of measuring, which a compare would
// ignore, among them) or what is no report, 3 what cannot be read or
// written. SAME and AGAIN are two reports of the same samples, LATER one of
// every sample 10 ms later, DIR a directory, OUT a file in the test's own.
void ProbeRunTest::comparesWithAStatusACiCanUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");  // on stderr; empty: none

    const QStringList aa{"--compare", "SAME", "AGAIN"};
    QTest::newRow("no change") << aa << 0 << QString();
    QTest::newRow("a change") << QStringList{"--compare", "SAME", "LATER"} << 1 << QString();
    QTest::newRow("a change, exported") << QStringList{"--compare", "SAME", "LATER", "--json", "OUT.json", "--csv",
                                                       "OUT.csv", "--markdown", "OUT.md"}
                                        << 1 << QString();
    for (const QStringList &measuring :
         {QStringList{"--samples", "5"}, QStringList{"--platforms", "xcb"}, QStringList{"--trace"},
          QStringList{"--repeats", "3"}, QStringList{"--chart", "OUT.png"}, QStringList{"--jobs", "2"},
          QStringList{"--dispatchers", "default"}, QStringList{"--quiet"}}) {
        QTest::newRow(qPrintable(QStringLiteral("compare with %1").arg(measuring.constFirst())))
            << aa + measuring << 2
            << QStringLiteral("%1 does not go with --compare, which measures nothing").arg(measuring.constFirst());
    }
    QTest::newRow("one side") << QStringList{"--compare", "SAME"} << 2 << "--compare wants two sides";
    QTest::newRow("an unknown axis") << aa + QStringList{"--pair", "colour=red:blue"} << 2
                                     << "--pair \"colour=red:blue\": AXIS=A:B";
    QTest::newRow("a pair of one value") << aa + QStringList{"--pair", "accessibility=on"} << 2
                                         << "two values of accessibility";
    QTest::newRow("a pair of the same value") << aa + QStringList{"--pair", "dispatcher=default:default"} << 2
                                              << "the same value twice";
    QTest::newRow("one value of B paired twice")
        << aa + QStringList{"--pair", "load=sleep:10:sleep:12", "--pair-loads", "sleep:11=sleep:12"} << 2
        << "pair one value of B twice";
    QTest::newRow("an empty export") << aa + QStringList{"--json", ""} << 2 << "--json: an empty name; give a file";
    QTest::newRow("an export to a directory") << aa + QStringList{"--csv", "DIR"} << 2 << "not a regular file";
    QTest::newRow("two exports to one file") << aa + QStringList{"--csv", "OUT.txt", "--markdown", "OUT.txt"} << 2
                                             << "two outputs name one file";
    QTest::newRow("an export nowhere") << aa + QStringList{"--json", "/nonexistent/compare.json"} << 3 << QString();
    QTest::newRow("an export on standard output") << aa + QStringList{"--json", "-"} << 0 << QString();
    QTest::newRow("two exports on standard output") << aa + QStringList{"--json", "-", "--csv", "-"} << 2
                                                    << "two outputs on standard output";
    QTest::newRow("an export there already") << aa + QStringList{"--csv", "DIR/same.json"} << 2
                                             << "is there already; name another file, or replace it with --force";
    QTest::newRow("an export there already, replaced")
        << aa + QStringList{"--csv", "DIR/same.json", "--force"} << 0 << QString();
    QTest::newRow("no such report") << QStringList{"--compare", "SAME", "DIR/missing.json"} << 3 << "cannot read";
}

void ProbeRunTest::comparesWithAStatusACiCanUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const QByteArray same = QJsonDocument(reportOf("qt6", "default", latenciesFrom(5, 60))).toJson();
    const QString out = outputDirectory.filePath(QStringLiteral("status-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    for (QString &argument : arguments) {
        argument.replace(QStringLiteral("SAME"), writeReport("same.json", same))
            .replace(QStringLiteral("AGAIN"), writeReport("again.json", same))
            .replace(QStringLiteral("LATER"),
                     writeReport("later.json", QJsonDocument(reportOf("qt6", "default", latenciesFrom(15, 60))).toJson()))
            .replace(QStringLiteral("OUT"), out)
            .replace(QStringLiteral("DIR"), outputDirectory.path());
    }
    const testsupport::ToolRun run = testsupport::runTool(testsupport::probePath(), arguments);
    QTEST(run.exitCode, "exitCode");
    // An export on standard output has it to itself: the table goes to
    // standard error.
    if (arguments.contains(QStringLiteral("-")) && run.exitCode < 2) {
        QCOMPARE(QJsonDocument::fromJson(run.standardOutput.toUtf8()).object().value("compare").toBool(), true);
        QVERIFY2(run.standardError.startsWith(QStringLiteral("Input to next paint")), qPrintable(run.standardError));
    } else if (message.isEmpty()) {
        QVERIFY2(run.exitCode >= 2 || run.standardError.isEmpty(), qPrintable(run.standardError));
    } else {
        QVERIFY2(run.standardError.startsWith("loadbed-probe: ") && run.standardError.contains(message),
                 qPrintable(run.standardError));
    }
    // A compare that could not be made prints no table and writes nothing.
    if (run.exitCode >= 2) {
        QVERIFY2(run.standardOutput.isEmpty(), qPrintable(run.standardOutput));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral(".json")));
    }
}

// Each export holds every figure of the table, as a CI job or a notebook
// reads it: the JSON whether a change was marked, the CSV and Markdown a
// row per figure with its p-value, adjusted p and mark.
void ProbeRunTest::writesTheCompareExportsAsked()
{
    const QString before = writeReport("exports-a.json", QJsonDocument(reportOf("qt6", "default", latenciesFrom(5, 60))).toJson());
    const QString after = writeReport("exports-b.json", QJsonDocument(reportOf("qt6", "default", latenciesFrom(15, 60))).toJson());
    const QString json = outputDirectory.filePath(QStringLiteral("compare.json"));
    const QString csv = outputDirectory.filePath(QStringLiteral("compare.csv"));
    const QString markdown = outputDirectory.filePath(QStringLiteral("compare.md"));
    const testsupport::ToolRun run = testsupport::runTool(
        testsupport::probePath(), {"--compare", before, after, "--json", json, "--csv", csv, "--markdown", markdown});
    QVERIFY2(run.exitCode == 1, qPrintable(run.standardError));
    const int tableRows = int(comparedRows(run.standardOutput).size());
    static const QRegularExpression markedLine(QStringLiteral("\\*$"), QRegularExpression::MultilineOption);
    const int tableMarks = int(run.standardOutput.count(markedLine));
    QCOMPARE(tableRows, 8);  // key and wheel, four figures each

    QFile jsonFile(json);
    QVERIFY(jsonFile.open(QIODevice::ReadOnly));
    const QJsonObject compared = QJsonDocument::fromJson(jsonFile.readAll()).object();
    QCOMPARE(compared.value("changed").toBool(), true);
    QCOMPARE(compared.value("falseDiscoveryRate").toDouble(), 0.05);
    QCOMPARE(compared.value("marked").toInt(), tableMarks);
    const QJsonArray figures = compared.value("figures").toArray();
    QCOMPARE(figures.size(), tableRows);
    int judged = 0;
    for (const auto &value : figures) {
        const QJsonObject figure = value.toObject();
        if (!figure.value("judged").toBool())
            continue;
        ++judged;
        // Marked exactly where the adjusted p is within the rate; the
        // adjusted p never below the figure's own.
        QCOMPARE(figure.value("marked").toBool(), figure.value("adjustedP").toDouble() <= 0.05);
        QVERIFY(figure.value("adjustedP").toDouble() >= figure.value("p").toDouble());
    }
    QCOMPARE(compared.value("judged").toInt(), judged);
    // Every sample 10 ms later: p50 and p98 of both measures move by it.
    const auto p50 = std::find_if(figures.begin(), figures.end(), [](const QJsonValue &value) {
        return value.toObject().value("measure") == "key" && value.toObject().value("figure") == "p50";
    });
    QVERIFY(p50 != figures.end());
    QCOMPARE(p50->toObject().value("change").toDouble(), 10.0);
    QCOMPARE(p50->toObject().value("marked").toBool(), true);

    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csvFile.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.constFirst(), QStringLiteral("configuration,measure,figure,runs_a,runs_b,a,b,change,low,high,unit,p,"
                                                "adjusted_p,marked,not_judged"));
    QCOMPARE(lines.size(), 1 + tableRows);
    static const QRegularExpression markedRow(QStringLiteral(",yes,$"));
    QCOMPARE(lines.filter(markedRow).size(), tableMarks);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("default loadbed,key,p50,1,1,")), qPrintable(lines.at(1)));

    QFile markdownFile(markdown);
    QVERIFY(markdownFile.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(markdownFile.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2 + tableRows);
    QVERIFY2(rows.at(1).startsWith(QStringLiteral("| --- | --- | --- | ---: |")), qPrintable(rows.at(1)));
    QCOMPARE(rows.filter(QStringLiteral("| yes |")).size(), tableMarks);
}

#include "tst_probe_run.moc"

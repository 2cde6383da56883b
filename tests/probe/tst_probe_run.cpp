// The probe run for real: its own Xvfb and openbox, the built test bed and
// twin, real input. Asserts what holds on any machine, fast or slow; the
// figures themselves belong to the benchmark.

#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QStringList allSteps()
{
    return {"start-to-map", "idle-load",      "release-to-dialog-map", "dialog-load",
            "key-to-paint", "wheel-to-paint", "escape-to-unmap",       "close-to-exit"};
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
    void cleansUpWhenInterrupted_data();
    void cleansUpWhenInterrupted();
    void rejectsABadCommandLine_data();
    void rejectsABadCommandLine();

private:
    Outcome runProbe(const QStringList &arguments, const QByteArray &fault = QByteArray());
    // Nothing the probe started may outlive it: no process, and no socket
    // or lock file of its server.
    void verifyNothingLeft(const QString &display);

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
    QFile::remove(json);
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

void ProbeRunTest::verifyNothingLeft(const QString &display)
{
    const QStringList left = testsupport::processesLeftBehind();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("a process started by the probe outlived it: ")
                                        + left.join(QLatin1String(", "))));
    const int number = testsupport::displayNumber(display);
    QVERIFY2(number >= 0, qPrintable(display));
    const QStringList leftovers = testsupport::displayLeftovers(number);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1String(", "))));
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
}

void ProbeRunTest::measuresTheTestBedAndItsTwin()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expectedLabels);
    const int samples = 12;
    const Outcome outcome = runProbe(QStringList{"--build",
                                                 QStringLiteral("bed=%1,%2").arg(testsupport::programPath(),
                                                                                 testsupport::twinPath()),
                                                 "--samples", QString::number(samples), "--load-window", "500"}
                                     + arguments);
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.standardOutput + outcome.standardError));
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
        for (const char *measure : {"keyToPaint", "wheelToPaint"}) {
            const QJsonArray taken = run.value(measure).toObject().value("samples").toArray();
            QCOMPARE(taken.size(), samples);
            for (const auto &sample : taken)
                QVERIFY(sample.toObject().value("latencyMs").toDouble(-1) > 0);
        }
        // Every pass of the loaded loop sleeps, so it gives up the processor
        // about a hundred times a second; the twin's loop sleeps only when
        // there is nothing to do.
        for (const char *phase : {"idle", "dialog"}) {
            const double passes = run.value(phase).toObject().value("passesPerSecond").toDouble(-1);
            if (run.value("program").toString() == "loadbed")
                QVERIFY2(passes > 20, qPrintable(QStringLiteral("%1 %2: %3 passes/s").arg(label, phase).arg(passes)));
            else
                QVERIFY2(passes >= 0 && passes < 5, qPrintable(QStringLiteral("%1 %2: %3 passes/s").arg(label, phase).arg(passes)));
        }
        QVERIFY(outcome.standardOutput.contains(label));
    }
    QCOMPARE(labels, expectedLabels);

    QFile chart(outputDirectory.filePath(QStringLiteral("probe.png")));
    QVERIFY(chart.open(QIODevice::ReadOnly));
    QCOMPARE(chart.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
    verifyNothingLeft(outcome.json.value("display").toString());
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
                                      "--dispatchers", "default", "--samples", "4", "--load-window", "200",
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
    QProcess probe;
    probe.start(testsupport::probePath(),
                {"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--dispatchers", "default",
                 "--platforms", platform,
                 "--json", outputDirectory.filePath("interrupted.json"),
                 "--chart", outputDirectory.filePath("interrupted.png")});
    // Interrupted in the middle of the timed inputs, with the dialog open.
    probe.setReadChannel(QProcess::StandardError);
    QByteArray progress;
    while (!progress.contains("key-to-paint") && probe.waitForReadyRead(60000))
        progress += probe.readAllStandardError();
    QVERIFY2(progress.contains("key-to-paint"), progress.constData());
    QCOMPARE(kill(pid_t(probe.processId()), signalNumber), 0);
    QVERIFY(probe.waitForFinished(60000));
    progress += probe.readAllStandardError();

    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 128 + signalNumber,
             progress.constData());
    QVERIFY2(progress.contains("interrupted by signal"), progress.constData());
    QVERIFY(!QFile::exists(outputDirectory.filePath("interrupted.json")));
    static const QRegularExpression displayPattern(QStringLiteral("desktop on (:\\d+)"));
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
    QTest::newRow("accessibility on Wayland") << QStringList{"--accessibility", "on", "--platforms", "wayland"} << 2;
    QTest::newRow("accessibility on another display") << QStringList{"--accessibility", "on", "--display", ":0"} << 2;
    QTest::newRow("unwritable JSON") << QStringList{"--json", "/nonexistent/probe.json"} << 3;
    QTest::newRow("unknown option") << QStringList{"--sample", "3"} << 2;
    QTest::newRow("build without a name") << QStringList{"--build", testsupport::programPath()} << 2;
    QTest::newRow("no such program") << QStringList{"--build", "x=/nonexistent/loadbed"} << 3;
}

void ProbeRunTest::rejectsABadCommandLine()
{
    QFETCH(QStringList, arguments);
    const Outcome outcome = runProbe(arguments);
    QTEST(outcome.exitCode, "exitCode");
    QVERIFY(outcome.standardError.contains("loadbed-probe: "));
    QVERIFY(outcome.json.isEmpty());
}

QTEST_GUILESS_MAIN(ProbeRunTest)
#include "tst_probe_run.moc"

#include "chart.h"
#include "latency.h"
#include "report.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QtNumeric>
#include <QtTest>

using probe::Configuration;
using probe::LatencySummary;
using probe::Measure;
using probe::Report;
using probe::RunResult;
using probe::Sample;

namespace {

QList<Sample> samplesOf(const QList<double> &latencies)
{
    QList<Sample> samples;
    for (double latency : latencies) {
        Sample sample;
        sample.latencyMs = latency;
        samples << sample;
    }
    return samples;
}

RunResult run(const QString &build, const QString &dispatcher, const QString &program,
              const QList<double> &keys, const QList<double> &wheels)
{
    RunResult result;
    result.configuration = Configuration{build, dispatcher, program, QStringLiteral("/bin/") + program};
    result.keySamples = samplesOf(keys);
    result.wheelSamples = samplesOf(wheels);
    result.stepsReached = probe::allStepNames();
    return result;
}

// 1..n in a scrambled order, so that summarize() has to sort.
QList<double> scrambledOneTo(int n)
{
    QList<double> values;
    for (int i = 0; i < n; ++i)
        values << double((i * 37) % n + 1);
    return values;
}

// Pixels close to a colour: the dots are painted translucent and antialiased.
int countPixels(const QImage &image, const QColor &color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel != Qt::white && qAbs(pixel.hueF() - color.hueF()) < 0.03 && pixel.saturationF() > 0.15)
                ++count;
        }
    }
    return count;
}

} // namespace

class ProbeReportTest : public QObject
{
    Q_OBJECT

private slots:
    void percentiles_data();
    void percentiles();
    void emptySummaryIsNotMeasured();
    void floorComesFromTheTwinOfTheSameConfiguration_data();
    void floorComesFromTheTwinOfTheSameConfiguration();
    void tableShowsEveryRunFailureAndOverhead();
    void jsonHoldsEverySampleAndNullForUnmeasured();
    void overheadAveragesProbeMinusServer();
    void waylandRunsHaveTheirOwnRowsTwinsAndOverhead();
    void chartHasARowPerRun();
};

void ProbeReportTest::percentiles_data()
{
    QTest::addColumn<QList<double>>("samples");
    QTest::addColumn<double>("p50");
    QTest::addColumn<double>("p75");
    QTest::addColumn<double>("p98");
    QTest::addColumn<double>("max");

    QTest::newRow("one sample is every percentile") << QList<double>{4.5} << 4.5 << 4.5 << 4.5 << 4.5;
    QTest::newRow("two: the median is the lower one") << QList<double>{9.0, 1.0} << 1.0 << 9.0 << 9.0 << 9.0;
    QTest::newRow("four") << QList<double>{4.0, 3.0, 2.0, 1.0} << 2.0 << 3.0 << 4.0 << 4.0;
    QTest::newRow("ties") << QList<double>{2.0, 2.0, 2.0, 7.0} << 2.0 << 2.0 << 7.0 << 7.0;
    // Nearest rank: ceil(0.98 * 50) = 49 exactly, not 50 by rounding.
    QTest::newRow("50: p98 is the 49th") << scrambledOneTo(50) << 25.0 << 38.0 << 49.0 << 50.0;
    // The default sample count: ceil(0.98 * 60) = 59, the second largest.
    QTest::newRow("60: p98 is the second largest") << scrambledOneTo(60) << 30.0 << 45.0 << 59.0 << 60.0;
    QTest::newRow("100") << scrambledOneTo(100) << 50.0 << 75.0 << 98.0 << 100.0;
    QTest::newRow("one outlier sets max, not p98")
        << QList<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 250}
        << 1.0 << 1.0 << 1.0 << 250.0;
}

void ProbeReportTest::percentiles()
{
    QFETCH(QList<double>, samples);
    const LatencySummary summary = probe::summarize(samples);
    QCOMPARE(summary.count, samples.size());
    QTEST(summary.p50, "p50");
    QTEST(summary.p75, "p75");
    QTEST(summary.p98, "p98");
    QTEST(summary.max, "max");
}

void ProbeReportTest::emptySummaryIsNotMeasured()
{
    const LatencySummary summary = probe::summarize({});
    QVERIFY(summary.isEmpty());
    QVERIFY(qIsNaN(summary.p50));
    QVERIFY(qIsNaN(summary.max));
    QCOMPARE(probe::formatMs(summary.p98), QStringLiteral("-"));
}

void ProbeReportTest::floorComesFromTheTwinOfTheSameConfiguration_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("dispatcher");
    QTest::addColumn<QString>("program");
    QTest::addColumn<double>("keyFloor");
    QTest::addColumn<double>("wheelFloor");

    // Twins: qt6/default keys p50 2, wheels p50 3; qt6/no-glib keys 1, wheels 4.
    QTest::newRow("loaded, default") << "qt6" << "default" << "loadbed" << 7.0 << 8.0;
    QTest::newRow("loaded, no-glib") << "qt6" << "no-glib" << "loadbed" << 6.0 << 9.0;
    QTest::newRow("no twin in that build") << "qt5" << "default" << "loadbed" << qQNaN() << qQNaN();
    QTest::newRow("the twin has none itself") << "qt6" << "default" << "twin" << qQNaN() << qQNaN();
}

void ProbeReportTest::floorComesFromTheTwinOfTheSameConfiguration()
{
    QFETCH(QString, build);
    QFETCH(QString, dispatcher);
    QFETCH(QString, program);
    QFETCH(double, keyFloor);
    QFETCH(double, wheelFloor);

    const QList<RunResult> runs{
        run("qt6", "default", "loadbed", {11, 12, 13}, {14, 15}),
        run("qt6", "default", "twin", {1, 2, 3}, {3, 3, 9}),
        run("qt6", "no-glib", "twin", {1, 1, 5}, {4}),
        run("qt5", "default", "loadbed", {20}, {20}),
    };
    const RunResult subject = run(build, dispatcher, program, {10}, {10});
    const double key = probe::physicalFloorMs(runs, subject, Measure::Key);
    const double wheel = probe::physicalFloorMs(runs, subject, Measure::Wheel);
    if (qIsNaN(keyFloor)) {
        QVERIFY(qIsNaN(key));
        QVERIFY(qIsNaN(wheel));
    } else {
        QCOMPARE(key, keyFloor);
        QCOMPARE(wheel, wheelFloor);
    }
}

void ProbeReportTest::tableShowsEveryRunFailureAndOverhead()
{
    Report report;
    report.samplesPerMeasure = 3;
    report.roundTripMs = {0.04, 0.05, 0.06};
    report.runs << run("qt6", "default", "loadbed", {6, 8, 12}, {7, 9, 20});
    report.runs.last().idle.passesPerSecond = 97.5;
    report.runs.last().exitStatus = 0;
    report.runs << run("qt6", "default", "twin", {1, 2, 3}, {1, 2, 3});
    RunResult failed = run("qt5", "no-glib", "loadbed", {}, {});
    failed.stepsReached = QStringList{probe::stepName(probe::Step::StartToMap)};
    failed.failedStep = probe::stepName(probe::Step::ReleaseToDialogMap);
    failed.error = QStringLiteral("no dialog was mapped within 2000 ms of the button's release");
    report.runs << failed;

    const QString text = probe::formatReport(report);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Each run has a row in both tables.
    for (const RunResult &each : report.runs)
        QCOMPARE(lines.filter(QRegularExpression(QLatin1Char('^') + each.configuration.label() + QLatin1String("  "))).size(), 2);
    const QString loadedLatency = lines.filter(QRegularExpression(QStringLiteral("^qt6 default loadbed .* 8\\.0 "))).value(0);
    // p50 8, p75 12, p98 12, max 12, floor 5 + 2; wheels 9, 20, 20, 20, floor 5 + 2.
    QCOMPARE(loadedLatency.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(3),
             (QStringList{"8.0", "12.0", "12.0", "12.0", "7.0", "9.0", "20.0", "20.0", "20.0", "7.0"}));
    QVERIFY(text.contains(QStringLiteral("97.5")));
    QVERIFY(text.contains(QStringLiteral("FAILED qt5 no-glib loadbed at step release-to-dialog-map: no dialog was mapped")));
    QVERIFY(text.contains(QStringLiteral("X11 round trip p50 0.050 ms")));
    QVERIFY(!report.allSucceeded());
}

void ProbeReportTest::jsonHoldsEverySampleAndNullForUnmeasured()
{
    Report report;
    report.samplesPerMeasure = 2;
    report.runs << run("qt6", "default", "loadbed", {6, 8}, {});
    report.runs.first().keySamples[1].waitMs = 4.25;
    report.runs.first().keySamples[1].echoMs = 0.125;

    const QJsonObject json = probe::toJson(report);
    QCOMPARE(json.value(QStringLiteral("succeeded")).toBool(), true);
    const QJsonObject first = json.value(QStringLiteral("runs")).toArray().at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("stepsReached")).toArray().size(), probe::stepCount);
    const QJsonObject keys = first.value(QStringLiteral("keyToPaint")).toObject();
    const QJsonArray samples = keys.value(QStringLiteral("samples")).toArray();
    QCOMPARE(samples.size(), 2);
    QCOMPARE(samples.at(1).toObject().value(QStringLiteral("waitMs")).toDouble(), 4.25);
    QCOMPARE(samples.at(1).toObject().value(QStringLiteral("latencyMs")).toDouble(), 8.0);
    QCOMPARE(samples.at(1).toObject().value(QStringLiteral("echoMs")).toDouble(), 0.125);
    QVERIFY(samples.at(0).toObject().value(QStringLiteral("echoMs")).isNull());
    QCOMPARE(keys.value(QStringLiteral("summary")).toObject().value(QStringLiteral("p50")).toDouble(), 6.0);
    QVERIFY(keys.value(QStringLiteral("floorMs")).isNull());  // no twin
    const QJsonObject wheels = first.value(QStringLiteral("wheelToPaint")).toObject();
    QVERIFY(wheels.value(QStringLiteral("summary")).toObject().value(QStringLiteral("p50")).isNull());
    QVERIFY(first.value(QStringLiteral("startToMapMs")).isNull());
}

void ProbeReportTest::overheadAveragesProbeMinusServer()
{
    Report report;
    report.runs << run("qt6", "default", "twin", {2.4, 3.1, 1.0}, {5});
    // Whole milliseconds on the server's clock: 2, 3 and (no echo) unknown.
    report.runs.first().keySamples[0].serverLatencyMs = 2;
    report.runs.first().keySamples[1].serverLatencyMs = 3;
    report.runs.first().keySamples[0].echoMs = 0.2;
    report.runs.first().keySamples[1].echoMs = 0.4;
    const probe::Overhead overhead = probe::estimateOverhead(report);
    QCOMPARE(overhead.keySamples, 2);
    QCOMPARE(overhead.probeMinusServerMeanMs, (0.4 + 0.1) / 2);
    QCOMPARE(overhead.echoP50Ms, 0.2);
    QVERIFY(qIsNaN(overhead.roundTripP50Ms));
}

// A Wayland run is a row of its own, its floor comes from the Wayland twin,
// and its compositor-stamped frames make an overhead line of their own
// instead of mixing with the X server's clock.
void ProbeReportTest::waylandRunsHaveTheirOwnRowsTwinsAndOverhead()
{
    Report report;
    report.samplesPerMeasure = 2;
    report.roundTripMs = {0.05};
    report.waylandRoundTripMs = {0.03, 0.04, 0.05};
    report.runs << run("qt6", "default", "twin", {1, 1}, {1, 1});
    for (const char *program : {"loadbed", "twin"}) {
        RunResult onWayland = run("qt6", "default", program, {26, 27}, {28, 29});
        onWayland.configuration.platform = QStringLiteral("wayland");
        if (onWayland.configuration.program == QLatin1String("twin"))
            onWayland.keySamples = samplesOf({2, 2});
        onWayland.keySamples[0].serverLatencyMs = onWayland.keySamples[0].latencyMs - 0.25;
        onWayland.keySamples[1].serverLatencyMs = onWayland.keySamples[1].latencyMs - 0.75;
        report.runs << onWayland;
    }
    const RunResult &loaded = report.runs.at(1);
    QCOMPARE(loaded.configuration.label(), QStringLiteral("qt6 default wayland loadbed"));
    QCOMPARE(probe::physicalFloorMs(report.runs, loaded, probe::Measure::Key), probe::halfBlockMs + 2);

    const probe::Overhead overhead = probe::estimateOverhead(report);
    QCOMPARE(overhead.keySamples, 0);
    QCOMPARE(overhead.waylandKeySamples, 4);
    QCOMPARE(overhead.probeMinusCompositorMeanMs, 0.5);
    QCOMPARE(overhead.waylandRoundTripP50Ms, 0.04);
    QVERIFY(probe::formatReport(report).contains(
        QStringLiteral("round trip (wl_display.sync) p50 0.040 ms, key frame seen minus compositor's commit stamp "
                       "0.500 ms (mean of 4 keys)")));
    const QJsonObject json = probe::toJson(report);
    QCOMPARE(json.value(QStringLiteral("runs")).toArray().at(1).toObject().value(QStringLiteral("platform")).toString(),
             QStringLiteral("wayland"));
    QCOMPARE(json.value(QStringLiteral("overhead")).toObject().value(QStringLiteral("waylandKeySamples")).toInt(), 4);
}

void ProbeReportTest::chartHasARowPerRun()
{
    Report report;
    report.samplesPerMeasure = 3;
    report.runs << run("qt6", "default", "loadbed", {6, 8, 12}, {7, 9, 20});
    const QImage one = probe::drawChart(report);
    report.runs << run("qt6", "default", "twin", {1, 2, 3}, {1, 2, 3});
    const QImage two = probe::drawChart(report);
    QVERIFY(!one.isNull());
    QCOMPARE(two.width(), one.width());
    QVERIFY(two.height() > one.height());
    // The samples were painted in the colours of their rows.
    QVERIFY(countPixels(two, QColor(200, 80, 40)) > 0);
    QVERIFY(countPixels(two, QColor(40, 110, 190)) > countPixels(one, QColor(40, 110, 190)));
}

QTEST_MAIN(ProbeReportTest)
#include "tst_probereport.moc"

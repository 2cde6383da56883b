#include "chart.h"
#include "compare.h"
#include "csvexport.h"
#include "figures.h"
#include "intervals.h"
#include "jsonreport.h"
#include "latency.h"
#include "loadexpectation.h"
#include "samplefixtures.h"
#include "textreport.h"
#include "texttable.h"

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

RunResult run(const QString &build, const QString &dispatcher, const QString &program,
              const QList<double> &keys, const QList<double> &wheels)
{
    RunResult result;
    result.configuration.build = build;
    if (!probe::fromName(dispatcher, &result.configuration.dispatcher)
        || !probe::fromName(program, &result.configuration.program))
        qFatal("no dispatcher %s or program %s", qPrintable(dispatcher), qPrintable(program));
    result.configuration.load = Configuration::defaultLoadOf(result.configuration.program);
    result.configuration.executable = QStringLiteral("/bin/") + program;
    result.keySamples = samplesOf(keys);
    result.wheelSamples = samplesOf(wheels);
    result.stepsReached = probe::allStepNames();
    return result;
}

// 1..n in a scrambled order, so that summarize() has to sort.
QList<double> scrambledOneTo(int n)
{
    QList<double> values;
    // Multiplying by 37 modulo n visits each value once only while n and 37 share no factor. That
    // holds for the 50, 60 and 100 used here: for n = 50 the list starts 1, 38, 25. With n = 37
    // every value would be 1.
    for (int i = 0; i < n; ++i)
        values << double((i * 37) % n + 1);
    return values;
}

// Key-to-paint as the default dispatcher gives it: 24 of 60 samples painted
// within the running block (2 to 6 ms), 36 a block later (15 to 21 ms).
QList<double> bimodal()
{
    // The 30th of the 60 sorted values is the p50, and with 24 early samples it is the sixth of
    // the later group, at about 15.8 ms. It lies so near the gap that a few more early samples in
    // a resample move it below 6 ms, which the comparison test depends on.
    QList<double> values;
    for (int i = 0; i < 60; ++i)
        values << (i < 24 ? 2.0 + i * 4.0 / 24 : 15.0 + (i - 24) * 6.0 / 36);
    return values;
}

// As with no-glib: the running block waited out, 1 to 11 ms.
QList<double> spreadOverABlock()
{
    // The values rise in steps of 1/6 ms from 1 to about 10.8, without a gap. The p50 is therefore
    // stable under resampling, in contrast to bimodal(): the 30th value is about 5.8 ms and its
    // neighbours are close to it.
    QList<double> values;
    for (int i = 0; i < 60; ++i)
        values << 1.0 + i * 10.0 / 60;
    return values;
}

// Moves each sample by the same amount, so percentiles move by exactly that amount and the spread
// within the run stays as it was. This makes it possible to imitate noise between runs separately
// from noise within a run.
QList<double> shifted(const QList<double> &samples, double by)
{
    QList<double> moved;
    for (double sample : samples)
        moved << sample + by;
    return moved;
}

// As the twin paints: 0.8 to 1.4 ms, whatever the phase.
QList<double> twinLike(int count)
{
    // With 60 samples the values are 0.80 to 1.39 ms in steps of 0.01, in scrambled order, and
    // their p50 is 1.09. With 10 samples they are 0.80 to 1.34 in steps of 0.06. As in
    // scrambledOneTo(), the count must share no factor with 37, or values repeat.
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values << 0.8 + double((i * 37) % count) / count * 0.6;
    return values;
}

// count samples spread over a block, the last late ones lateMs.
QList<double> withLate(int count, int late, double lateMs = 20.0)
{
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values << (i < count - late ? 1.0 + i * 10.0 / count : lateMs);
    return values;
}

// The same samples for key and wheel, one run of the program per list,
// numbered as repeats.
QList<RunResult> repeatsOf(const QList<QList<double>> &runs, const QString &program = QStringLiteral("loadbed"))
{
    QList<RunResult> results;
    for (const QList<double> &samples : runs) {
        results << run("qt6", "no-glib", program, samples, samples);
        results.last().configuration.repeat = int(results.size());
    }
    return results;
}

Report reportOf(const QList<RunResult> &runs)
{
    Report report;
    report.samplesPerMeasure = 60;
    report.runs = runs;
    return report;
}

probe::ComparedSide side(const QString &name, const QList<RunResult> &runs)
{
    return probe::ComparedSide{name, {probe::ComparedReport::of(name, reportOf(runs))}};
}

BlockLoad loadOf(const QString &text)
{
    BlockLoad load;
    QString error;
    if (!BlockLoad::parse(text, &load, &error))
        qFatal("%s", qPrintable(error));
    return load;
}

// A run of the load variant under the given load whose GUI thread gave up
// the processor passesPerSecond times a second at rest with the dialog open.
RunResult loadedRun(const QString &build, const QString &load, double passesPerSecond, const QList<double> &samples)
{
    RunResult result = run(build, "default", "load", samples, samples);
    result.configuration.load = loadOf(load);
    result.dialog.passesPerSecond = passesPerSecond;
    return result;
}

bool sameMs(double actual, double expected)
{
    return qIsNaN(expected) ? qIsNaN(actual) : qAbs(actual - expected) < 1e-9;
}

// Pixels close to a colour: the dots are painted translucent and antialiased.
int countPixels(const QImage &image, const QColor &color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Blending a colour with white keeps its hue and lowers its saturation, so the hue
            // decides and the saturation limit drops almost white pixels. Greys have a hue of -1
            // in Qt and fail the first test. The hue difference does not wrap around at 1, which
            // is enough for the colours asked for here, with hues of about 0.04 and 0.59.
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
    void loadExpectation_data();
    void loadExpectation();
    void loadAsMeasured_data();
    void loadAsMeasured();
    void furtherBlocksFollowTheMechanism();
    void blocksLongerThanItSaysBeyondTheNoise();
    void floorAndLateCutFollowEachRunsLoad();
    void comparisonJudgesEachSideByItsOwnLoad();
    void comparisonRefusesDifferentLoadsUnlessPaired();
    void floorComesFromTheTwinOfTheSameConfiguration_data();
    void floorComesFromTheTwinOfTheSameConfiguration();
    void tableShowsEveryRunFailureAndOverhead();
    void jsonHoldsEverySampleAndNullForUnmeasured();
    void overheadAveragesProbeMinusServer();
    void waylandRunsHaveTheirOwnRowsTwinsAndOverhead();
    void contextNamesWhatWasMeasured_data();
    void contextNamesWhatWasMeasured();
    void chartHasARowPerRun();
    void chartLaysManyRowsOutInColumns_data();
    void chartLaysManyRowsOutInColumns();
    void jsonReadsBackAsWritten();
    void refusesWhatIsNoReport_data();
    void refusesWhatIsNoReport();
    void comparisonMarksWhatChanged_data();
    void comparisonMarksWhatChanged();
    void comparisonPairsTheConfigurationsOfTwoBuilds();
    void comparisonShowsWhatItCannotCompare();
    void comparisonStatisticsByHand();
    void comparisonHoldsTheFalseDiscoveryRate();
    void comparisonPairsWhatDiffersOnPurpose_data();
    void comparisonPairsWhatDiffersOnPurpose();
    void comparisonWarnsOfUnlikeContexts();
    void comparisonNeedsAConfigurationInCommon();
    void comparisonCountsTheNoiseBetweenRuns_data();
    void comparisonCountsTheNoiseBetweenRuns();
    void comparisonSaysWhatOneRunASideCannotTell();
    void comparisonTakesSeveralReportsASide();
    void repeatsArePooledWithTheirSpread();
    void warnsOfNoiseThatHidesSmallDifferences_data();
    void warnsOfNoiseThatHidesSmallDifferences();
    void warnsOfSpinsWithoutFreeCores_data();
    void warnsOfSpinsWithoutFreeCores();
    void namesTheDesktopsMeasuredOn_data();
    void namesTheDesktopsMeasuredOn();
    void csvQuotesWhatNeedsQuoting_data();
    void csvQuotesWhatNeedsQuoting();
};

// The rows pin down the nearest-rank definition: sort the n samples and take the one at rank
// ceil(p * n), without interpolating between neighbours. An expected percentile is therefore one
// of the samples themselves.
void ProbeReportTest::percentiles_data()
{
    QTest::addColumn<QList<double>>("samples");
    QTest::addColumn<double>("p50");
    QTest::addColumn<double>("p75");
    QTest::addColumn<double>("p98");
    QTest::addColumn<double>("max");

    QTest::newRow("one sample is every percentile") << QList<double>{4.5} << 4.5 << 4.5 << 4.5 << 4.5;
    // Ranks for two samples: ceil(0.5 * 2) = 1 gives the lower one, while ceil(0.75 * 2) = 2 and
    // ceil(0.98 * 2) = 2 give the upper one. The input is in descending order, so the row also
    // fails if the samples are not sorted.
    QTest::newRow("two: the median is the lower one") << QList<double>{9.0, 1.0} << 1.0 << 9.0 << 9.0 << 9.0;
    QTest::newRow("four") << QList<double>{4.0, 3.0, 2.0, 1.0} << 2.0 << 3.0 << 4.0 << 4.0;
    // Equal samples take up a rank each: rank 3 of 2, 2, 2, 7 is still 2, and p98 at rank 4 is 7.
    // If duplicates were merged, p75 would become 7.
    QTest::newRow("ties") << QList<double>{2.0, 2.0, 2.0, 7.0} << 2.0 << 2.0 << 7.0 << 7.0;
    // Nearest rank: ceil(0.98 * 50) = 49 exactly, not 50 by rounding.
    QTest::newRow("50: p98 is the 49th") << scrambledOneTo(50) << 25.0 << 38.0 << 49.0 << 50.0;
    // The default sample count: ceil(0.98 * 60) = 59, the second largest.
    QTest::newRow("60: p98 is the second largest") << scrambledOneTo(60) << 30.0 << 45.0 << 59.0 << 60.0;
    // Here n * p is whole for all three percentiles, so the ranks are 50, 75 and 98 without
    // rounding up.
    QTest::newRow("100") << scrambledOneTo(100) << 50.0 << 75.0 << 98.0 << 100.0;
    // Of 60 samples 59 are 1, and the p98 is the 59th. A single outlier can therefore not reach
    // p98 at this count, but two would.
    QTest::newRow("one outlier sets max, not p98")
        << QList<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 250}
        << 1.0 << 1.0 << 1.0 << 250.0;
}

// QTEST compares with the column of that name in the current row, so the names here must match
// those given to addColumn() above. Doubles are compared fuzzily, not bit by bit.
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

// No samples give NaN rather than 0, because 0 ms would read as a very fast result. NaN does not
// equal itself, hence qIsNaN() instead of a plain comparison, and the formatted text shows a dash
// in its place.
void ProbeReportTest::emptySummaryIsNotMeasured()
{
    const LatencySummary summary = probe::summarize({});
    QVERIFY(summary.isEmpty());
    QVERIFY(qIsNaN(summary.p50));
    QVERIFY(qIsNaN(summary.max));
    QCOMPARE(probe::formatMs(summary.p98), QStringLiteral("-"));
}

void ProbeReportTest::loadExpectation_data()
{
    QTest::addColumn<QString>("load");
    QTest::addColumn<double>("periodMs");
    QTest::addColumn<double>("meanWaitMs");
    QTest::addColumn<double>("passesPerSecond");
    QTest::addColumn<double>("floorMs");    // over a twin of p50 1 ms
    QTest::addColumn<double>("lateCutMs");  // over a twin of p98 1.5 ms
    QTest::addColumn<int>("streamSpacingUs");
    QTest::addColumn<double>("phaseSpanMs");
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<double>("p50Alone");     // no further block, twin p50 1 ms
    QTest::addColumn<double>("p50Waiting");   // 60 % wait one further block

    // Always busy: half a block's wait; the twin's tail is under a quarter
    // block, which sets the cut. Of 100 inputs the 50th is the 10th of the
    // 60 that waited: a block and a sixth of one.
    QTest::newRow("sleep:10") << "sleep:10" << 10.0 << 5.0 << 100.0 << 6.0 << 12.5 << 5000 << 10.5 << 15 << 6.0
                              << 10 + 10 * 0.1 / 0.6 + 1;
    // Busy 2 ms of every 16: an eighth of the inputs wait 1 ms on average;
    // the twin's tail is more than a quarter block. A thread that idles has
    // no predicted p50.
    QTest::newRow("sleep:2@16") << "sleep:2@16" << 16.0 << 0.125 << 62.5 << 1.125 << 3.5 << 8000 << 16.5 << 24
                                << qQNaN() << qQNaN();
    // With half the inputs or more waiting, the median is in their group.
    QTest::newRow("spin:50") << "spin:50" << 50.0 << 25.0 << 20.0 << 26.0 << 62.5 << 25000 << 50.5 << 75 << 26.0
                             << 50 + 50 * 0.1 / 0.6 + 1;
    // Nothing to wait for; its inputs are timed as the test bed's.
    QTest::newRow("none") << "none" << qQNaN() << qQNaN() << qQNaN() << qQNaN() << qQNaN() << 5000 << 10.5 << 15
                          << qQNaN() << qQNaN();
}

void ProbeReportTest::loadExpectation()
{
    QFETCH(QString, load);
    const probe::LoadExpectation expected(loadOf(load));
    QFETCH(double, periodMs);
    QFETCH(double, meanWaitMs);
    QFETCH(double, passesPerSecond);
    QFETCH(double, floorMs);
    QFETCH(double, lateCutMs);
    QFETCH(int, streamSpacingUs);
    QFETCH(double, phaseSpanMs);
    QFETCH(int, quietMs);
    QFETCH(double, p50Alone);
    QFETCH(double, p50Waiting);
    QVERIFY2(sameMs(expected.periodMs(), periodMs), qPrintable(QString::number(expected.periodMs())));
    QVERIFY2(sameMs(expected.meanWaitMs(), meanWaitMs), qPrintable(QString::number(expected.meanWaitMs())));
    QVERIFY2(sameMs(expected.passesPerSecond(), passesPerSecond), qPrintable(QString::number(expected.passesPerSecond())));
    QVERIFY2(sameMs(expected.floorMs(1), floorMs), qPrintable(QString::number(expected.floorMs(1))));
    QVERIFY2(sameMs(expected.lateCutMs(1.5), lateCutMs), qPrintable(QString::number(expected.lateCutMs(1.5))));
    QCOMPARE(expected.streamSpacing().count(), streamSpacingUs);
    QVERIFY2(sameMs(expected.phaseSpanMs(), phaseSpanMs), qPrintable(QString::number(expected.phaseSpanMs())));
    QCOMPARE(int(expected.quietBetweenInputs().count()), quietMs);
    QVERIFY2(sameMs(expected.predictedP50Ms(1, 0), p50Alone), qPrintable(QString::number(expected.predictedP50Ms(1, 0))));
    QVERIFY2(sameMs(expected.predictedP50Ms(1, 1, 0.6), p50Waiting),
             qPrintable(QString::number(expected.predictedP50Ms(1, 1, 0.6))));
    // A twin unmeasured leaves the floor unknown, but not the cut: a quarter
    // block still tells the groups apart.
    QVERIFY(qIsNaN(expected.floorMs(qQNaN())));
    QVERIFY(sameMs(expected.lateCutMs(qQNaN()),
                   expected.load().isNone() ? qQNaN() : expected.load().blockMs() * 1.25));
}

void ProbeReportTest::loadAsMeasured_data()
{
    QTest::addColumn<QString>("load");
    QTest::addColumn<double>("passesPerSecond");  // voluntary context switches
    QTest::addColumn<double>("slotsPerSecond");   // as the program counted them, once it has ended
    QTest::addColumn<QString>("measured");

    QTest::newRow("as it says") << "sleep:10" << 100.0 << qQNaN() << "sleep:10";
    // A busy machine's late wake-ups, or the pass's own work: the load it says.
    QTest::newRow("within the noise") << "sleep:10" << 90.0 << qQNaN() << "sleep:10";
    QTest::newRow("a block 2.5 ms longer") << "sleep:10" << 80.0 << qQNaN() << "sleep:12.5";
    // More switches than blocks are other waits: a block is never shorter.
    QTest::newRow("more switches than blocks") << "sleep:10" << 120.0 << qQNaN() << "sleep:10";
    QTest::newRow("not measured") << "sleep:10" << qQNaN() << qQNaN() << "sleep:10";
    // What the probe knows before it times the inputs, as they were timed.
    QTest::newRow("a sleep by its switches") << "sleep:10" << 80.0 << 100.0 << "sleep:12.5";
    // A spin gives nothing up: only a count of its slots tells.
    QTest::newRow("a spin without a count") << "spin:10" << 2.0 << qQNaN() << "spin:10";
    QTest::newRow("a spin counted") << "spin:10" << 2.0 << 50.0 << "spin:20";
    QTest::newRow("a short block and its pass's work") << "sleep:1" << 800.0 << qQNaN() << "sleep:1";
    // With an interval the rate is the timer's, not the block's.
    QTest::newRow("an interval") << "sleep:2@16" << 40.0 << qQNaN() << "sleep:2@16";
    QTest::newRow("none") << "none" << 0.0 << qQNaN() << "none";
}

void ProbeReportTest::loadAsMeasured()
{
    QFETCH(QString, load);
    QFETCH(double, passesPerSecond);
    QFETCH(double, slotsPerSecond);
    probe::LoadFigures atRest;
    atRest.passesPerSecond = passesPerSecond;
    atRest.timerSlotsPerSecond = slotsPerSecond;
    QTEST(probe::LoadExpectation::asMeasured(loadOf(load), atRest).text(), "measured");
}

void ProbeReportTest::furtherBlocksFollowTheMechanism()
{
    Configuration configuration = run("qt6", "default", "loadbed", {}, {}).configuration;
    QCOMPARE(probe::LoadExpectation::furtherBlocks(configuration), 1);
    configuration.dispatcher = probe::Dispatcher::NoGlib;
    QCOMPARE(probe::LoadExpectation::furtherBlocks(configuration), 0);
    configuration.platform = probe::Platform::Wayland;
    QCOMPARE(probe::LoadExpectation::furtherBlocks(configuration), 2);
}

// A tenth and half a millisecond over the block: neither a busy machine's
// late wake-ups nor a pass's own work beside a short block.
void ProbeReportTest::blocksLongerThanItSaysBeyondTheNoise()
{
    const auto longer = [](const char *load, const char *measured) {
        return probe::LoadExpectation::blocksLongerThanItSays(loadOf(QLatin1String(load)), loadOf(QLatin1String(measured)));
    };
    QVERIFY(!longer("sleep:10", "sleep:10.1"));
    QVERIFY(!longer("sleep:10", "sleep:11.5"));
    QVERIFY(longer("sleep:10", "sleep:12.2"));
    QVERIFY(!longer("sleep:1", "sleep:1.4"));
    QVERIFY(longer("spin:50", "spin:60"));
    QVERIFY(!longer("none", "none"));
}

// Two loads in one report: each run's floor and cut follow its own load,
// as it measured it, and its own twin; the legend names each load.
void ProbeReportTest::floorAndLateCutFollowEachRunsLoad()
{
    Report report;
    report.samplesPerMeasure = 4;
    report.runs << loadedRun("stock", "sleep:10", 100, {6, 8, 14, 16})
                << run("stock", "default", "twin", {1, 1, 1, 1}, {1, 1, 1, 1.5})
                << loadedRun("long", "sleep:20", 50, {11, 15, 25, 35})
                << run("long", "default", "twin", {2, 2, 2, 2}, {2, 2, 2, 6})
                // Blocks 12.5 ms where it says 10: judged by what it does.
                << loadedRun("planted", "sleep:10", 80, {6, 8, 14, 16})
                << run("planted", "default", "twin", {1, 1, 1, 1}, {1, 1, 1, 1});
    const probe::ReportFigures figures(report);
    const auto floorAndCut = [&figures](int index) {
        const probe::RunFigures &run = figures.runs.at(index);
        return QList<double>{run.key.floorMs, run.key.lateCutMs, run.wheel.floorMs, run.wheel.lateCutMs};
    };
    // Half a block plus the twin's p50; a block plus the larger of the
    // twin's p98 and a quarter block.
    QCOMPARE(floorAndCut(0), (QList<double>{6, 12.5, 6, 12.5}));
    QCOMPARE(floorAndCut(2), (QList<double>{12, 25, 12, 26}));
    QCOMPARE(floorAndCut(4), (QList<double>{7.25, 15.625, 7.25, 15.625}));
    QCOMPARE(figures.runs.at(4).measuredLoad.text(), QStringLiteral("sleep:12.5"));
    // The twin has no load: neither floor nor cut.
    QVERIFY(qIsNaN(figures.runs.at(1).key.floorMs));
    QVERIFY(qIsNaN(figures.runs.at(1).key.lateCutMs));
    QCOMPARE(figures.pooled.at(2).key.floorMs, 12.0);
    QCOMPARE(figures.loads, (QList<BlockLoad>{loadOf("sleep:10"), loadOf("sleep:20")}));
    const QString text = probe::formatReport(figures);
    QVERIFY2(text.contains(QStringLiteral("floor = mean wait for the block as measured (sleep:10: 5.0 ms, "
                                          "sleep:20: 10.0 ms) + twin p50")),
             qPrintable(text));
    // The run that blocks longer than it says is named, the others not.
    QCOMPARE(text.count(QStringLiteral("LONGER BLOCK THAN ITS LOAD")), 1);
    QVERIFY2(text.contains(QStringLiteral("LONGER BLOCK THAN ITS LOAD: planted default load sleep:10 ran 80.0 blocks a second "
                                          "at rest, 12.5 ms each, where its load, sleep:10, lets one expect 100.0\n")),
             qPrintable(text));
    const QJsonObject json = probe::toJson(figures);
    const QJsonObject longRun = json.value(QStringLiteral("runs")).toArray().at(2).toObject();
    QCOMPARE(longRun.value(QStringLiteral("keyToPaint")).toObject().value(QStringLiteral("lateCutMs")).toDouble(), 25.0);
}

// Each side's late samples are those over its own runs' cuts: a block
// 2 ms longer that keeps the same share of inputs waiting one more block
// shows that share unchanged and the late ones later, not a share that
// a fixed cut would have doubled.
void ProbeReportTest::comparisonJudgesEachSideByItsOwnLoad()
{
    QList<double> stock;
    QList<double> longer;
    for (int i = 0; i < 30; ++i) {
        stock << 5 << 16;    // the running block only, or one more
        longer << 14 << 20;  // the same, of blocks 12 ms long
    }
    const probe::ComparedSide before =
        side(QStringLiteral("a.json"), {loadedRun("qt6", "sleep:10", 100, stock)});
    // The report says sleep:10, as a change nobody told it about would.
    const probe::ComparedSide after =
        side(QStringLiteral("b.json"), {loadedRun("qt6", "sleep:10", 1000.0 / 12, longer)});
    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY2(probe::compareReports(before, after, &changes, &error), qPrintable(error));
    QCOMPARE(changes.size(), 2);
    const probe::ConfigurationChange &key = changes.constFirst();
    QCOMPARE(key.beforeLoad.lateCutMs, 12.5);
    QCOMPARE(key.afterLoad.lateCutMs, 15.0);
    QCOMPARE(key.afterLoad.load.text(), QStringLiteral("sleep:10"));
    QVERIFY(sameMs(key.afterLoad.measured.blockMs(), 12));
    const auto figure = [&key](probe::Figure which) {
        for (const auto &[each, change] : key.figures) {
            if (each == which)
                return change;
        }
        return probe::Change();
    };
    QCOMPARE(figure(probe::Figure::LateShare).before, 0.5);
    QCOMPARE(figure(probe::Figure::LateShare).after, 0.5);
    QCOMPARE(figure(probe::Figure::LateP50).change, 4.0);
    const QString text = probe::formatComparison(probe::Comparison(before, after, changes));
    // Each side's load as said, its block as measured and its cuts.
    static const QRegularExpression loadsOfA(QStringLiteral("^default load sleep:10 +A +sleep:10 +10\\.0 +12\\.5 +12\\.5$"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression loadsOfB(QStringLiteral("^ +B +sleep:10 +12\\.0 +15\\.0 +15\\.0$"),
                                             QRegularExpression::MultilineOption);
    QVERIFY2(text.contains(loadsOfA), qPrintable(text));
    QVERIFY2(text.contains(loadsOfB), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("LONGER BLOCK THAN ITS LOAD: B's runs of default load sleep:10 blocked 12.0 ms")));
    QVERIFY(!text.contains(QStringLiteral("A's runs")));
}

void ProbeReportTest::comparisonRefusesDifferentLoadsUnlessPaired()
{
    const probe::ComparedSide before = side(QStringLiteral("a.json"), {loadedRun("qt6", "sleep:10", 100, bimodal())});
    const probe::ComparedSide after =
        side(QStringLiteral("b.json"), {loadedRun("qt6", "sleep:20", 50, shifted(bimodal(), 10))});
    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY(!probe::compareReports(before, after, &changes, &error));
    QVERIFY2(error.endsWith(QStringLiteral("; default load sleep:10: its load is sleep:10 in a.json, sleep:20 in b.json "
                                           "(--pair load=sleep:10:sleep:20 pairs them)")),
             qPrintable(error));
    const QList<probe::UncomparedConfiguration> uncompared = probe::uncomparedConfigurations(before, after);
    QCOMPARE(uncompared.size(), 1);
    QVERIFY(uncompared.constFirst().loadsDiffer);

    probe::AxisPair pair;
    QVERIFY2(probe::AxisPair::parseLoads(QStringLiteral("sleep:10=sleep:20"), &pair, &error), qPrintable(error));
    QVERIFY2(probe::compareReports(before, after, &changes, &error, {pair}), qPrintable(error));
    QCOMPARE(changes.size(), 2);
    // Each side by its own cut: a block and a quarter of each.
    QCOMPARE(changes.constFirst().beforeLoad.lateCutMs, 12.5);
    QCOMPARE(changes.constFirst().afterLoad.lateCutMs, 25.0);
    QVERIFY(probe::uncomparedConfigurations(before, after, {pair}).isEmpty());
    // A pair of other loads pairs nothing here.
    QVERIFY(probe::AxisPair::parseLoads(QStringLiteral("sleep:10=sleep:12"), &pair, &error));
    QVERIFY(!probe::compareReports(before, after, &changes, &error, {pair}));
    // Where B ran A's load too, the pair would pool two loads of B: refused.
    QVERIFY(probe::AxisPair::parseLoads(QStringLiteral("sleep:10=sleep:20"), &pair, &error));
    const probe::ComparedSide bothLoads =
        side(QStringLiteral("b.json"), {loadedRun("qt6", "sleep:10", 100, bimodal()),
                                        loadedRun("qt6", "sleep:20", 50, shifted(bimodal(), 10))});
    QVERIFY(!probe::compareReports(before, bothLoads, &changes, &error, {pair}));
    QCOMPARE(error, QStringLiteral("--pair: b.json has runs of default load sleep:10 under each load of sleep:10, "
                                   "sleep:20, which would be pooled"));
    // Without the pair each load of B stands for itself: B's sleep:20 is
    // B's alone, neither refused nor compared.
    QVERIFY2(probe::compareReports(before, bothLoads, &changes, &error), qPrintable(error));
    QCOMPARE(changes.size(), 2);
    const QList<probe::UncomparedConfiguration> onlyInB = probe::uncomparedConfigurations(before, bothLoads);
    QCOMPARE(onlyInB.size(), 1);
    QCOMPARE(onlyInB.constFirst().configuration, QStringLiteral("default load sleep:20"));
    QCOMPARE(onlyInB.constFirst().reason, QStringLiteral("not in a.json"));

    for (const char *bad : {"sleep:10", "sleep:10=", "sleep:10=bogus:1", "sleep:10=sleep:20=sleep:30"}) {
        QVERIFY2(!probe::AxisPair::parseLoads(QLatin1String(bad), &pair, &error), bad);
        QVERIFY2(error.startsWith(QStringLiteral("--pair-loads \"%1\"").arg(QLatin1String(bad))), qPrintable(error));
    }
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
    // A floor is the twin's p50 plus half a block, 5 ms. The no-glib twin's keys 1, 1, 5 have a
    // p50 of 1, which gives 6, and its single wheel sample of 4 gives 9. Using the default twin by
    // mistake would give 7 and 8.
    QTest::newRow("loaded, no-glib") << "qt6" << "no-glib" << "loadbed" << 6.0 << 9.0;
    // The qt6 build does have a twin with this dispatcher, but a floor must not be borrowed from
    // another build, so the result is unknown.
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
    // The subject need not be a member of the list: the twin is looked up by the subject's
    // configuration. Its own samples of 10 ms must not show in the result.
    const RunResult subject = run(build, dispatcher, program, {10}, {10});
    const double key = probe::physicalFloorMs(runs, subject, Measure::Key);
    const double wheel = probe::physicalFloorMs(runs, subject, Measure::Wheel);
    // The key column alone decides the branch, so a row must leave both floors unknown or neither.
    if (qIsNaN(keyFloor)) {
        QVERIFY(qIsNaN(key));
        QVERIFY(qIsNaN(wheel));
    } else {
        QCOMPARE(key, keyFloor);
        QCOMPARE(wheel, wheelFloor);
    }
}

// Formats a report with a good run, its twin and a failed run, then looks for particular lines.
// The checks go by content and not by line number, so further lines in the report do not break
// them.
void ProbeReportTest::tableShowsEveryRunFailureAndOverhead()
{
    Report report;
    report.samplesPerMeasure = 3;
    report.roundTripMs = {0.04, 0.05, 0.06};
    report.runs << run("qt6", "default", "loadbed", {6, 8, 12}, {7, 9, 20});
    report.runs.last().idle.passesPerSecond = 97.5;
    report.runs.last().exitStatus = 0;
    report.runs.last().qtVersion = QStringLiteral("6.8.2");
    report.runs << run("qt6", "default", "twin", {1, 2, 3}, {1, 2, 3});
    // This run stopped half-way: it reached one step, failed at a later one and has no samples. It
    // must still get its rows in the tables, besides the line that says what failed.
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
    // The run has a row in two tables, and asking for the p50 of 8.0 picks the one with the
    // latencies. If no line matches, value(0) yields an empty string, so the comparison below
    // fails instead of reading past the end of the list.
    const QString loadedLatency = lines.filter(QRegularExpression(QStringLiteral("^qt6 default loadbed .* 8\\.0 "))).value(0);
    // The Qt it loaded; p50 8, p75 12, p98 12, max 12, floor 5 + 2; wheels 9, 20, 20, 20, floor 5 + 2.
    QCOMPARE(loadedLatency.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(3),
             (QStringList{"6.8.2", "8.0", "12.0", "12.0", "12.0", "7.0", "9.0", "20.0", "20.0", "20.0", "7.0"}));
    QVERIFY(text.contains(QStringLiteral("97.5")));
    QVERIFY(text.contains(QStringLiteral("FAILED qt5 no-glib loadbed at step release-to-dialog-map: no dialog was mapped")));
    QVERIFY(text.contains(QStringLiteral("X11 round trip p50 0.050 ms")));
    QVERIFY(!report.allSucceeded());
}

// JSON has no NaN, so an unknown figure must be written as null, distinct from a measured 0. The
// second key sample has a wait and an echo and the first has neither, which puts a measured and an
// unmeasured echo side by side.
void ProbeReportTest::jsonHoldsEverySampleAndNullForUnmeasured()
{
    Report report;
    report.samplesPerMeasure = 2;
    report.runs << run("qt6", "default", "loadbed", {6, 8}, {});
    report.runs.first().keySamples[1].waitMs = 4.25;
    report.runs.first().keySamples[1].echoMs = 0.125;

    const QJsonObject json = probe::toJson(report);
    // The missing wheel samples do not make the run a failure, as it names no failed step.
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
    // The p50 of 6 and 8 is rank ceil(0.5 * 2) = 1, the lower one, and not their mean of 7.
    QCOMPARE(keys.value(QStringLiteral("summary")).toObject().value(QStringLiteral("p50")).toDouble(), 6.0);
    QVERIFY(keys.value(QStringLiteral("floorMs")).isNull());  // no twin
    const QJsonObject wheels = first.value(QStringLiteral("wheelToPaint")).toObject();
    QVERIFY(wheels.value(QStringLiteral("summary")).toObject().value(QStringLiteral("p50")).isNull());
    QVERIFY(first.value(QStringLiteral("startToMapMs")).isNull());
}

// The overhead is the mean of latency minus server latency over the key samples that have both:
// 2.4 - 2 = 0.4 and 3.1 - 3 = 0.1, so 0.25 ms. The third key has no server time and must not
// count, neither in the sum nor in the divisor.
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
    // The p50 of the two echoes 0.2 and 0.4 is the lower one by nearest rank. The round trip was
    // given no samples and stays unknown, independent of the echoes.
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
        onWayland.configuration.platform = probe::Platform::Wayland;
        if (onWayland.configuration.program == probe::Program::Twin)
            onWayland.keySamples = samplesOf({2, 2});
        onWayland.keySamples[0].serverLatencyMs = onWayland.keySamples[0].latencyMs - 0.25;
        onWayland.keySamples[1].serverLatencyMs = onWayland.keySamples[1].latencyMs - 0.75;
        report.runs << onWayland;
    }
    const RunResult &loaded = report.runs.at(1);
    QCOMPARE(loaded.configuration.label(), QStringLiteral("qt6 default wayland loadbed"));
    QCOMPARE(probe::physicalFloorMs(report.runs, loaded, probe::Measure::Key),
             probe::LoadExpectation(BlockLoad::testBed()).meanWaitMs() + 2);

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

void ProbeReportTest::contextNamesWhatWasMeasured_data()
{
    QTest::addColumn<QStringList>("platforms");
    QTest::addColumn<QStringList>("present");  // parts of the table
    QTest::addColumn<QStringList>("absent");
    const QString x11Overhead = QStringLiteral("Probe overhead: X11 round trip");
    const QString waylandOverhead = QStringLiteral("Probe overhead on Wayland");
    QTest::newRow("X11") << QStringList{"xcb"}
                         << QStringList{x11Overhead, "The X.Org Foundation 1.21.1.7, Openbox 3.6.1"}
                         << QStringList{waylandOverhead, "sway"};
    // Nothing of the X desktop that a Wayland report's probe also ran.
    QTest::newRow("Wayland") << QStringList{"wayland"} << QStringList{waylandOverhead, "load 0.50 before and 0.70 after, sway version 1.7"}
                             << QStringList{x11Overhead, "X.Org", "Openbox", "key echo", "X server"};
    QTest::newRow("both") << QStringList{"xcb", "wayland"}
                          << QStringList{x11Overhead, waylandOverhead, "Openbox 3.6.1, sway version 1.7"}
                          << QStringList();
}

// The context and overhead lines of the platforms measured, as the runner
// records them, and what every program was given.
void ProbeReportTest::contextNamesWhatWasMeasured()
{
    QFETCH(QStringList, platforms);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    Report report;
    report.samplesPerMeasure = 2;
    report.context.toolVersion = QStringLiteral("loadbed-probe 0.1.0");
    report.context.loadBefore.oneMinute = 0.5;
    report.context.loadAfter.oneMinute = 0.7;
    report.context.programArguments = QStringList{QStringLiteral("-style"), QStringLiteral("fusion")};
    report.context.programEnvironment = QStringList{QStringLiteral("QT_SCALE_FACTOR=2")};
    for (const QString &platform : std::as_const(platforms)) {
        RunResult measured = run("qt6", "default", "twin", {1, 2}, {1, 2});
        QVERIFY(probe::fromName(platform, &measured.configuration.platform));
        report.runs << measured;
        if (platform == QLatin1String("xcb")) {
            // As the runner records them only where X11 runs were taken.
            report.roundTripMs = {0.05};
            report.context.xServerVersion = QStringLiteral("The X.Org Foundation 1.21.1.7");
            report.context.windowManagerVersion = QStringLiteral("Openbox 3.6.1");
        } else {
            report.waylandRoundTripMs = {0.04};
            report.context.compositorVersion = QStringLiteral("sway version 1.7");
        }
    }
    const QString text = probe::formatReport(report);
    for (const QString &part : std::as_const(present))
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" missing in:\n") + text));
    for (const QString &part : std::as_const(absent))
        QVERIFY2(!text.contains(part), qPrintable(part + QStringLiteral(" in:\n") + text));
    QVERIFY2(text.contains(QStringLiteral("; every program given the arguments -style fusion; every program's "
                                          "environment with QT_SCALE_FACTOR=2\n")),
             qPrintable(text));
}

// Compares two charts of the same report, before and after a run is added, instead of exact
// pixels, which would depend on fonts and antialiasing. The width must stay and the height must
// grow.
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
    // The one-row chart may already hold pixels of this hue, so a count above 0 would prove
    // little. Only an increase shows that the second run painted more of them.
    QVERIFY(countPixels(two, QColor(40, 110, 190)) > countPixels(one, QColor(40, 110, 190)));
}

void ProbeReportTest::chartLaysManyRowsOutInColumns_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::newRow("one column full") << 40 << 1;
    QTest::newRow("one row more") << 41 << 2;
    QTest::newRow("a matrix of 144") << 144 << 4;
}

// Up to 40 rows a column; more in columns side by side, each as full as the
// others, every row painted, the picture no taller than a screen of 1080.
void ProbeReportTest::chartLaysManyRowsOutInColumns()
{
    QFETCH(int, rows);
    QFETCH(int, columns);
    Report one;
    one.samplesPerMeasure = 3;
    one.runs << run("qt6", "default", "twin", {1, 2, 3}, {1, 2, 3});
    const QImage single = probe::drawChart(one);
    Report report;
    report.samplesPerMeasure = 3;
    for (int i = 0; i < rows; ++i)
        report.runs << run("qt6", "default", "twin", {1, 2, 3}, {1, 2, 3});
    const QImage chart = probe::drawChart(report);
    QVERIFY2(chart.height() <= 1080, qPrintable(QString::number(chart.height())));
    // The columns side by side, each of a label and two panels.
    QVERIFY2(chart.width() >= columns * (single.width() - 32) * (columns > 1 ? 0.6 : 1.0),
             qPrintable(QString::number(chart.width())));
    QVERIFY2(chart.width() < (columns + 1) * (single.width() - 32) * (columns > 1 ? 0.75 : 1.0),
             qPrintable(QString::number(chart.width())));
    // Every row's samples are there: the same few pixels of the twin's
    // colour for each.
    const int perRow = countPixels(single, QColor(40, 110, 190));
    QVERIFY(perRow > 0);
    QVERIFY2(countPixels(chart, QColor(40, 110, 190)) >= rows * perRow / 4,
             qPrintable(QStringLiteral("%1 against %2 a row").arg(countPixels(chart, QColor(40, 110, 190))).arg(perRow)));
}

void ProbeReportTest::jsonReadsBackAsWritten()
{
    Report report;
    report.display = QStringLiteral(":7");
    report.samplesPerMeasure = 3;
    report.seed = 42;
    report.roundTripMs = {0.03, 0.02};
    report.waylandRoundTripMs = {0.05, 0.04, 0.06};
    report.runs << run("sid-qt6", "no-glib", "loadbed", {6, 8, 12}, {7, 9, 20});
    report.runs.last().configuration.root = QStringLiteral("/var/cache/roots/sid");
    report.runs.last().qtVersion = QStringLiteral("6.11.2");
    report.runs.last().keySamples[0].echoMs = 0.25;
    report.runs.last().dialog.cpuPercent = 0.5;
    report.runs.last().peakResidentKiB = 30000;
    RunResult failed = run("qt5", "default", "twin", {}, {});
    failed.failedStep = probe::stepName(probe::Step::StartToMap);
    failed.error = QStringLiteral("the window was not mapped within 10000 ms");
    report.runs << failed;
    RunResult ownQt = run("patched", "default", "loadbed", {6, 7}, {8, 9});
    ownQt.configuration.qt = probe::OwnQt{QStringLiteral("/home/me/qtbase"), QStringLiteral("6.4.2"),
                                          QStringLiteral("bookworm"), QStringLiteral("6.4.2+dfsg-21"),
                                          {QStringLiteral("0001-a.patch")}, QStringLiteral("5d41")};
    report.runs << ownQt;
    for (RunResult &each : report.runs)
        each.configuration.keys = probe::Keys::Pages;
    report.context.toolVersion = QStringLiteral("loadbed-probe 1.0");
    report.context.warnings << QStringLiteral("spinning blocks at 4 runs at a time with 1.0 of 2 cores free");

    const QJsonObject json = probe::toJson(report);
    QCOMPARE(json.value(QStringLiteral("formatVersion")).toInt(), probe::reportFormatVersion);
    Report read;
    QString error;
    QVERIFY2(probe::fromJson(json, &read, &error), qPrintable(error));
    QCOMPARE(probe::toJson(read), json);
    QCOMPARE(probe::formatReport(read), probe::formatReport(report));
    QCOMPARE(read.runs.constFirst().configuration.root, QStringLiteral("/var/cache/roots/sid"));
    QVERIFY(probe::formatReport(read).contains(QStringLiteral("(3 samples each, keys Page Up and Page Down;")));
    QCOMPARE(read.runs.constLast().configuration.qt.patches, QStringList{QStringLiteral("0001-a.patch")});
    QVERIFY(probe::formatReport(read).contains(
        QStringLiteral("Build patched runs on the Qt of /home/me/qtbase: Qt 6.4.2, bookworm 6.4.2+dfsg-21, "
                       "patches 0001-a.patch (5d41)\n")));
}

// Each row is a report with one thing wrong and the beginning of the message expected for it. Most
// start from the valid JSON of an empty report, so the one edit must be what causes the refusal.
void ProbeReportTest::refusesWhatIsNoReport_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("error");

    QJsonObject report = probe::toJson(Report());
    QTest::newRow("another tool's JSON") << QJsonObject{{"tool", "other"}, {"runs", QJsonArray()}}
                                         << "not a report of loadbed-probe";
    QJsonObject noRuns = report;
    noRuns.remove(QStringLiteral("runs"));
    QTest::newRow("no runs") << noRuns << "not a report of loadbed-probe";
    // A report without the field is taken for version 1, which is below the lowest version read,
    // and the message says so. The upper bound comes from the constant, so the row stays right
    // when the format version is raised.
    QJsonObject firstVersion = report;
    firstVersion.remove(QStringLiteral("formatVersion"));
    QTest::newRow("written before the version was") << firstVersion
                                                    << QStringLiteral("a report of format version 1, and this probe reads versions 2 to %1")
                                                           .arg(probe::reportFormatVersion);
    QJsonObject laterVersion = report;
    laterVersion.insert(QStringLiteral("formatVersion"), probe::reportFormatVersion + 1);
    QTest::newRow("a later version") << laterVersion
                                     << QStringLiteral("a report of format version %1").arg(probe::reportFormatVersion + 1);
    // The message names the place in the JSON, here index and key, so that a bad entry can be
    // found in a long report.
    QJsonObject nameless = report;
    nameless.insert(QStringLiteral("runs"), QJsonArray{QJsonObject{{"dispatcher", "default"}}});
    QTest::newRow("a run without its build") << nameless << "runs[0].build: missing";
    // A whole run but for its Qt.
    const auto withQt = [](const QJsonObject &qt) {
        // Qt's JSON classes are values: runs and first are copies, and a change to them does not
        // reach the object they came from. Each one must therefore be put back into its parent,
        // from the inside out.
        Report one;
        one.runs << run("own", "default", "loadbed", {6}, {7});
        QJsonObject json = probe::toJson(one);
        QJsonArray runs = json.value(QStringLiteral("runs")).toArray();
        QJsonObject first = runs.at(0).toObject();
        first.insert(QStringLiteral("qt"), qt);
        runs.replace(0, first);
        json.insert(QStringLiteral("runs"), runs);
        return json;
    };
    QTest::newRow("an own Qt without its path") << withQt(QJsonObject{{"version", "6.4.2"}}) << "runs[0].qt.path: missing";
    // The patches must be strings, and here the first is the number 1. Path and version are given,
    // so that the refusal can only come from the patch, and the message reaches down to its index.
    const QJsonObject numberedPatch = withQt(QJsonObject{{"path", "/q"}, {"version", "6.4.2"}, {"patches", QJsonArray{1}}});
    QTest::newRow("a patch that is no name") << numberedPatch << "runs[0].qt.patches[0]: not a string";
}

void ProbeReportTest::refusesWhatIsNoReport()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, error);
    Report report;
    QString message;
    QVERIFY(!probe::fromJson(json, &report, &message));
    // Only the start of the message is compared, so a row may leave out what follows, as the one
    // for a later version does.
    QVERIFY2(message.startsWith(error), qPrintable(message));
}

void ProbeReportTest::comparisonMarksWhatChanged_data()
{
    QTest::addColumn<QList<double>>("samples");
    QTest::addColumn<double>("shift");
    QTest::addColumn<QStringList>("significant");  // the figures marked

    QTest::newRow("the same samples, one block") << spreadOverABlock() << 0.0 << QStringList();
    QTest::newRow("the same samples, two groups") << bimodal() << 0.0 << QStringList();
    // Before the shift no sample is late, so the median of the late ones is unknown on that side.
    // It cannot be marked and is missing from the list, while the late share can.
    QTest::newRow("10 ms later, one block") << spreadOverABlock() << 10.0
                                            << QStringList{"p50", "p98", "late share"};
    // With two groups, a resample's p50 falls into the faster one often
    // enough that its interval takes in 0 even for a change of 10 ms: why
    // the share and the median of the late ones are compared too. With one
    // run a side the share, 60 % to 93 % as most of the faster group turns
    // late, stays within what the share moves from run to run.
    QTest::newRow("10 ms later, two groups") << bimodal() << 10.0 << QStringList{"p98", "late p50"};
}

void ProbeReportTest::comparisonMarksWhatChanged()
{
    QFETCH(QList<double>, samples);
    QFETCH(double, shift);
    QFETCH(QStringList, significant);

    QList<double> shifted;
    for (double sample : samples)
        shifted << sample + shift;
    const probe::ComparedSide before = side(QStringLiteral("a.json"),
                                              {run("qt6", "default", "loadbed", samples, samples)});
    const probe::ComparedSide after = side(QStringLiteral("b.json"),
                                             {run("qt6", "default", "loadbed", shifted, shifted)});
    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY2(probe::compareReports(before, after, &changes, &error), qPrintable(error));
    QCOMPARE(changes.size(), 2);  // key and wheel
    for (const probe::ConfigurationChange &change : changes) {
        QCOMPARE(change.configuration, QStringLiteral("default loadbed"));
        QCOMPARE(change.figures.size(), 4);
        QStringList marked;
        for (const auto &[figure, value] : change.figures) {
            const QString what = probe::figureName(figure);
            // The late median of samples without late ones is not known,
            // and a share of none late on either side is not judged.
            if (figure == probe::Figure::LateShare && value.before == 0 && value.after == 0) {
                QCOMPARE(value.notJudged, QStringLiteral("0 % on both sides"));
                continue;
            }
            QCOMPARE(value.isKnown(), !qIsNaN(value.before) && !qIsNaN(value.after));
            if (!value.isKnown())
                continue;
            QVERIFY2(value.low <= value.change && value.change <= value.high, qPrintable(what));
            if (value.isSignificant())
                marked << what;
        }
        QCOMPARE(marked, significant);
        // p50 and p98 move by the whole shift, significant or not.
        QVERIFY(qFuzzyCompare(1 + change.figures.at(0).second.change, 1 + shift));
        QVERIFY(qFuzzyCompare(1 + change.figures.at(1).second.change, 1 + shift));
    }
    static const QRegularExpression markedLine(QStringLiteral("\\*$"), QRegularExpression::MultilineOption);
    static const QRegularExpression firstLine(QStringLiteral("^default loadbed  key p50 +1:1 "),
                                              QRegularExpression::MultilineOption);
    const QString text = probe::formatComparison(probe::Comparison(before, after, changes));
    QCOMPARE(text.count(markedLine), 2 * significant.size());
    QVERIFY(text.contains(firstLine));
}

void ProbeReportTest::comparisonPairsTheConfigurationsOfTwoBuilds()
{
    // One build on each side: compared whatever their names.
    const QList<RunResult> bookwormRuns{run("bookworm-qt6", "default", "loadbed", bimodal(), bimodal()),
                                        run("bookworm-qt6", "default", "twin", {1, 2}, {1, 2})};
    const QList<RunResult> trixieRuns{run("trixie-qt6", "default", "loadbed", bimodal(), bimodal()),
                                      run("trixie-qt6", "no-glib", "loadbed", bimodal(), bimodal())};
    const probe::ComparedSide bookworm = side(QStringLiteral("a.json"), bookwormRuns);
    const probe::ComparedSide trixie = side(QStringLiteral("b.json"), trixieRuns);
    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY2(probe::compareReports(bookworm, trixie, &changes, &error), qPrintable(error));
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.constFirst().configuration, QStringLiteral("default loadbed"));

    // Several builds on a side: only those of the same name meet, unless
    // one build of it is chosen.
    probe::ComparedSide both = side(QStringLiteral("all.json"), bookwormRuns + trixieRuns);
    QVERIFY2(probe::compareReports(bookworm, both, &changes, &error), qPrintable(error));
    QCOMPARE(changes.size(), 4);
    QCOMPARE(changes.constFirst().configuration, QStringLiteral("bookworm-qt6 default loadbed"));
    both.reports.first().build = QStringLiteral("trixie-qt6");
    QVERIFY2(probe::compareReports(bookworm, both, &changes, &error), qPrintable(error));
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.constFirst().configuration, QStringLiteral("default loadbed"));

    // A build on a Qt of its own is named by that Qt, patches and all.
    probe::ComparedSide patched = trixie;
    for (probe::ComparedRun &each : patched.reports.first().runs)
        each.configuration.qt = probe::OwnQt{QStringLiteral("/q/patched"), QStringLiteral("6.4.2"), QString(), QString(),
                                             {QStringLiteral("0001-a.patch")}, QString()};
    QVERIFY2(probe::compareReports(bookworm, patched, &changes, &error), qPrintable(error));
    QVERIFY(probe::formatComparison(probe::Comparison(bookworm, patched, changes))
                .contains(QStringLiteral("trixie-qt6 (the Qt of /q/patched: Qt 6.4.2, patches 0001-a.patch)")));
}

// Both sides have a default loadbed, but that of b.json failed and has no samples, so there is
// nothing to compare. The message must list for each side what it has samples for, which leaves
// the failed run out.
void ProbeReportTest::comparisonNeedsAConfigurationInCommon()
{
    RunResult failed = run("qt6", "default", "loadbed", {}, {});
    failed.failedStep = probe::stepName(probe::Step::StartToMap);
    const probe::ComparedSide before = side(QStringLiteral("a.json"), {run("qt6", "default", "loadbed", {5}, {5})});
    const probe::ComparedSide after =
        side(QStringLiteral("b.json"), {failed, run("qt6", "no-glib", "loadbed", {5}, {5})});
    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY(!probe::compareReports(before, after, &changes, &error));
    QCOMPARE(error, QStringLiteral("a.json and b.json have no configuration in common "
                                   "(a.json: default loadbed; b.json: no-glib loadbed)"));
}

// A configuration that is in one report only, or has no samples on a
// side, gets a row of its own under the table; none is left out unseen.
void ProbeReportTest::comparisonShowsWhatItCannotCompare()
{
    RunResult failed = run("qt6", "default", "twin", {}, {});
    failed.failedStep = probe::stepName(probe::Step::StartToMap);
    const probe::ComparedSide before =
        side(QStringLiteral("a.json"), {run("qt6", "default", "loadbed", bimodal(), bimodal()),
                                        run("qt6", "default", "twin", {1, 2}, {1, 2}),
                                        run("qt6", "no-glib", "loadbed", {}, {})});
    const probe::ComparedSide after =
        side(QStringLiteral("b.json"), {run("qt6", "default", "loadbed", bimodal(), bimodal()), failed,
                                        run("qt6", "no-glib", "loadbed", bimodal(), bimodal()),
                                        run("qt6", "no-glib", "twin", {1, 2}, {1, 2}),
                                        run("qt6", "default", "loadbed", bimodal(), bimodal())});
    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY2(probe::compareReports(before, after, &changes, &error), qPrintable(error));
    // The second run of default loadbed in b.json is one more repeat of it.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.constFirst().afterRuns, 2);

    const QList<probe::UncomparedConfiguration> uncompared = probe::uncomparedConfigurations(before, after);
    QStringList described;
    for (const probe::UncomparedConfiguration &configuration : uncompared)
        described << configuration.configuration + QStringLiteral(": ") + configuration.reason;
    QCOMPARE(described, QStringList({"default twin: no samples in b.json (start-to-map failed)",
                                     "no-glib loadbed: no samples in a.json", "no-glib twin: not in a.json"}));
    const QString text = probe::formatComparison(probe::Comparison(before, after, changes));
    const QString table = text.mid(text.indexOf(QStringLiteral("\nNot compared:\n")));
    QVERIFY2(!table.isEmpty(), qPrintable(text));
    for (const probe::UncomparedConfiguration &configuration : uncompared) {
        QVERIFY2(table.contains(QRegularExpression(QStringLiteral("^%1 +%2$")
                                                       .arg(QRegularExpression::escape(configuration.configuration),
                                                            QRegularExpression::escape(configuration.reason)),
                                                   QRegularExpression::MultilineOption)),
                 qPrintable(table));
    }

    // Where everything pairs up, nothing is added.
    const probe::ComparedSide paired =
        side(QStringLiteral("c.json"), {run("qt6", "default", "loadbed", bimodal(), bimodal())});
    QVERIFY(probe::uncomparedConfigurations(paired, paired).isEmpty());
    QVERIFY(!probe::formatComparison(probe::Comparison(paired, paired, changes)).contains(QStringLiteral("Not compared")));
}

// The tests the compare rests on, against values worked out by hand.
void ProbeReportTest::comparisonStatisticsByHand()
{
    // Runs 1, 2, 3 against 4, 5, 6: means 2 and 5, variances 1; Welch's
    // standard error sqrt(1/3 + 1/3) = 0.8165 with 4 degrees of freedom,
    // t = 3.674, two-sided p 0.0213; the interval 3 -+ 2.776 * 0.8165.
    const probe::BetweenRunTest welch = probe::betweenRunTest({1, 2, 3}, {4, 5, 6});
    QCOMPARE(welch.change, 3.0);
    QVERIFY(qAbs(welch.interval.low - (3 - 2.2666)) < 1e-3 && qAbs(welch.interval.high - (3 + 2.2666)) < 1e-3);
    QVERIFY2(qAbs(welch.pValue - 0.0213) < 1e-4, qPrintable(QString::number(welch.pValue)));
    // Centred on the change of the runs' mean, which its error describes:
    // runs 1, 1, 4 (mean 2) against 5, 5, 5 is a change of 3, whatever the
    // p50 of the samples pooled says.
    QCOMPARE(probe::betweenRunTest({1, 1, 4}, {5, 5, 5}).change, 3.0);
    // One run against three: the three's variance 1 stands for both,
    // sqrt(1 + 1/3) = 1.1547 with 2 degrees of freedom; t = 1.732 and
    // p = 1 - t / sqrt(2 + t^2) = 0.2254.
    const probe::BetweenRunTest oneToThree = probe::betweenRunTest({10}, {11, 12, 13});
    QCOMPARE(oneToThree.change, 2.0);
    QVERIFY(qAbs(oneToThree.interval.high - (2 + 4.303 * 1.1547)) < 1e-3);
    QVERIFY2(qAbs(oneToThree.pValue - 0.2254) < 1e-4, qPrintable(QString::number(oneToThree.pValue)));
    QVERIFY(!probe::betweenRunTest({10}, {11}).interval.isKnown());
    // Student's t at the table's 97.5 % points is p 0.05 two-sided.
    for (const auto &[t, degrees] : {std::pair{12.706, 1.0}, {4.303, 2.0}, {2.776, 4.0}, {2.228, 10.0}})
        QVERIFY2(qAbs(probe::studentTwoSidedP(t, degrees) - 0.05) < 1e-3, qPrintable(QString::number(degrees)));
    // From a samples' interval: +2 within 1 .. 3 is 1.96 * 2 standard
    // errors from 0, p = erfc(3.92 / sqrt 2) = 8.86e-5; one that just
    // reaches 0 is p 0.05; no change is p 1.
    QVERIFY(qAbs(probe::pValueOf(2, probe::Interval(1, 3)) - 8.8575e-5) < 1e-8);
    QVERIFY(qAbs(probe::pValueOf(-2, probe::Interval(-4, 0)) - 0.05) < 1e-9);
    QCOMPARE(probe::pValueOf(0, probe::Interval(-1, 1)), 1.0);
}

// Benjamini-Hochberg over every figure judged: p 0.001, 0.01, 0.03, 0.04
// and 0.2 of five figures adjust to 0.005, 0.025, 0.05, 0.05 and 0.2
// (m p(k) / k, the least of it from each rank up), so the first four are
// marked. Figures not judged are neither counted nor marked.
void ProbeReportTest::comparisonHoldsTheFalseDiscoveryRate()
{
    const auto judgedChange = [](double pValue) {
        probe::Change change;
        change.before = 1;
        change.after = 2;
        change.change = 1;
        change.low = 0.5;
        change.high = 1.5;
        change.pValue = pValue;
        return change;
    };
    probe::ConfigurationChange key;
    key.figures = {{probe::Figure::P50, judgedChange(0.03)},
                   {probe::Figure::P98, judgedChange(0.2)},
                   {probe::Figure::LateShare, judgedChange(0.001)},
                   {probe::Figure::LateP50, probe::Change()}};
    probe::ConfigurationChange wheel;
    probe::Change notJudged = judgedChange(0.0001);
    notJudged.notJudged = QStringLiteral("0 % on both sides");
    wheel.figures = {{probe::Figure::P50, judgedChange(0.01)},
                     {probe::Figure::P98, judgedChange(0.04)},
                     {probe::Figure::LateShare, notJudged}};
    QList<probe::ConfigurationChange> changes{key, wheel};
    QCOMPARE(probe::markChanges(&changes), 5);
    const QList<double> adjusted{changes.at(0).figures.at(0).second.adjustedP,
                                 changes.at(0).figures.at(1).second.adjustedP,
                                 changes.at(0).figures.at(2).second.adjustedP,
                                 changes.at(1).figures.at(0).second.adjustedP,
                                 changes.at(1).figures.at(1).second.adjustedP};
    const QList<double> expected{0.05, 0.2, 0.005, 0.025, 0.05};
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(qAbs(adjusted.at(i) - expected.at(i)) < 1e-12, qPrintable(QString::number(adjusted.at(i))));
    QStringList marked;
    for (const probe::ConfigurationChange &change : std::as_const(changes)) {
        for (const auto &[figure, value] : change.figures) {
            if (value.isSignificant())
                marked << probe::figureName(figure);
        }
    }
    QCOMPARE(marked, QStringList({"p50", "late share", "p50", "p98"}));
    QVERIFY(!changes.at(1).figures.at(2).second.isSignificant());
    QVERIFY(qIsNaN(changes.at(1).figures.at(2).second.adjustedP));

    // Identical reports: every figure judged, none marked, and the table
    // says how many it judged and names the correction.
    const probe::ComparedSide a = side(QStringLiteral("a.json"), repeatsOf({bimodal(), bimodal(), bimodal()}));
    const probe::ComparedSide b = side(QStringLiteral("b.json"), repeatsOf({bimodal(), bimodal(), bimodal()}));
    QString error;
    QVERIFY2(probe::compareReports(a, b, &changes, &error), qPrintable(error));
    const probe::Comparison comparison(a, b, changes);
    QVERIFY(!comparison.hasChange());
    QVERIFY(comparison.judged > 0);
    const QString text = probe::formatComparison(comparison);
    QVERIFY2(text.contains(QStringLiteral("Benjamini-Hochberg\ncorrection over all %1 figures judged here")
                               .arg(comparison.judged)),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("0 of %1 marked.").arg(comparison.judged)), qPrintable(text));
}

// AXIS=A:B pairs B's runs of value B with A's runs of value A that are
// otherwise alike, through the configuration: B's value is mapped before
// the configurations are compared.
void ProbeReportTest::comparisonPairsWhatDiffersOnPurpose_data()
{
    QTest::addColumn<QString>("pair");
    QTest::addColumn<QString>("axis");    // of B's run, changed to
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");    // the pair as it reads back

    QTest::newRow("accessibility") << "accessibility=off:on" << "accessibility" << "on" << "accessibility=off:on";
    QTest::newRow("dispatcher") << "dispatcher=default:no-glib" << "dispatcher" << "no-glib"
                                << "dispatcher=default:no-glib";
    QTest::newRow("keys") << "keys=arrows:pages" << "keys" << "pages" << "keys=arrows:pages";
    QTest::newRow("platform") << "platform=xcb:wayland" << "platform" << "wayland" << "platform=xcb:wayland";
    QTest::newRow("build") << "build=qt6:qt6-patched" << "build" << "qt6-patched" << "build=qt6:qt6-patched";
}

void ProbeReportTest::comparisonPairsWhatDiffersOnPurpose()
{
    QFETCH(QString, pair);
    QFETCH(QString, axis);
    QFETCH(QString, value);
    QFETCH(QString, text);

    probe::AxisPair parsed;
    QString error;
    QVERIFY2(probe::AxisPair::parse(pair, &parsed, &error), qPrintable(error));
    QCOMPARE(parsed.text(), text);
    // Two builds on B's side, so that the build is part of the pairing.
    QList<RunResult> aRuns{run("qt6", "default", "loadbed", bimodal(), bimodal()),
                           run("qt5", "default", "loadbed", bimodal(), bimodal())};
    RunResult changed = run("qt6", "default", "loadbed", shifted(bimodal(), 1), shifted(bimodal(), 1));
    Configuration &configuration = changed.configuration;
    if (axis == QLatin1String("accessibility"))
        configuration.accessibility = true;
    else if (axis == QLatin1String("build"))
        configuration.build = value;
    else if (axis == QLatin1String("dispatcher"))
        QVERIFY(probe::fromName(value, &configuration.dispatcher));
    else if (axis == QLatin1String("keys"))
        QVERIFY(probe::fromName(value, &configuration.keys));
    else
        QVERIFY(probe::fromName(value, &configuration.platform));
    const probe::ComparedSide before = side(QStringLiteral("a.json"), aRuns);
    const probe::ComparedSide after =
        side(QStringLiteral("b.json"), {changed, run("qt5", "default", "loadbed", bimodal(), bimodal())});
    QList<probe::ConfigurationChange> changes;
    // Unpaired, B's run is a configuration of its own, not in A.
    QVERIFY2(probe::compareReports(before, after, &changes, &error), qPrintable(error));
    QCOMPARE(changes.size(), 2);  // qt5's key and wheel
    QVERIFY(changes.constFirst().configuration.startsWith(QLatin1String("qt5 ")));
    QVERIFY2(probe::compareReports(before, after, &changes, &error, {parsed}), qPrintable(error));
    QCOMPARE(changes.size(), 4);
    QCOMPARE(changes.constFirst().configuration, QStringLiteral("qt6 default loadbed"));
    QCOMPARE(changes.constFirst().figures.constFirst().second.change, 1.0);
    QVERIFY(probe::uncomparedConfigurations(before, after, {parsed}).isEmpty());

    for (const char *bad : {"accessibility", "accessibility=off", "accessibility=off:maybe", "colour=red:blue",
                            "load=sleep:10", "keys=arrows:arrows"}) {
        QVERIFY2(!probe::AxisPair::parse(QLatin1String(bad), &parsed, &error), bad);
        QVERIFY2(error.startsWith(QStringLiteral("--pair \"%1\"").arg(QLatin1String(bad))), qPrintable(error));
    }
    // A load's value holds a colon of its own: the one split where both
    // halves are loads.
    QVERIFY2(probe::AxisPair::parse(QStringLiteral("load=sleep:10:spin:12@20"), &parsed, &error), qPrintable(error));
    QCOMPARE(parsed.text(), QStringLiteral("load=sleep:10:spin:12@20"));
}

// A busy side and sides measured unalike are named above the table; so are
// runs that lie far apart on any figure judged, p98 too.
void ProbeReportTest::comparisonWarnsOfUnlikeContexts()
{
    Report quiet = reportOf(repeatsOf({twinLike(60), twinLike(60)}));
    quiet.context.toolVersion = QStringLiteral("1");
    quiet.context.cores = 16;
    quiet.context.cpuModel = QStringLiteral("a CPU");
    quiet.context.kernel = QStringLiteral("Linux 6.1");
    quiet.context.xServerVersion = QStringLiteral("The X.Org Foundation 12101007");
    quiet.context.loadBefore.oneMinute = 1;
    quiet.context.loadBefore.fiveMinutes = 1;
    quiet.context.loadBefore.fifteenMinutes = 1;
    quiet.context.jobs = 4;
    Report busy = reportOf(repeatsOf({twinLike(60), shifted(twinLike(60), 0.1)}));
    busy.context = quiet.context;
    busy.context.loadBefore.oneMinute = 12;
    busy.context.xServerVersion = QStringLiteral("The X.Org Foundation 12101016");
    // One run of B's with its tail, the slowest quarter of its keys, 3 ms
    // longer: its p98 moves from 1.48 to 4.48 ms, 3.1 over the other run's
    // 1.38, and its p50 stays.
    for (Sample &sample : busy.runs[1].keySamples) {
        if (sample.latencyMs >= 1.34)
            sample.latencyMs += 3;
    }
    const probe::ComparedSide a{QStringLiteral("a.json"), {probe::ComparedReport::of(QStringLiteral("a.json"), quiet)}};
    const probe::ComparedSide b{QStringLiteral("b.json"), {probe::ComparedReport::of(QStringLiteral("b.json"), busy)}};
    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY2(probe::compareReports(a, b, &changes, &error), qPrintable(error));
    const QString warnings = probe::Comparison(a, b, changes).warnings.join(QString());
    QVERIFY2(warnings.contains(QStringLiteral("BUSY MACHINE: B (b.json) was measured at a load average of 12.0 on 16 cores")),
             qPrintable(warnings));
    QVERIFY(!warnings.contains(QStringLiteral("BUSY MACHINE: A")));
    QVERIFY2(warnings.contains(QStringLiteral("NOT MEASURED ALIKE: X server: The X.Org Foundation 12101007 in A, "
                                              "The X.Org Foundation 12101016 in B; load average up to 1.0 in A, 12.0 "
                                              "in B on 16 cores.")),
             qPrintable(warnings));
    QVERIFY2(warnings.contains(QStringLiteral("NOISY RUNS: the runs of no-glib loadbed lie 3.1 ms apart on its key p98")),
             qPrintable(warnings));
    // Alike, quiet and steady: nothing to warn of.
    const probe::ComparedSide again{QStringLiteral("c.json"), {probe::ComparedReport::of(QStringLiteral("c.json"), quiet)}};
    QVERIFY2(probe::compareReports(a, again, &changes, &error), qPrintable(error));
    QVERIFY(probe::Comparison(a, again, changes).warnings.isEmpty());
}

// Defines main(), which sets up the application object and runs the slots. It may stand before the
// definitions that follow, because the class is already declared and main() needs no more than
// that.
QTEST_MAIN(ProbeReportTest)
using Runs = QList<QList<double>>;

void ProbeReportTest::comparisonCountsTheNoiseBetweenRuns_data()
{
    QTest::addColumn<Runs>("before");
    QTest::addColumn<Runs>("after");
    QTest::addColumn<QStringList>("significant");  // the figures marked, key and wheel alike
    QTest::addColumn<QStringList>("notJudged");

    // No sample late on either side: a share of 0 % against 0 % cannot
    // move, and is neither judged nor counted.
    const QStringList noneLate{QStringLiteral("late share")};

    const QList<double> block = spreadOverABlock();
    QTest::newRow("A/A, three runs a side, one block")
        << Runs{shifted(block, 0), shifted(block, 0.3), shifted(block, -0.2)}
        << Runs{shifted(block, 0.2), shifted(block, -0.1), shifted(block, 0.1)} << QStringList() << noneLate;
    // The samples of each run agree to within 0.05 ms about their p50; the
    // runs move by 0.3 ms, as the twin's do. That is no change.
    QTest::newRow("A/A, three runs a side, the twin's noise")
        << Runs{shifted(twinLike(60), 0), shifted(twinLike(60), 0.3), shifted(twinLike(60), 0.1)}
        << Runs{shifted(twinLike(60), 0.3), shifted(twinLike(60), 0), shifted(twinLike(60), 0.25)} << QStringList()
        << noneLate;
    QTest::newRow("2 ms later, three runs a side")
        << Runs{shifted(twinLike(60), 0), shifted(twinLike(60), 0.3), shifted(twinLike(60), 0.1)}
        << Runs{shifted(twinLike(60), 2.3), shifted(twinLike(60), 2.0), shifted(twinLike(60), 2.25)}
        << QStringList{"p50", "p98"} << noneLate;
    // Beyond a thousand samples a side the order statistics stand in for
    // the bootstrap: no change is still none, and 2 ms is still one.
    QTest::newRow("A/A, three runs of 2,000 samples a side")
        << Runs{shifted(twinLike(2000), 0), shifted(twinLike(2000), 0.3), shifted(twinLike(2000), 0.1)}
        << Runs{shifted(twinLike(2000), 0.3), shifted(twinLike(2000), 0), shifted(twinLike(2000), 0.25)}
        << QStringList() << noneLate;
    QTest::newRow("2 ms later, three runs of 2,000 samples a side")
        << Runs{shifted(twinLike(2000), 0), shifted(twinLike(2000), 0.3), shifted(twinLike(2000), 0.1)}
        << Runs{shifted(twinLike(2000), 2.3), shifted(twinLike(2000), 2.0), shifted(twinLike(2000), 2.25)}
        << QStringList{"p50", "p98"} << noneLate;
    QTest::newRow("late ones 5 ms later, three runs of 2,000 samples a side")
        << Runs{withLate(2000, 600), withLate(2000, 600), withLate(2000, 600)}
        << Runs{withLate(2000, 600, 25.0), withLate(2000, 600, 25.0), withLate(2000, 600, 25.0)}
        << QStringList{"p98", "late p50"} << QStringList();
    // 0 of 60 late against 4 of 60: the Wilson interval of 0 % still
    // reaches 6 %, and a p98 of 30 samples is their largest.
    QTest::newRow("0 % to 7 % late of 60 samples") << Runs{withLate(30, 0), withLate(30, 0)}
                                                   << Runs{withLate(30, 2), withLate(30, 2)} << QStringList()
                                                   << QStringList{"p98"};
    QTest::newRow("0 % to 50 % late of 60 samples") << Runs{withLate(30, 0), withLate(30, 0)}
                                                    << Runs{withLate(30, 15), withLate(30, 15)}
                                                    << QStringList{"late share"} << QStringList{"p98"};
    QTest::newRow("p98 of 10 samples, 10 ms later")
        << Runs{shifted(twinLike(10), 0), shifted(twinLike(10), 0.2), shifted(twinLike(10), 0.1)}
        << Runs{shifted(twinLike(10), 10), shifted(twinLike(10), 10.2), shifted(twinLike(10), 10.1)}
        << QStringList{"p50"} << QStringList{"p98", "late share"};
}

void ProbeReportTest::comparisonCountsTheNoiseBetweenRuns()
{
    QFETCH(Runs, before);
    QFETCH(Runs, after);
    QFETCH(QStringList, significant);
    QFETCH(QStringList, notJudged);

    QList<probe::ConfigurationChange> changes;
    QString error;
    QVERIFY2(probe::compareReports(side(QStringLiteral("a.json"), repeatsOf(before)),
                                   side(QStringLiteral("b.json"), repeatsOf(after)), &changes, &error),
             qPrintable(error));
    QCOMPARE(changes.size(), 2);
    for (const probe::ConfigurationChange &change : changes) {
        // Each list of samples was made into one run, so the number of runs must equal the number
        // of lists: the repeats are pooled, but still counted one by one.
        QCOMPARE(change.beforeRuns, int(before.size()));
        QCOMPARE(change.afterRuns, int(after.size()));
        QStringList marked;
        QStringList unjudged;
        for (const auto &[figure, value] : change.figures) {
            if (value.isSignificant())
                marked << probe::figureName(figure);
            // A figure that is not judged carries its reason as text. It is exempt from the check
            // of the interval, and so is one that is unknown on either side.
            if (!value.notJudged.isEmpty())
                unjudged << probe::figureName(figure);
            else if (value.isKnown())
                QVERIFY(value.low <= value.change && value.change <= value.high);
        }
        QCOMPARE(marked, significant);
        QCOMPARE(unjudged, notJudged);
    }
}

// With one run a side, what moves from run to run cannot be told from a
// change: the table says so, and only a change beyond that gets a mark.
void ProbeReportTest::comparisonSaysWhatOneRunASideCannotTell()
{
    const QList<double> twin = twinLike(60);
    const auto compare = [](const QList<QList<double>> &before, const QList<QList<double>> &after) {
        const probe::ComparedSide a = side(QStringLiteral("a.json"), repeatsOf(before));
        const probe::ComparedSide b = side(QStringLiteral("b.json"), repeatsOf(after));
        QList<probe::ConfigurationChange> changes;
        QString error;
        probe::compareReports(a, b, &changes, &error);
        return std::make_pair(changes, probe::formatComparison(probe::Comparison(a, b, changes)));
    };
    // 0.3 ms apart, as two runs of the twin are: no mark, though each run's
    // samples alone would say the p50 moved.
    const auto [noise, noiseText] = compare({twin}, {shifted(twin, 0.3)});
    QVERIFY(!noise.constFirst().figures.constFirst().second.isSignificant());
    QVERIFY2(noiseText.contains(QStringLiteral("ONE RUN A SIDE (runs 1:1)")), qPrintable(noiseText));
    static const QRegularExpression markedLine(QStringLiteral("\\*$"), QRegularExpression::MultilineOption);
    QVERIFY(!noiseText.contains(markedLine));
    // A block later is beyond any run's noise.
    const auto [block, blockText] = compare({twin}, {shifted(twin, 10)});
    QVERIFY(block.constFirst().figures.constFirst().second.isSignificant());
    // Several runs on either side: the spread between them is measured.
    const auto [several, severalText] = compare({twin, shifted(twin, 0.1)}, {shifted(twin, 0.3)});
    QCOMPARE(several.constFirst().beforeRuns, 2);
    QVERIFY(!severalText.contains(QStringLiteral("ONE RUN A SIDE")));
}

void ProbeReportTest::comparisonTakesSeveralReportsASide()
{
    const QList<double> twin = twinLike(60);
    probe::ComparedSide before = side(QStringLiteral("a1.json,a2.json"), {run("qt6", "default", "loadbed", twin, twin)});
    before.reports << side(QStringLiteral("a2.json"), {run("qt6", "default", "loadbed", shifted(twin, 0.2), twin)})
                          .reports;
    const probe::ComparedSide after = side(QStringLiteral("b.json"), repeatsOf({twin, shifted(twin, 0.1)}));
    QList<probe::ConfigurationChange> changes;
    QString error;
    // The no-glib test bed of b.json is in neither of A's reports.
    QVERIFY(!probe::compareReports(before, after, &changes, &error));
    QVERIFY2(error.startsWith(QStringLiteral("a1.json,a2.json and b.json have no configuration in common")),
             qPrintable(error));
    for (probe::ComparedReport &report : before.reports)
        report.runs.first().configuration.dispatcher = probe::Dispatcher::NoGlib;
    QVERIFY2(probe::compareReports(before, after, &changes, &error), qPrintable(error));
    QCOMPARE(changes.constFirst().beforeRuns, 2);
    QCOMPARE(changes.constFirst().afterRuns, 2);
    // Pooled: the p50 of the 120 samples of both reports.
    QList<double> pooled = twin + shifted(twin, 0.2);
    std::sort(pooled.begin(), pooled.end());
    QCOMPARE(changes.constFirst().figures.constFirst().second.before, probe::nearestRankPercentile(pooled, 50));
}

// Two repeats of loadbed and twin, taken in turns, must become two pooled configurations.
// Percentiles are taken from all samples together and not averaged over the repeats, while the
// spread is the distance between the repeats' own figures.
void ProbeReportTest::repeatsArePooledWithTheirSpread()
{
    Report report;
    report.samplesPerMeasure = 4;
    report.repeats = 2;
    report.runs << run("qt6", "default", "loadbed", {6, 8, 12, 14}, {7, 9, 11, 13})
                << run("qt6", "default", "twin", {1, 1, 1, 1}, {2, 2, 2, 2})
                << run("qt6", "default", "loadbed", {7, 9, 13, 15}, {7, 9, 11, 13})
                << run("qt6", "default", "twin", {3, 3, 3, 3}, {2, 2, 2, 2});
    // The runs at 2 and 3 are the second round. The number also decides which twin belongs to a
    // run: the second loadbed must use the second twin.
    report.runs[2].configuration.repeat = 2;
    report.runs[3].configuration.repeat = 2;
    const probe::ReportFigures figures(report);
    QCOMPARE(figures.pooled.size(), 2);
    const probe::PooledConfiguration &loaded = figures.pooled.constFirst();
    QCOMPARE(loaded.runs.size(), 2);
    // Pooled: 6 7 8 9 12 13 14 15, p50 the fourth; the repeats' p50 8 and 9.
    QCOMPARE(loaded.key.latency.count, 8);
    QCOMPARE(loaded.key.latency.p50, 9.0);
    QCOMPARE(loaded.key.spread.p50, 1.0);
    // The wheel samples are the same in both repeats, so their spread is a measured 0.
    QCOMPARE(loaded.wheel.spread.p50, 0.0);
    // The floor from the twin pooled alike: 1 1 1 1 3 3 3 3, p50 1.
    QCOMPARE(loaded.key.floorMs, 6.0);
    // Each repeat's own floor from its own twin.
    QCOMPARE(figures.runs.at(2).key.floorMs, 8.0);

    const QStringList lines = probe::formatReport(figures).split(QLatin1Char('\n'));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^qt6 default loadbed #[12] "))).size(), 2);
    // Two spaces after the label mean that no repeat number follows, which tells the pooled row
    // from those of the repeats. The spread stands in parentheses after the value, and 9.0 (1.0)
    // can only be the key, since the wheel's p50 is also 9 but has a spread of 0.
    const QString pooledRow = lines.filter(QRegularExpression(QStringLiteral("^qt6 default loadbed  "))).value(0);
    QVERIFY2(pooledRow.contains(QStringLiteral(" 9.0 (1.0) ")), qPrintable(pooledRow));
    QVERIFY(lines.filter(QStringLiteral("the 2 repeats of 4 samples each pooled")).size() == 1);
}

void ProbeReportTest::warnsOfNoiseThatHidesSmallDifferences_data()
{
    QTest::addColumn<double>("load");          // over 1 minute, before the runs
    QTest::addColumn<double>("secondRepeat");  // the twin's second repeat, this much later
    QTest::addColumn<double>("secondTail");    // and its slowest quarter this much later again
    QTest::addColumn<QString>("warning");      // empty: none

    QTest::newRow("quiet, repeats close") << 1.5 << 0.2 << 0.0 << QString();
    QTest::newRow("half the cores busy") << 4.0 << 0.2 << 0.0 << QString();
    // The tail alone moved: p98 from 1.48 to 4.48 ms, 3.1 past the first's.
    QTest::newRow("tails wide apart") << 1.5 << 0.1 << 3.0
                                      << "WARNING: the repeats lay wide apart (the p98 of qt6 no-glib twin key by "
                                         "3.1 ms): differences below 3.1 ms cannot be told apart in these figures";
    QTest::newRow("busy") << 6.5
                          << 0.2 << 0.0
                          << "WARNING: the machine was busy (load average 6.5 on 8 cores): differences below 1.0 ms "
                             "cannot be told apart in these figures";
    QTest::newRow("repeats wide apart") << 1.5 << 2.5 << 0.0
                                        << "WARNING: the repeats lay wide apart (the p50 of qt6 no-glib twin key by "
                                           "2.5 ms): differences below 2.5 ms cannot be told apart in these figures";
    QTest::newRow("both") << 9.0 << 2.5 << 0.0
                          << "WARNING: the machine was busy (load average 9.0 on 8 cores) and the repeats lay wide "
                             "apart (the p50 of qt6 no-glib twin key by 2.5 ms): differences below 2.5 ms";
}

void ProbeReportTest::warnsOfNoiseThatHidesSmallDifferences()
{
    QFETCH(double, load);
    QFETCH(double, secondRepeat);
    QFETCH(double, secondTail);
    QFETCH(QString, warning);

    Report report;
    report.samplesPerMeasure = 60;
    report.repeats = 2;
    report.runs = repeatsOf({twinLike(60), shifted(twinLike(60), secondRepeat)}, QStringLiteral("twin"));
    for (Sample &sample : report.runs[1].keySamples) {
        if (sample.latencyMs >= 1.34)
            sample.latencyMs += secondTail;
    }
    probe::ReportContext &context = report.context;
    context.toolVersion = QStringLiteral("loadbed-probe 1.0");
    context.startedAt = QStringLiteral("2026-01-02T03:04:05Z");
    context.jobs = 2;
    context.kernel = QStringLiteral("Linux 6.1.0");
    context.cpuModel = QStringLiteral("a CPU");
    context.cores = 8;
    context.memoryKiB = qint64(8) * 1024 * 1024;
    context.loadBefore.oneMinute = load;
    context.loadBefore.fiveMinutes = context.loadBefore.fifteenMinutes = 1.0;
    context.loadAfter = context.loadBefore;
    context.loadAfter.oneMinute = 1.0;
    context.xServerVersion = QStringLiteral("The X.Org Foundation 1.21.1.7");

    const QString text = probe::formatReport(report);
    const QStringList contextLines = text.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^Context: ")));
    QCOMPARE(contextLines.size(), 1);
    QCOMPARE(contextLines.constFirst(),
             QStringLiteral("Context: loadbed-probe 1.0, started 2026-01-02T03:04:05Z, 2 at a time, Linux 6.1.0, a CPU (8 "
                            "cores, 8.0 "
                            "GiB), load %1 before and 1.00 after, The X.Org Foundation 1.21.1.7")
                 .arg(load, 0, 'f', 2));
    if (warning.isEmpty())
        QVERIFY2(!text.contains(QStringLiteral("WARNING")), qPrintable(text));
    else
        QVERIFY2(text.contains(warning), qPrintable(text));
}

void ProbeReportTest::warnsOfSpinsWithoutFreeCores_data()
{
    QTest::addColumn<QString>("load");
    QTest::addColumn<int>("cores");
    QTest::addColumn<double>("loadAverage");
    QTest::addColumn<int>("runsAtOnce");
    QTest::addColumn<bool>("warns");

    QTest::newRow("spins with a core each") << "spin:10" << 15 << 3.0 << 4 << false;
    QTest::newRow("spins with a core each, just") << "spin:10" << 8 << 4.0 << 4 << false;
    QTest::newRow("spins short of a core") << "spin:10" << 8 << 4.5 << 4 << true;
    QTest::newRow("more spins than cores") << "spin:2" << 2 << 0.0 << 3 << true;
    QTest::newRow("one spin on a busy machine") << "spin:10" << 2 << 1.5 << 1 << true;
    QTest::newRow("sleeps give their core up") << "sleep:10" << 2 << 1.5 << 4 << false;
}

void ProbeReportTest::warnsOfSpinsWithoutFreeCores()
{
    QFETCH(QString, load);
    QFETCH(int, cores);
    QFETCH(double, loadAverage);
    QFETCH(int, runsAtOnce);
    QFETCH(bool, warns);

    probe::Configuration loaded;
    loaded.program = probe::Program::Load;
    QString error;
    QVERIFY2(BlockLoad::parse(load, &loaded.load, &error), qPrintable(error));
    probe::Configuration twin = loaded.twin();
    probe::ReportContext context;
    context.cores = cores;
    context.loadBefore.oneMinute = loadAverage;
    context.loadBefore.fiveMinutes = context.loadBefore.fifteenMinutes = loadAverage;
    const QString warning = probe::spinWithoutFreeCoresWarning(context, {twin, loaded}, runsAtOnce);
    QCOMPARE(!warning.isEmpty(), warns);
    if (warns)
        QVERIFY2(warning.contains(QStringLiteral("%1 runs at a time").arg(runsAtOnce)), qPrintable(warning));

    // The report keeps the warning and says it where its context is.
    Report report;
    report.context = context;
    report.context.toolVersion = QStringLiteral("loadbed-probe 1.0");
    if (warns)
        report.context.warnings << warning;
    QCOMPARE(probe::formatReport(report).contains(QStringLiteral("WARNING: spinning blocks")), warns);
}

void ProbeReportTest::namesTheDesktopsMeasuredOn_data()
{
    QTest::addColumn<QString>("xServer");
    QTest::addColumn<QString>("windowManager");
    QTest::addColumn<QString>("compositor");
    QTest::addColumn<QString>("named");

    const QString xServer = QStringLiteral("The X.Org Foundation 1.21.1.7");
    QTest::newRow("X11") << xServer << "Openbox 3.6.1" << QString() << xServer + ", Openbox 3.6.1";
    QTest::newRow("X11 and Wayland") << xServer << "Openbox 3.6.1" << "sway version 1.7"
                                     << xServer + ", Openbox 3.6.1, sway version 1.7";
    // Wayland runs alone start no X server.
    QTest::newRow("Wayland") << QString() << QString() << "sway version 1.7" << "sway version 1.7";
    QTest::newRow("an X server that gave no version") << QString() << QString() << QString() << "X server -";
}

void ProbeReportTest::namesTheDesktopsMeasuredOn()
{
    QFETCH(QString, xServer);
    QFETCH(QString, windowManager);
    QFETCH(QString, compositor);
    QFETCH(QString, named);

    Report report;
    report.samplesPerMeasure = 60;
    report.runs = repeatsOf({twinLike(60)});
    report.context.toolVersion = QStringLiteral("loadbed-probe 1.0");
    report.context.xServerVersion = xServer;
    report.context.windowManagerVersion = windowManager;
    report.context.compositorVersion = compositor;
    const QStringList contextLines = probe::formatReport(report).split(QLatin1Char('\n')).filter(
        QRegularExpression(QStringLiteral("^Context: ")));
    QCOMPARE(contextLines.size(), 1);
    QVERIFY2(contextLines.constFirst().endsWith(QStringLiteral(" after, ") + named), qPrintable(contextLines.constFirst()));
}

// A field is put in quotes when it contains a comma, a quote or a line break of either kind.
// Spaces alone do not need it, and an empty field stays empty instead of becoming a pair of
// quotes.
void ProbeReportTest::csvQuotesWhatNeedsQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "qt6 default loadbed" << "qt6 default loadbed";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("a comma") << "bed,2" << R"("bed,2")";
    // Quotes inside the field are doubled and the whole is then enclosed, so the text ends in
    // three quotes: two for the one after bed and one that closes the field.
    QTest::newRow("a quote") << R"(the "bed")" << R"("the ""bed""")";
    QTest::newRow("a line break") << "failed\nat start" << "\"failed\nat start\"";
    QTest::newRow("a carriage return") << "a\rb" << "\"a\rb\"";
}

void ProbeReportTest::csvQuotesWhatNeedsQuoting()
{
    QFETCH(QString, text);
    QTEST(probe::csvField(text), "field");
}

#include "tst_probereport.moc"

// The scan of block lengths in-process: the lines fitted through it, the
// mechanism's prediction beside them, and every output that shows them (the
// text table, the JSON against its schema, the exports' load columns, the
// chart written only for a scan).

#include "exportrows.h"
#include "figures.h"
#include "jsonreport.h"
#include "loadscan.h"
#include "markdownexport.h"
#include "samplefixtures.h"
#include "scanchart.h"
#include "scantable.h"
#include "testsupport.h"
#include "textreport.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtNumeric>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

using probe::Configuration;
using probe::Dispatcher;
using probe::Measure;
using probe::Platform;
using probe::Program;
using probe::Report;
using probe::ReportFigures;
using probe::RunResult;

namespace {

// Kept in the unnamed namespace and used only there: at global scope the plain name could clash
// with the POSIX function sleep().
const BlockLoad::Kind sleep = BlockLoad::Kind::Sleep;

// The build is "qt6" for each run, which is why the line and run names expected below start with
// it. Tests vary only the arguments.
Configuration configurationOf(Dispatcher dispatcher, Platform platform, Program program, const BlockLoad &load,
                              int repeat)
{
    Configuration configuration;
    configuration.build = QStringLiteral("qt6");
    configuration.dispatcher = dispatcher;
    configuration.program = program;
    configuration.executable = QStringLiteral("/bin/") + probe::nameOf(program);
    configuration.platform = platform;
    configuration.load = load;
    configuration.repeat = repeat;
    return configuration;
}

// The wheel takes a millisecond more than the key, everywhere.
RunResult runOf(const Configuration &configuration, const QList<double> &keys)
{
    // The wheel samples are derived from the key samples, so a figure taken from the wrong input
    // is off by exactly 1 ms and fails its check.
    RunResult run;
    run.configuration = configuration;
    run.keySamples = samplesOf(keys);
    QList<double> wheels;
    for (double key : keys)
        wheels << key + 1;
    run.wheelSamples = samplesOf(wheels);
    // Marks each step as reached, so that the run stands for one that went through to its end.
    run.stepsReached = probe::allStepNames();
    return run;
}

// Lists of this kind can be joined with +: times(6, 11) + times(4, 41) gives ten samples of which
// 0.4 are the long ones.
QList<double> times(int count, double latency)
{
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values << latency;
    return values;
}

// Ten samples per run, each run's all alike, so that every figure can be
// told by hand. The twins paint in 1 ms, so that every loaded line's
// intercept is 1 ms (key) and 2 ms (wheel):
// - no-glib on X11 waits out half the block, its second repeat half a
//   millisecond more: p50 B/2 + 1, the repeats' p50 from there to 0.5 more;
// - GLib on X11 makes 4 of 10 wait two blocks: p50 B/2 + 1, late share 0.4,
//   p98 2 B + 1;
// - no-glib on Wayland waits two and a half blocks: p50 5 B / 2 + 1.
// The lengths are taken out of order, and beside them the test bed's own
// runs and a spinning load of one length, which make no line.
Report scanReport()
{
    // Each repeat adds 16 runs: a twin, a test bed and three loads for each of three
    // configurations, and one spinning load. Two repeats make 32.
    Report report;
    report.samplesPerMeasure = 10;
    report.repeats = 2;
    for (int repeat = 1; repeat <= 2; ++repeat) {
        for (Platform platform : {Platform::Xcb, Platform::Wayland}) {
            for (Dispatcher dispatcher : {Dispatcher::NoGlib, Dispatcher::Default}) {
                if (platform == Platform::Wayland && dispatcher == Dispatcher::Default)
                    continue;
                report.runs << runOf(configurationOf(dispatcher, platform, Program::Twin, BlockLoad::none(), repeat),
                                     times(10, 1.0));
                report.runs << runOf(configurationOf(dispatcher, platform, Program::TestBed, BlockLoad::testBed(), repeat),
                                     times(10, 6.0));
                // The tests expect 2, 5, 20 back, so the points have to be sorted by length
                // somewhere between here and the scan.
                for (double block : {20.0, 2.0, 5.0}) {
                    const Configuration configuration =
                        configurationOf(dispatcher, platform, Program::Load, BlockLoad(sleep, block), repeat);
                    QList<double> keys;
                    // For a 20 ms block, Wayland gives ten samples of 51; GLib six of 11 and four
                    // of 41; no-glib on X11 ten of 11 in the first repeat and ten of 11.5 in the
                    // second.
                    if (platform == Platform::Wayland)
                        keys = times(10, 2.5 * block + 1);
                    else if (dispatcher == Dispatcher::Default)
                        keys = times(6, block / 2 + 1) + times(4, 2 * block + 1);
                    else
                        keys = times(10, block / 2 + 1 + (repeat - 1) * 0.5);
                    report.runs << runOf(configuration, keys);
                }
            }
        }
        report.runs << runOf(configurationOf(Dispatcher::NoGlib, Platform::Xcb, Program::Load,
                                             BlockLoad(BlockLoad::Kind::Spin, 10), repeat),
                             times(10, 6.0));
    }
    return report;
}

// The test bed and its twin under one dispatcher: no scan.
Report plainReport()
{
    Report report;
    report.samplesPerMeasure = 10;
    report.runs << runOf(configurationOf(Dispatcher::NoGlib, Platform::Xcb, Program::TestBed, BlockLoad::testBed(), 1),
                         times(10, 6.0))
                << runOf(configurationOf(Dispatcher::NoGlib, Platform::Xcb, Program::Twin, BlockLoad::none(), 1),
                         times(10, 1.0));
    return report;
}

// The report without the runs that leaveOut picks.
Report leftOut(const Report &report, const std::function<bool(const RunResult &)> &leaveOut)
{
    // Copying the whole report carries samplesPerMeasure and repeats along, so only the runs
    // differ. A caller that drops a whole repeat has to lower repeats itself.
    Report kept = report;
    kept.runs.clear();
    for (const RunResult &run : report.runs) {
        if (!leaveOut(run))
            kept.runs << run;
    }
    return kept;
}

bool isTwin(const RunResult &run)
{
    return run.configuration.program == Program::Twin;
}

// Keeps the order of the points and doesn't sort, so comparing the result with a list also checks
// that the scan is in ascending order.
QList<double> blocksOf(const probe::ScanMeasure &scan)
{
    QList<double> blocks;
    for (const probe::ScanPoint &point : scan.points)
        blocks << point.blockMs;
    return blocks;
}

// Matches by hue, not by exact colour: blending a line's edge with a white ground makes it paler
// but leaves its hue nearly the same, so softened pixels count too. The saturation limit keeps out
// greys, black, white and very pale pixels; 0.02 of the hue circle is about 7 degrees.
int pixelsOfColour(const QImage &image, const QColor &color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.saturationF() > 0.3 && qAbs(pixel.hueF() - color.hueF()) < 0.02)
                ++count;
        }
    }
    return count;
}

} // namespace

// The slots share no state: each builds the report or the inputs it needs, so they can run singly
// and in any order. Qt Test calls a slot ending in _data first and then runs the slot of the same
// name once for each row.
class ProbeScanTest : public QObject
{
    Q_OBJECT

private slots:
    void fitsALineByLeastSquares_data();
    void fitsALineByLeastSquares();
    void findsOneLinePerConfigurationOfSeveralLengths();
    void predictsEachLineFromItsMechanism_data();
    void predictsEachLineFromItsMechanism();
    void predictsNothingWithoutATwin();
    void predictsOnTheBlockAsMeasured();
    void tableShowsAFitPerLineAndInput();
    void jsonHoldsTheScanAsTheSchemaSays();
    void exportsCarryTheLoadAsNumbers();
    void chartIsWrittenOnlyForAScan();
};

// A NaN in an expected column means that the fit must leave that value unknown. In the first row
// the slope is 84 / 186 = 14/31 and the intercept 5 - 9 * 14/31 = 29/31.
void ProbeScanTest::fitsALineByLeastSquares_data()
{
    QTest::addColumn<QList<double>>("x");
    QTest::addColumn<QList<double>>("y");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("slope");
    QTest::addColumn<double>("intercept");
    QTest::addColumn<double>("slopeHalfWidth");  // NaN: no interval

    // Means 9 and 5, Sxx 186, Sxy 84; the residuals' squares sum to 2/31,
    // over one degree of freedom, where t is 12.706.
    QTest::newRow("three points") << QList<double>{2, 5, 20} << QList<double>{2, 3, 10} << 3 << 14.0 / 31
                                  << 29.0 / 31 << 12.706 * std::sqrt(2.0 / 31 / 186);
    // The points lie on y = 0.5 x + 1, so the residuals are zero. The interval is then known and
    // zero wide, which is not the same as having none.
    QTest::newRow("on a line") << QList<double>{1, 2, 5, 10} << QList<double>{1.5, 2, 3.5, 6} << 4 << 0.5 << 1.0
                               << 0.0;
    // Slope (12 - 3) / (20 - 2) = 0.5. Two points leave no degree of freedom for the scatter, so
    // there is a line but no interval.
    QTest::newRow("two points") << QList<double>{2, 20} << QList<double>{3, 12} << 2 << 0.5 << 2.0 << qQNaN();
    // The NaN takes its whole pair out, x included: what remains is the row above, and the count
    // of points is 2, not 3.
    QTest::newRow("a figure not measured is left out")
        << QList<double>{2, 5, 20} << QList<double>{3, qQNaN(), 12} << 2 << 0.5 << 2.0 << qQNaN();
    // With a single x the spread Sxx is zero and no slope can be told, yet both points are still
    // counted.
    QTest::newRow("one length") << QList<double>{5, 5} << QList<double>{3, 4} << 2 << qQNaN() << qQNaN() << qQNaN();
    QTest::newRow("nothing") << QList<double>{} << QList<double>{} << 0 << qQNaN() << qQNaN() << qQNaN();
}

void ProbeScanTest::fitsALineByLeastSquares()
{
    QFETCH(QList<double>, x);
    QFETCH(QList<double>, y);
    QFETCH(double, slope);
    QFETCH(double, intercept);
    QFETCH(double, slopeHalfWidth);

    const probe::LineFit fit = probe::fitLine(x, y);
    // QTEST compares with the row's "points" column directly, which is why that column isn't
    // fetched above.
    QTEST(fit.points, "points");
    QCOMPARE(fit.isKnown(), !qIsNaN(slope));
    // An unknown fit must be unknown throughout. The return is needed because a difference with
    // NaN is never below the tolerance, so the checks further down would fail.
    if (!fit.isKnown()) {
        QVERIFY(qIsNaN(fit.intercept));
        QVERIFY(!fit.slopeInterval.isKnown());
        return;
    }
    QVERIFY(qAbs(fit.slope - slope) < 1e-9);
    QVERIFY(qAbs(fit.intercept - intercept) < 1e-9);
    // Whether there is an interval is checked before its ends, as the ends can be compared only
    // when the half width is a number.
    QCOMPARE(fit.slopeInterval.isKnown(), !qIsNaN(slopeHalfWidth));
    if (fit.slopeInterval.isKnown()) {
        QVERIFY(qAbs(fit.slopeInterval.low - (slope - slopeHalfWidth)) < 1e-9);
        QVERIFY(qAbs(fit.slopeInterval.high - (slope + slopeHalfWidth)) < 1e-9);
    }
}

void ProbeScanTest::findsOneLinePerConfigurationOfSeveralLengths()
{
    const Report report = scanReport();
    const ReportFigures figures(report);
    QStringList names;
    for (const probe::ScanLine &line : figures.scan)
        names << line.name;
    // The twins, the test beds and the spin load of one length must not appear. The platform is
    // named for Wayland and left out for X11.
    QCOMPARE(names, (QStringList{"qt6 no-glib load sleep", "qt6 default load sleep", "qt6 no-glib wayland load sleep"}));

    const probe::ScanLine &noGlib = figures.scan.at(0);
    for (Measure measure : {Measure::Key, Measure::Wheel}) {
        const probe::ScanMeasure &scan = noGlib.of(measure);
        QCOMPARE(blocksOf(scan), (QList<double>{2, 5, 20}));
        // What the twin takes without any block, and so the intercept expected for this input.
        const double paint = measure == Measure::Key ? 1 : 2;
        for (const probe::ScanPoint &point : scan.points) {
            // One point stands for both repeats of a length: two runs of ten samples, pooled to
            // 20.
            QCOMPARE(point.pooled->runs.size(), 2);
            QCOMPARE(point.latency.count, 20);
            // Ten pooled samples lie at this value and ten 0.5 higher. For 20 ms and the key that
            // is 11 and 11.5, and the p50 has to be 11, a sample that occurs, not the mean 11.25.
            QCOMPARE(point.latency.p50, point.blockMs / 2 + paint);
            // The range runs over the p50 of each repeat, not over the samples: 11 to 11.5 for the
            // key at 20 ms.
            QCOMPARE(point.p50Range.low, point.blockMs / 2 + paint);
            QCOMPARE(point.p50Range.high, point.blockMs / 2 + paint + 0.5);
            // Even at the shortest length the longest wait is 2 / 2 + 0.5 = 1.5 ms, less than one
            // block, so no sample is late.
            QCOMPARE(point.lateShare, 0.0);
        }
        QCOMPARE(scan.p50.points, 3);
        QVERIFY(qAbs(scan.p50.slope - 0.5) < 1e-9);
        QVERIFY(qAbs(scan.p50.intercept - paint) < 1e-9);
        // The p98 falls among the slower second repeat's samples, which lie 0.5 higher at each
        // length: the slope stays the same and only the intercept moves.
        QVERIFY(qAbs(scan.p98.slope - 0.5) < 1e-9);
        QVERIFY(qAbs(scan.p98.intercept - (paint + 0.5)) < 1e-9);
    }

    // A single repeat has no range to show.
    Report once = leftOut(report, [](const RunResult &run) { return run.configuration.repeat == 2; });
    // leftOut() copied the old count of 2, so it is set to match the runs that remain.
    once.repeats = 1;
    const ReportFigures onceFigures(once);
    QCOMPARE(onceFigures.scan.size(), 3);
    QVERIFY(!onceFigures.scan.at(0).key.points.at(0).p50Range.isKnown());

    const Report plain = plainReport();
    QVERIFY(ReportFigures(plain).scan.isEmpty());
}

// The predicted and the fitted slope are separate columns because they may differ. For GLib at 20
// ms the key's prediction is 20 * 0.5 / 0.6 + 1 = 17.7, while the fitted p50 is 11, since the
// fixture's six prompt samples are all alike instead of spread over the block.
void ProbeScanTest::predictsEachLineFromItsMechanism_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<double>("lateShare");
    QTest::addColumn<double>("predictedSlope");  // the intercept is the twin's p50
    QTest::addColumn<double>("p50Slope");
    QTest::addColumn<double>("p98Slope");
    QTest::newRow("Qt's dispatcher on X11: half a block") << 0 << 0.0 << 0.5 << 0.5 << 0.5;
    // Of the 0.4 that were late one more block, the median in the 0.6 that
    // were not: a block spread over 0.6 of the samples.
    QTest::newRow("GLib's on X11: a block more for the late share") << 1 << 0.4 << 0.5 / 0.6 << 0.5 << 2.0;
    // All ten samples wait longer than a block, hence a late share of 1.
    QTest::newRow("Wayland: two blocks and a half") << 2 << 1.0 << 2.5 << 2.5 << 2.5;
}

void ProbeScanTest::predictsEachLineFromItsMechanism()
{
    QFETCH(int, line);
    QFETCH(double, lateShare);
    QFETCH(double, predictedSlope);
    QFETCH(double, p50Slope);
    QFETCH(double, p98Slope);
    const Report report = scanReport();
    const ReportFigures figures(report);
    // Makes the test stop here if a line is missing, before at(line) could reach past the end.
    QCOMPARE(figures.scan.size(), 3);
    for (Measure measure : {Measure::Key, Measure::Wheel}) {
        const probe::ScanMeasure &scan = figures.scan.at(line).of(measure);
        const double paint = measure == Measure::Key ? 1 : 2;
        // Both inputs go through the same checks, so the failure message has to say which one it
        // was.
        const char *where = measure == Measure::Key ? "key" : "wheel";
        for (const probe::ScanPoint &point : scan.points) {
            QVERIFY2(qAbs(point.lateShare - lateShare) < 1e-9, where);
            // For Wayland at 5 ms the key's prediction is 2.5 * 5 + 1 = 13.5, and the wheel's
            // 14.5.
            QVERIFY2(qAbs(point.predictedP50Ms - (predictedSlope * point.blockMs + paint)) < 1e-9, where);
        }
        // The predicted points lie exactly on a line, so fitting them has to give back the
        // mechanism's slope, with the twin's p50 as the intercept.
        QVERIFY2(qAbs(scan.predictedP50.slope - predictedSlope) < 1e-9, where);
        QVERIFY2(qAbs(scan.predictedP50.intercept - paint) < 1e-9, where);
        QVERIFY2(qAbs(scan.p50.slope - p50Slope) < 1e-9, where);
        QVERIFY2(qAbs(scan.p98.slope - p98Slope) < 1e-9, where);
    }
}

void ProbeScanTest::predictsNothingWithoutATwin()
{
    const Report report = leftOut(scanReport(), isTwin);
    const ReportFigures figures(report);
    // The twins matter to the prediction alone: the lines are still found and their measured p50
    // still fitted, while the predicted values become NaN instead of some default.
    QCOMPARE(figures.scan.size(), 3);
    QVERIFY(figures.scan.at(0).key.p50.isKnown());
    QVERIFY(!figures.scan.at(0).key.predictedP50.isKnown());
    QVERIFY(qIsNaN(figures.scan.at(0).key.points.at(0).predictedP50Ms));
}

// A program whose sleeps last half as long again as they say is predicted
// on what it ran, the x axis staying what it was told.
void ProbeScanTest::predictsOnTheBlockAsMeasured()
{
    Report report = scanReport();
    for (RunResult &run : report.runs) {
        // A block told as 20 ms gets 1000 / 30 = 33.3 passes a second, that is 30 ms for each
        // pass. The latency samples stay untouched, so only the prediction can change.
        if (run.configuration.program == Program::Load)
            run.dialog.passesPerSecond = 1000 / (1.5 * run.configuration.load.blockMs());
    }
    const ReportFigures figures(report);
    const probe::ScanMeasure &noGlib = figures.scan.at(0).key;
    QCOMPARE(blocksOf(noGlib), (QList<double>{2, 5, 20}));
    // At 20 ms told and 30 ms run, the prediction is 30 / 2 + 1 = 16. Against the told length that
    // is a slope of 0.5 * 1.5 = 0.75, with the twin's 1 ms still the intercept.
    QVERIFY2(qAbs(noGlib.predictedP50.slope - 0.75) < 1e-9, qPrintable(QString::number(noGlib.predictedP50.slope)));
    QVERIFY(qAbs(noGlib.predictedP50.intercept - 1.0) < 1e-9);
}

void ProbeScanTest::tableShowsAFitPerLineAndInput()
{
    const Report report = scanReport();
    const ReportFigures figures(report);
    const QString table = probe::formatScanTable(figures);
    // Columns are split at two or more spaces, so that single spaces inside a cell, as in "p50
    // slope" or "0.50 to 0.50", don't break it up. The table has to keep at least two spaces
    // between columns.
    static const QRegularExpression columnGap(QStringLiteral("\\s{2,}"));
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header is searched for, since other text may stand above it. Below it only rows may
    // follow: everything after the header is counted as one.
    const auto header = std::find_if(lines.cbegin(), lines.cend(),
                                     [](const QString &line) { return line.startsWith(QLatin1String("line ")); });
    QVERIFY2(header != lines.cend(), qPrintable(table));
    const QStringList columns = header->split(columnGap);
    QCOMPARE(columns, (QStringList{"line", "input", "lengths", "p50 slope", "95 %", "intercept", "predicted slope",
                                   "intercept", "p98 slope", "95 %", "intercept"}));
    const QStringList rows = lines.mid(int(header - lines.cbegin()) + 1);
    // Three lines with two inputs each, the key before the wheel, so that row 3 is the second
    // line's wheel.
    QCOMPARE(rows.size(), 6);
    // GLib's line: the p50 fitted exactly, zero wide; the prediction's
    // slope 0.5 / 0.6.
    const QStringList glibWheel = rows.at(3).split(columnGap);
    // The intercepts are 2.0 because the wheel's twin paints in 2 ms. The p98 is 2 B + 2, exactly
    // on a line as well, so its interval also has no width.
    QCOMPARE(glibWheel, (QStringList{"qt6 default load sleep", "wheel", "3", "0.50", "0.50 to 0.50", "2.0", "0.83",
                                     "2.0", "2.00", "2.00 to 2.00", "2.0"}));
    QVERIFY(probe::formatReport(figures).contains(table));

    const Report plain = plainReport();
    // Without a scan the table is an empty string, with no heading or header left standing.
    QCOMPARE(probe::formatScanTable(ReportFigures(plain)), QString());
}

void ProbeScanTest::jsonHoldsTheScanAsTheSchemaSays()
{
    const Report report = scanReport();
    const ReportFigures figures(report);
    const QJsonObject json = probe::toJson(figures);
    const QJsonArray scan = json.value(QStringLiteral("scan")).toArray();
    QCOMPARE(scan.size(), 3);
    const QJsonObject glib = scan.at(1).toObject();
    QCOMPARE(glib.value(QStringLiteral("line")).toString(), QStringLiteral("qt6 default load sleep"));
    QCOMPARE(glib.value(QStringLiteral("dispatcher")).toString(), QStringLiteral("default"));
    QCOMPARE(glib.value(QStringLiteral("loadKind")).toString(), QStringLiteral("sleep"));
    // The default of -1 tells a missing key from an interval that really is 0.
    QCOMPARE(glib.value(QStringLiteral("intervalMs")).toInt(-1), 0);
    const QJsonObject key = glib.value(QStringLiteral("keyToPaint")).toObject();
    const QJsonArray points = key.value(QStringLiteral("points")).toArray();
    QCOMPARE(points.size(), 3);
    const QJsonObject shortest = points.at(0).toObject();
    QCOMPARE(shortest.value(QStringLiteral("blockMs")).toDouble(), 2.0);
    // The shortest block is 2 ms, so the late samples take 2 * 2 + 1 = 5 ms. The p50 is 2 / 2 + 1
    // = 2 in both repeats, which makes the range below 2 to 2.
    QCOMPARE(shortest.value(QStringLiteral("summary")).toObject().value(QStringLiteral("p98")).toDouble(), 5.0);
    QCOMPARE(shortest.value(QStringLiteral("lateShare")).toDouble(), 0.4);
    QCOMPARE(shortest.value(QStringLiteral("p50Range")).toArray(), (QJsonArray{2.0, 2.0}));
    const QJsonObject predicted = key.value(QStringLiteral("predictedP50")).toObject();
    QVERIFY(qAbs(predicted.value(QStringLiteral("slope")).toDouble() - 0.5 / 0.6) < 1e-9);
    QVERIFY(qAbs(predicted.value(QStringLiteral("intercept")).toDouble() - 1.0) < 1e-9);
    QCOMPARE(key.value(QStringLiteral("p98")).toObject().value(QStringLiteral("points")).toInt(), 3);

    const Report plain = plainReport();
    const QJsonObject plainJson = probe::toJson(ReportFigures(plain));
    // toArray() gives an empty array for a missing key too, so isArray() has to show first that
    // the key is there.
    QVERIFY(plainJson.value(QStringLiteral("scan")).isArray());
    QVERIFY(plainJson.value(QStringLiteral("scan")).toArray().isEmpty());

    // Without twins the predictions and late shares are null, which the
    // schema allows too.
    const Report withoutTwins = leftOut(report, isTwin);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QList<QPair<QString, QJsonObject>> written{
        {QStringLiteral("scan.json"), json},
        {QStringLiteral("without-twins.json"), probe::toJson(ReportFigures(withoutTwins))},
    };
    for (const auto &[name, object] : written) {
        QFile file(directory.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
        // Closed before the check, which opens the file by its name and would otherwise risk
        // reading it before the buffered bytes are written.
        file.close();
        const testsupport::SchemaCheck schema = testsupport::checkAgainstReportSchema(file.fileName());
        // If the schema check couldn't be carried out, the test is reported as skipped, not as
        // passed. Unlike the QSKIP macro, a direct call of qSkip() doesn't return from this
        // function, hence the return after it.
        if (!schema.checked) {
            const QString why = schema.problem + QStringLiteral(": the scan is not checked against the schema");
            QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
            return;
        }
        QVERIFY2(schema.problem.isEmpty(), qPrintable(name + QStringLiteral(": ") + schema.problem));
    }
}

void ProbeScanTest::exportsCarryTheLoadAsNumbers()
{
    Report report = scanReport();
    // A load with a fractional length and an interval other than 0, neither of which occurs in
    // scanReport().
    report.runs << runOf(configurationOf(Dispatcher::NoGlib, Platform::Xcb, Program::Load,
                                         BlockLoad(BlockLoad::Kind::Spin, 2.5, 16), 1),
                         times(10, 3.0));
    const ReportFigures figures(report);
    const QStringList columns = probe::exportColumns();
    const qsizetype load = columns.indexOf(QStringLiteral("load"));
    // Greater than 0, not just found: the first column holds the run's name, by which the rows are
    // grouped below.
    QVERIFY(load > 0);
    QCOMPARE(columns.mid(load, 3), (QStringList{"load", "block_ms", "interval_ms"}));
    const qsizetype figure = columns.indexOf(QStringLiteral("figure"));

    // One set of rows per run, as before; the load of each in numbers.
    QMap<QString, QStringList> loadOf;
    int keyP50Rows = 0;
    const QList<QStringList> rows = probe::exportRows(figures);
    for (const QStringList &row : rows) {
        QCOMPARE(row.size(), columns.size());
        if (row.at(figure) == QLatin1String("key_p50"))
            ++keyP50Rows;
        const QStringList cells = row.mid(load, 3);
        // Compared before the insert, which replaces the earlier entry and would hide rows of one
        // run that disagree about its load.
        if (loadOf.contains(row.constFirst()))
            QCOMPARE(loadOf.value(row.constFirst()), cells);
        loadOf.insert(row.constFirst(), cells);
    }
    // Each run has exactly one key_p50 row, so their number shows that no run is missing or
    // exported twice: 32 from scanReport() and the one added, 33.
    QCOMPARE(keyP50Rows, int(report.runs.size()));
    // A run's name ends in the length, the interval after an @ if there is one, and the repeat.
    // Whole lengths are written without decimals.
    QCOMPARE(loadOf.value("qt6 no-glib load sleep:5 #1"), (QStringList{"sleep", "5", "0"}));
    QCOMPARE(loadOf.value("qt6 no-glib wayland load sleep:20 #2"), (QStringList{"sleep", "20", "0"}));
    QCOMPARE(loadOf.value("qt6 no-glib load spin:2.5@16 #1"), (QStringList{"spin", "2.5", "16"}));
    // A twin has no block, so its number cells are empty. A 0 would read as a measured length, as
    // it does for the interval of the rows that sleep.
    QCOMPARE(loadOf.value("qt6 no-glib twin #1"), (QStringList{"none", "", ""}));
    QCOMPARE(loadOf.value("qt6 default loadbed #2"), (QStringList{"sleep", "10", "0"}));

    // Markdown sets the numbers' columns flush right.
    const QStringList markdown = probe::formatMarkdown(figures).split(QLatin1Char('\n'));
    // The second line of a Markdown table sets the alignment, and a colon after the dashes means
    // flush right. The split leaves the outer bars on the first and last cells, so the numeric
    // cells are matched by their start.
    QStringList rule = markdown.at(1).split(QStringLiteral(" | "));
    QCOMPARE(rule.size(), columns.size());
    for (const char *numeric : {"block_ms", "interval_ms", "value"})
        QVERIFY2(rule.at(columns.indexOf(QLatin1String(numeric))).startsWith(QLatin1String("---:")), numeric);
    QVERIFY(rule.at(load).endsWith(QLatin1String("---")) && !rule.at(load).endsWith(QLatin1String(":")));
}

void ProbeScanTest::chartIsWrittenOnlyForAScan()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QString error;

    const QString plainPath = directory.filePath(QStringLiteral("plain-scan.png"));
    const Report plain = plainReport();
    // Having nothing to draw counts as success: write() returns true and leaves no file behind.
    QVERIFY2(probe::ScanChartWriter(plainPath).write(ReportFigures(plain), &error), qPrintable(error));
    QVERIFY(!QFile::exists(plainPath));

    const QString scanPath = directory.filePath(QStringLiteral("scan.png"));
    const Report report = scanReport();
    QVERIFY2(probe::ScanChartWriter(scanPath).write(ReportFigures(report), &error), qPrintable(error));
    const QImage image(scanPath);
    QVERIFY(!image.isNull());
    // A grid of panels that fits a screen, neither one tall strip nor wider
    // than two panels side by side.
    QVERIFY2(image.width() <= 1400 && image.height() <= 1100, qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    QVERIFY(image.width() > image.height() / 2);
    // Each line in its colour: the first three of the palette.
    for (const QColor &color : {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44)})
        QVERIFY2(pixelsOfColour(image, color) > 500, qPrintable(color.name()));

    // The directory "missing" is never created, so the file can't be opened. The writer has to
    // return false and say in the message that it was the scan chart that failed.
    const QString unwritable = directory.filePath(QStringLiteral("missing/scan.png"));
    QVERIFY(!probe::ScanChartWriter(unwritable).write(ReportFigures(report), &error));
    QVERIFY2(error.startsWith(QLatin1String("the scan chart: ")), qPrintable(error));
}

// Creates the application object before the slots run. As the class is declared in this source
// file, its moc output has to be included at the end.
QTEST_MAIN(ProbeScanTest)

#include "tst_probescan.moc"

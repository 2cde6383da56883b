/*
 * Builds the text report as one string and prints it to standard output or standard error.
 * formatReport joins the sections in a fixed order: steps, latency, scan, behaviour, failures,
 * phases, overhead, context and warnings. Several helpers return an empty string when they have
 * nothing to say, so their results can be appended without asking first. The figures arrive
 * computed, and what is done here is mostly choosing, rounding and changing units.
 */
#include "textreport.h"

#include "behaviourtable.h"
#include "phasetable.h"
#include "scantable.h"
#include "tracedloadtable.h"
#include "texttable.h"
#include "waylandphasetable.h"

#include <QStringList>
#include <QTextStream>
#include <QtNumeric>

#include <cstdio>

namespace probe {

namespace {

// The arrows are what a reader of the table assumes; other keys are named,
// and where the runs took both, each row's label names its own.
QString keysNote(const Report &report)
{
    const std::optional<Keys> keys = report.commonKeys();
    return keys && *keys != Keys::Arrows ? QStringLiteral(", keys %1").arg(descriptionOf(*keys)) : QString();
}

QString formatKiBAsMiB(long long kib)
{
    // A negative count stands for not known; 153600 KiB prints as 150.0.
    return kib < 0 ? QStringLiteral("-") : QString::number(double(kib) / 1024.0, 'f', 1);
}

QString qtVersionCell(const QString &qtVersion)
{
    return qtVersion.isEmpty() ? QStringLiteral("-") : qtVersion;
}

// A pooled figure and, in brackets, how far its repeats lay apart.
QString pooledCell(double value, double spread)
{
    // A NaN spread leaves out the brackets, not the figure.
    return qIsNaN(spread) ? formatMs(value) : QStringLiteral("%1 (%2)").arg(formatMs(value), formatMs(spread));
}

QString loadText(const LoadAverage &load)
{
    return load.isKnown() ? QString::number(load.oneMinute, 'f', 2) : QStringLiteral("-");
}

// The context on one line: what ran, when, on what, amid what load.
QString contextLine(const ReportContext &context)
{
    // Wayland runs alone start no X server.
    QStringList desktop;
    // With neither version known the X server's dash still appears, so the list is never empty.
    if (!context.xServerVersion.isEmpty() || context.compositorVersion.isEmpty())
        desktop << (context.xServerVersion.isEmpty() ? QStringLiteral("X server -") : context.xServerVersion);
    for (const QString &version : {context.windowManagerVersion, context.compositorVersion}) {
        if (!version.isEmpty())
            desktop << version;
    }
    QString given;
    if (!context.programArguments.isEmpty())
        given += QStringLiteral("; every program given the arguments %1").arg(context.programArguments.join(QLatin1Char(' ')));
    if (!context.programEnvironment.isEmpty())
        given += QStringLiteral("; every program's environment with %1")
                     .arg(context.programEnvironment.join(QLatin1Char(' ')));
    // Each arg call fills the lowest markers still open, so the calls must keep the order of the
    // numbers: two texts, the jobs, two texts, the cores, then the last five together. Memory
    // comes in KiB, 1048576 to the GiB: 16777216 prints as 16.0, a negative count as a dash.
    return QStringLiteral("\nContext: %1, started %2, %3 at a time, %4, %5 (%6 cores, %7 GiB), load %8 before and %9 "
                          "after, %10%11\n")
        .arg(context.toolVersion, context.startedAt)
        .arg(context.jobs)
        .arg(context.kernel, context.cpuModel.isEmpty() ? QStringLiteral("CPU -") : context.cpuModel)
        .arg(context.cores)
        .arg(context.memoryKiB < 0 ? QStringLiteral("-") : QString::number(double(context.memoryKiB) / 1048576.0, 'f', 1),
             loadText(context.loadBefore), loadText(context.loadAfter), desktop.join(QLatin1String(", ")), given);
}

QString noiseWarning(const NoiseVerdict &noise)
{
    if (!noise.isNoisy())
        return QString();
    // Both reasons can hold at once and are then joined into one sentence.
    QStringList why;
    if (noise.busy)
        why << QStringLiteral("the machine was busy (load average %1 on %2 cores)")
                   .arg(noise.highestLoad, 0, 'f', 1)
                   .arg(noise.cores);
    if (noise.wideSpread)
        why << QStringLiteral("the repeats lay wide apart (the %1 of %2 by %3 ms)")
                   .arg(noise.widest.figure, noise.widest.configuration, formatMs(noise.widest.spreadMs));
    return QStringLiteral("WARNING: %1: differences below %2 ms cannot be told apart in these figures\n")
        .arg(why.join(QLatin1String(" and ")), formatMs(noise.indistinctBelowMs));
}

// Two columns name the run, then five belong to the key and the same five to the wheel. Both
// latency tables use this header, so both must add their cells in this order.
QStringList latencyHeader()
{
    return {QStringLiteral("configuration"), QStringLiteral("Qt"), QStringLiteral("key p50"),
            QStringLiteral("p75"), QStringLiteral("p98"), QStringLiteral("max"),
            QStringLiteral("floor"), QStringLiteral("wheel p50"), QStringLiteral("p75"),
            QStringLiteral("p98"), QStringLiteral("max"), QStringLiteral("floor")};
}

// The table for a report without repeats: one row per run, with the run's own percentiles and no
// spread.
QString latencyTable(const ReportFigures &figures)
{
    TextTable latency;
    latency.addRow(latencyHeader());
    for (const RunFigures &run : figures.runs) {
        QStringList row{run.run->configuration.label(), qtVersionCell(run.run->qtVersion)};
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const MeasureFigures &measured = run.of(measure);
            row << formatMs(measured.latency.p50) << formatMs(measured.latency.p75) << formatMs(measured.latency.p98)
                << formatMs(measured.latency.max) << formatMs(measured.floorMs);
        }
        latency.addRow(row);
    }
    // The markers are filled before the table is appended, so a percent sign in a label cannot be
    // taken for one.
    return QStringLiteral("\nInput to next paint of the dialog, ms (%1 samples each%2; floor = %3)\n")
               .arg(figures.report.samplesPerMeasure)
               .arg(keysNote(figures.report), describeFloor(figures))
        + latency.text();
}

// The table for several repeats: one row per configuration, its percentiles from the pooled
// samples. Each latency cell adds the spread of the repeats' own figures, and the floor has none.
// Repeats with a p50 of 40, 42 and 45 ms show a spread of 5.
QString pooledLatencyTable(const ReportFigures &figures)
{
    TextTable latency;
    latency.addRow(latencyHeader());
    for (const PooledConfiguration &configuration : figures.pooled) {
        QStringList row{configuration.configuration.label(), qtVersionCell(configuration.qtVersion)};
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const PooledMeasure &measured = configuration.of(measure);
            row << pooledCell(measured.latency.p50, measured.spread.p50)
                << pooledCell(measured.latency.p75, measured.spread.p75)
                << pooledCell(measured.latency.p98, measured.spread.p98)
                << pooledCell(measured.latency.max, measured.spread.max) << formatMs(measured.floorMs);
        }
        latency.addRow(row);
    }
    return QStringLiteral("\nInput to next paint of the dialog, ms: the %1 repeats of %2 samples each%3 pooled, in "
                          "brackets the spread\nof the repeats' own figures (largest minus smallest); floor = %4\n")
               .arg(figures.report.repeats)
               .arg(figures.report.samplesPerMeasure)
               .arg(keysNote(figures.report), describeFloor(figures))
        + latency.text();
}

// Under the steps table, each run whose passes at rest with the dialog open
// were fewer than its load lets one expect: a block longer than it says,
// by which its floor and cut are reckoned.
QString longerBlockLines(const ReportFigures &figures)
{
    QString lines;
    for (const RunFigures &run : figures.runs) {
        const BlockLoad &load = run.run->configuration.load;
        // Runs that keep to their load add nothing, so the string stays empty when all of them do.
        // The rate printed is derived from the measured block, 1000 ms over its length: a block of
        // 25 ms makes 40 a second.
        if (LoadExpectation::blocksLongerThanItSays(load, run.measuredLoad))
            lines += QStringLiteral("LONGER BLOCK THAN ITS LOAD: %1 ran %2 blocks a second at rest, %3 ms each, "
                                    "where its load, %4, lets one expect %5\n")
                         .arg(run.run->configuration.runLabel(figures.report.repeats),
                              formatCount(1000 / run.measuredLoad.blockMs()), formatMs(run.measuredLoad.blockMs(), 1),
                              load.text(), formatCount(LoadExpectation(load).passesPerSecond()));
    }
    return lines;
}

// Under the steps table, each build that ran on a Qt of one's own, once:
// which Qt its rows mean, as far as its qt.info tells.
QString ownQtLines(const Report &report)
{
    QString lines;
    QStringList named;
    for (const RunResult &run : report.runs) {
        const Configuration &configuration = run.configuration;
        // Builds are remembered by name, so the first run of a build on its own Qt supplies the
        // path and the details. A run without one is passed over before its build is noted and so
        // does not keep a later run of that build from being listed.
        if (!configuration.qt.isSet() || named.contains(configuration.build))
            continue;
        named << configuration.build;
        lines += QStringLiteral("Build %1 runs on the Qt of %2: %3\n")
                     .arg(configuration.build, configuration.qt.path, describeOwnQt(configuration.qt));
    }
    return lines;
}

} // namespace

// Explains the floor column, with the mean wait of each load in brackets so that a reader can
// reckon the floor again. With no load in the figures the brackets are left out.
QString describeFloor(const ReportFigures &figures)
{
    QStringList waits;
    for (const BlockLoad &load : figures.loads)
        waits << QStringLiteral("%1: %2 ms").arg(load.text(), formatMs(LoadExpectation(load).meanWaitMs(), 1));
    return QStringLiteral("mean wait for the block as measured%1 + twin p50")
        .arg(waits.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(waits.join(QLatin1String(", "))));
}

QString describeOwnQt(const OwnQt &qt)
{
    QStringList about{QStringLiteral("Qt %1").arg(qt.version)};
    // Joined by a blank and then trimmed, so that a suite or a Debian version standing alone
    // leaves no stray blank.
    if (!qt.suite.isEmpty() || !qt.debianVersion.isEmpty())
        about << QStringList{qt.suite, qt.debianVersion}.join(QLatin1Char(' ')).trimmed();
    // The plus binds before the shift, so the checksum's first 12 characters end up in the same
    // list entry as the patches. Without patches the checksum is not mentioned.
    if (!qt.patches.isEmpty())
        about << QStringLiteral("patches %1").arg(qt.patches.join(QLatin1String(", ")))
                + (qt.patchesChecksum.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(qt.patchesChecksum.left(12)));
    return about.join(QLatin1String(", "));
}

// Puts the report together without writing it, so the text can be had apart from a stream. The
// header and the rows of the steps table must keep the same thirteen cells in the same order.
QString formatReport(const ReportFigures &figures)
{
    const Report &report = figures.report;
    TextTable steps;
    steps.addRow({QStringLiteral("configuration"), QStringLiteral("Qt"), QStringLiteral("start>map"),
                  QStringLiteral("idle pass/s"), QStringLiteral("idle cpu%"),
                  QStringLiteral("dialog pass/s"), QStringLiteral("dialog cpu%"),
                  QStringLiteral("stream cpu%"),
                  QStringLiteral("peak MiB"), QStringLiteral("release>map"),
                  QStringLiteral("esc>unmap"), QStringLiteral("close>exit"),
                  QStringLiteral("status")});
    // Failed runs get a row too. A negative exit status prints as a dash, so it is not read as a
    // program's own code.
    for (const RunResult &run : report.runs) {
        steps.addRow({run.configuration.runLabel(report.repeats), qtVersionCell(run.qtVersion), formatMs(run.startToMapMs),
                      formatCount(run.idle.passesPerSecond), formatCount(run.idle.cpuPercent),
                      formatCount(run.dialog.passesPerSecond),
                      formatCount(run.dialog.cpuPercent), formatCount(run.wheelStream.cpuPercent), formatKiBAsMiB(run.peakResidentKiB),
                      formatMs(run.releaseToDialogMapMs), formatMs(run.escapeToUnmapMs),
                      formatMs(run.closeToExitMs),
                      run.exitStatus < 0 ? QStringLiteral("-") : QString::number(run.exitStatus)});
    }

    // The number of repeats picks one of the two latency tables. The remarks on longer blocks and
    // on builds come straight after the steps table because they explain its rows.
    QString out = QStringLiteral("Steps and load (times in ms)\n") + steps.text() + longerBlockLines(figures)
        + ownQtLines(report)
        + (report.repeats > 1 ? pooledLatencyTable(figures) : latencyTable(figures))
        + formatScanTable(figures) + formatBehaviourTable(figures);

    if (report.interrupted)
        out += QStringLiteral("\nINTERRUPTED: a signal ended the matrix; the table holds only the runs finished before it\n");
    // Each failure is told below the tables with the step it stopped at and its message, which
    // have no column in the steps table.
    for (const RunResult &run : report.runs) {
        if (!run.succeeded()) {
            out += QStringLiteral("\nFAILED %1 at step %2: %3\n")
                       .arg(run.configuration.runLabel(report.repeats), run.failedStep, run.error);
        }
    }

    out += formatPhaseReport(figures);
    out += formatWaylandPhaseTable(figures);
    out += formatTracedLoadTable(figures);

    // The X11 line is printed when X11 round trips were timed or no Wayland ones were. A report
    // with both kinds shows both lines, and one with neither still shows the X11 line.
    const Overhead &overhead = figures.overhead;
    out += QLatin1Char('\n');
    // Wayland runs alone had no X server to time.
    if (!report.roundTripMs.isEmpty() || report.waylandRoundTripMs.isEmpty())
        out += QStringLiteral("Probe overhead: X11 round trip p50 %1 ms, key echo p50 %2 ms, "
                              "probe minus server clock %3 ms (mean of %4 keys)\n")
                   .arg(formatMs(overhead.roundTripP50Ms, 3), formatMs(overhead.echoP50Ms, 3),
                        formatMs(overhead.probeMinusServerMeanMs, 2))
                   .arg(overhead.keySamples);
    if (!report.waylandRoundTripMs.isEmpty())
        out += QStringLiteral("Probe overhead on Wayland: round trip (wl_display.sync) p50 %1 ms, key frame seen "
                              "minus compositor's commit stamp %2 ms (mean of %3 keys)\n")
                   .arg(formatMs(overhead.waylandRoundTripP50Ms, 3), formatMs(overhead.probeMinusCompositorMeanMs, 3))
                   .arg(overhead.waylandKeySamples);
    if (report.context.isKnown())
        out += contextLine(report.context);
    // Printed even when the rest of the context is not known.
    for (const QString &warning : report.context.warnings)
        out += QStringLiteral("WARNING: %1\n").arg(warning);
    // Closes the report, as it bears on all the figures above; empty when they are not noisy.
    out += noiseWarning(figures.noise);
    return out;
}

TextReportWriter::TextReportWriter(bool onStandardError)
    : onStandardError(onStandardError)
{
}

// The text stream is a temporary, destroyed at the end of its statement, which flushes its buffer
// before the method returns. error is never set, as the result is true in every case.
bool TextReportWriter::write(const ReportFigures &figures, QString *error) const
{
    Q_UNUSED(error)
    QTextStream(onStandardError ? stderr : stdout) << formatReport(figures);
    return true;
}

} // namespace probe

/*
 * Turns the figures of traced runs into a plain-text report: an aligned table of phase times, then
 * lines on why samples waited, what made the xcb source ready, traces that failed, and what
 * tracing itself cost. formatPhaseReport appends these sections to one string in that order, and
 * the small helpers above it format single values, with a dash for a missing one. The first three
 * sections walk the same runs and measures, so their lines come in the same order.
 */
#include "phasetable.h"

#include "texttable.h"

#include <QStringList>
#include <QtNumeric>

#include <algorithm>

namespace probe {

namespace {

QString formatShare(double share)
{
    // The share is a fraction: 0.25 prints as "25 %". The last percent sign has no digit after it,
    // so arg() leaves it as text.
    return qIsNaN(share) ? QStringLiteral("-") : QStringLiteral("%1 %").arg(share * 100, 0, 'f', 0);
}

QString formatCounts(const QMap<QString, int> &counts)
{
    QStringList parts;
    // QMap iterates in key order, so equal counts give equal text on every run: a counted 3 times
    // and b once give "a 3, b 1".
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
}

QString formatSigned(double value)
{
    // The plus flag prints a sign for gains as well as losses, so 0.5 reads "+0.50" and is plainly
    // a difference.
    return qIsNaN(value) ? QStringLiteral("-") : QString::asprintf("%+.2f", value);
}

} // namespace

// Returns an empty string when figures.runs holds no traced run; otherwise the text begins with a
// blank line, so it can follow other output.
QString formatPhaseReport(const ReportFigures &figures)
{
    QList<QStringList> rows;
    // The header is row 0 so that it takes part in the width calculation. The cells appended below
    // are matched to it by position alone, so a new column needs its cell at the same place in
    // both lists.
    rows << QStringList{QStringLiteral("configuration"), QStringLiteral("input"), QStringLiteral("split"),
                        QStringLiteral("rest of block"), QStringLiteral("further slots"),
                        QStringLiteral("handling"), QStringLiteral("paint"), QStringLiteral("to damage"),
                        QStringLiteral("whole slot before handling"), QStringLiteral("slot before paint"),
                        QStringLiteral("waited after X events"), QStringLiteral("waited after none")};
    for (const RunFigures &run : figures.runs) {
        if (run.run->configuration.program != Program::Traced)
            continue;
        // Each traced run gives two rows, key then wheel, even when a measure has no samples; its
        // split then reads "0/0".
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const PhaseSummary &summary = run.of(measure).phases;
            rows << QStringList{run.run->configuration.runLabel(figures.report.repeats),
                                measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel"),
                                QStringLiteral("%1/%2").arg(summary.split).arg(summary.samples),
                                formatMs(summary.restOfBlockP50, 2), formatMs(summary.furtherSlotsP50, 2),
                                formatMs(summary.handlingP50, 2), formatMs(summary.paintP50, 2),
                                formatMs(summary.toDamageP50, 2), formatShare(summary.wholeSlotShare),
                                formatShare(summary.slotBeforePaintShare),
                                QStringLiteral("%1/%2").arg(summary.afterXEventsWithSlot).arg(summary.afterXEvents),
                                QStringLiteral("%1/%2").arg(summary.afterNoneWithSlot).arg(summary.afterNone)};
        }
    }
    // Just the header is left, so no run was traced. This return also leaves out the later
    // sections, the trace overhead among them.
    if (rows.size() == 1)
        return QString();

    QList<int> widths;
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // The list grows by one the first time a column is met, then keeps that column's
            // longest cell: cells of 5, 13 and 4 characters give a width of 13.
            if (i == widths.size())
                widths << 0;
            widths[i] = std::max(widths.at(i), int(row.at(i).size()));
        }
    }
    QString out = QStringLiteral("\nWhere the time went, traced program (p50 of each phase in ms over the samples "
                                 "split; shares of those samples; whole slots before handling by whether the GUI "
                                 "thread took X events in the pass before the input's)\n");
    for (const QStringList &row : rows) {
        // The label column is padded on the right and the others on the left, which lines up the
        // ends of the numbers.
        QString line = row.at(0).leftJustified(widths.at(0));
        for (int i = 1; i < row.size(); ++i)
            line += QStringLiteral("  ") + row.at(i).rightJustified(widths.at(i));
        out += line + QLatin1Char('\n');
    }

    out += QStringLiteral("\nWhy the whole slots ran, traced program (samples that waited for one, by the cause "
                          "the trace names; waited by whether the xcb source was ready in the pass the input "
                          "was sent in; what woke the pass of the handling; keys sent again by the screen "
                          "reader's bridge)\n");
    for (const RunFigures &run : figures.runs) {
        if (run.run->configuration.program != Program::Traced)
            continue;
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const PhaseSummary &summary = run.of(measure).phases;
            // The three-argument arg() fills %1 to %3 in one pass. Each single arg() after it
            // replaces the lowest marker still in the string, so the calls must stay in marker
            // order or the numbers land under the wrong words.
            out += QStringLiteral("%1 %2: %3; waited when ready %4/%5, when not ready %6/%7; handling %8; "
                                  "resent %9\n")
                       .arg(run.run->configuration.runLabel(figures.report.repeats),
                            measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel"),
                            formatCounts(summary.waitCauses))
                       .arg(summary.xcbReadyWithSlot)
                       .arg(summary.xcbReady)
                       .arg(summary.xcbNotReadyWithSlot)
                       .arg(summary.xcbNotReady)
                       .arg(formatCounts(summary.handlingWakes))
                       .arg(summary.resentByBridge);
        }
    }

    out += QStringLiteral("\nWhat made the xcb source ready in the pass the input was sent in, traced program "
                          "(the first wake-up of the loop after the pass before's posted events; under Qt's own "
                          "dispatcher, which takes the X events in every pass, the wake-up the pass's poll found; "
                          "samples, of them waited for a whole slot; the GUI thread's X round trips and requests "
                          "while it handled the inputs)\n");
    for (const RunFigures &run : figures.runs) {
        if (run.run->configuration.program != Program::Traced)
            continue;
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const PhaseSummary &summary = run.of(measure).phases;
            // A measure without recorded causes gets no line here, unlike the section above, where
            // empty counts print as a dash.
            if (summary.readyCauses.isEmpty())
                continue;
            QStringList causes;
            // A cause that no waiting sample had may be absent from readyCausesWithSlot; value()
            // then gives 0, as in "a 5 (waited 0)".
            for (auto it = summary.readyCauses.cbegin(); it != summary.readyCauses.cend(); ++it)
                causes << QStringLiteral("%1 %2 (waited %3)")
                              .arg(it.key())
                              .arg(it.value())
                              .arg(summary.readyCausesWithSlot.value(it.key()));
            out += QStringLiteral("%1 %2: %3; round trips %4 (%5 ms in all, at most %6 ms a sample), "
                                  "requests %7\n")
                       .arg(run.run->configuration.runLabel(figures.report.repeats),
                            measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel"),
                            causes.join(QStringLiteral(", ")))
                       .arg(summary.roundTrips)
                       .arg(summary.roundTripWaitMs, 0, 'f', 2)
                       .arg(summary.roundTripWaitMaxMs, 0, 'f', 2)
                       .arg(summary.requests);
        }
    }

    // This walks report.runs, not figures.runs as above. A run that succeeded but has a trace
    // error is put down to the ReadTrace step; a run that failed earlier names its own failed
    // step.
    for (const RunResult &run : figures.report.runs) {
        if (run.configuration.program == Program::Traced && !run.traceError.isEmpty())
            out += QStringLiteral("NO PHASES for %1 (failed at step %2): %3\n")
                       .arg(run.configuration.runLabel(figures.report.repeats), run.succeeded() ? stepName(Step::ReadTrace) : run.failedStep,
                            run.traceError);
    }

    // p50 and p98 of a few dozen samples spread over a 10 ms block move by
    // a millisecond between two runs of one program, so the verdict rests on
    // the samples paired by their wait.
    out += QStringLiteral("\nTrace overhead: key to paint of the traced program minus the untraced test bed, "
                          "samples paired by their wait; within %1 ms by the median difference\n")
               .arg(traceOverheadLimitMs, 0, 'f', 1);
    for (const TraceOverhead &overhead : figures.traceOverheads) {
        // Without an untraced partner there is nothing to subtract, so the entry gets a single
        // line and no verdict. The traced pointer is used in both branches and must be set for
        // every entry.
        if (!overhead.untraced) {
            out += QStringLiteral("%1: no untraced run to compare with\n").arg(overhead.traced->configuration.runLabel(figures.report.repeats));
            continue;
        }
        const LatencySummary &traced = overhead.tracedKey;
        const LatencySummary &untraced = overhead.untracedKey;
        // NaN is tested first because a comparison with it is false, which would turn a missing
        // measurement into "NOT within". The sign is ignored, and a difference equal to the limit
        // still counts as within.
        const QString verdict = qIsNaN(overhead.pairedMedianDifferenceMs) ? QStringLiteral("not measured")
            : qAbs(overhead.pairedMedianDifferenceMs) <= traceOverheadLimitMs ? QStringLiteral("within")
                                                                               : QStringLiteral("NOT within");
        // Traced values come before untraced ones in each pair. The markers %10 and %11 are read
        // as two-digit numbers, not as %1 followed by a digit, and the last arg() call fills %4 to
        // %11 together.
        out += QStringLiteral("%1: paired %2 ms (median of %3): %4; p50 %5 against %6 (%7), p98 %8 against %9 "
                              "(%10); recording %11 ms per key\n")
                   .arg(overhead.traced->configuration.runLabel(figures.report.repeats), formatSigned(overhead.pairedMedianDifferenceMs))
                   .arg(overhead.pairs)
                   .arg(verdict, formatMs(traced.p50, 2), formatMs(untraced.p50, 2),
                        formatSigned(overhead.p50DifferenceMs), formatMs(traced.p98, 2), formatMs(untraced.p98, 2),
                        formatSigned(overhead.p98DifferenceMs), formatMs(overhead.recordingPerKeyMs, 4));
    }
    return out;
}

} // namespace probe

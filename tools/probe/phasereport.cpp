/*
 * Condenses the phases of traced samples into medians and shares, compares traced runs with their
 * untraced counterparts, and presents both as text and JSON. formatPhaseReport drives the text: it
 * calls summarizePhases for the key and the wheel samples of each traced run, then traceOverheads
 * for the comparison below the table. NaN stands for "not measured" throughout, and the small
 * formatting helpers turn it into a dash or a JSON null at the very end. The JSON functions only
 * convert what they are given, so a summary has to be computed before phaseSummaryJson is called.
 */
#include "phasereport.h"

#include <QJsonArray>
#include <QtNumeric>

#include <algorithm>

namespace probe {

namespace {

// JSON has no NaN; null keeps a figure that was not measured apart from a measured 0.
QJsonValue jsonNumber(double value)
{
    return qIsNaN(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// Takes a fraction: 0.256 becomes "26 %".
QString formatShare(double share)
{
    return qIsNaN(share) ? QStringLiteral("-") : QStringLiteral("%1 %").arg(share * 100, 0, 'f', 0);
}

QString formatSigned(double value)
{
    return qIsNaN(value) ? QStringLiteral("-") : QString::asprintf("%+.2f", value);
}

} // namespace

// NaN rather than 0, so that a summary without split samples does not read as phases that took no
// time.
PhaseSummary::PhaseSummary()
    : restOfBlockP50(qQNaN()),
      furtherSlotsP50(qQNaN()),
      handlingP50(qQNaN()),
      paintP50(qQNaN()),
      toDamageP50(qQNaN()),
      wholeSlotShare(qQNaN()),
      slotBeforePaintShare(qQNaN())
{
}

// Unsplit samples count in samples but enter no median and no share; split is the denominator of
// both shares.
PhaseSummary summarizePhases(const QList<Sample> &samples)
{
    PhaseSummary summary;
    summary.samples = int(samples.size());
    QList<double> rest, further, handling, paint, toDamage;
    int withWholeSlot = 0;
    int withSlotBeforePaint = 0;
    for (const Sample &sample : samples) {
        const Phases &phases = sample.phases;
        if (!phases.isSplit())
            continue;
        ++summary.split;
        // One value goes into each list for every split sample, so the five medians rest on the
        // same samples. Being taken phase by phase, they need not add up to the median of the
        // whole: phases of 1, 2, 9 and 9, 1, 2 ms have medians of 2 and 2, while their sums 10, 3,
        // 11 have a median of 10.
        rest << phases.restOfBlockMs;
        further << phases.furtherSlotsMs;
        handling << phases.handlingMs;
        paint << phases.paintMs;
        toDamage << phases.toDamageMs;
        if (phases.wholeSlotsBeforeHandling > 0)
            ++withWholeSlot;
        if (phases.slotsBetweenHandlingAndPaint > 0)
            ++withSlotBeforePaint;
        const bool waited = phases.wholeSlotsBeforeHandling > 0;
        // A negative count falls into neither group, so afterXEvents and afterNone together can be
        // less than split. With counts 3, 0 and -1, of which the first two samples waited for a
        // whole slot, the groups read 1/1 and 1/1 out of three split samples.
        if (phases.xEventsInPassBefore > 0) {
            ++summary.afterXEvents;
            summary.afterXEventsWithSlot += waited ? 1 : 0;
        } else if (phases.xEventsInPassBefore == 0) {
            ++summary.afterNone;
            summary.afterNoneWithSlot += waited ? 1 : 0;
        }
    }
    // Keeps the medians and shares at NaN and the divisions below away from zero.
    if (summary.split == 0)
        return summary;
    summary.restOfBlockP50 = summarize(rest).p50;
    summary.furtherSlotsP50 = summarize(further).p50;
    summary.handlingP50 = summarize(handling).p50;
    summary.paintP50 = summarize(paint).p50;
    summary.toDamageP50 = summarize(toDamage).p50;
    // Without the cast this would be an integer division: 3 of 12 samples would give 0 instead of
    // 0.25.
    summary.wholeSlotShare = double(withWholeSlot) / summary.split;
    summary.slotBeforePaintShare = double(withSlotBeforePaint) / summary.split;
    return summary;
}

// pairedMedianDifferenceMs has to start as NaN, since formatPhaseReport reads that as "not
// measured".
TraceOverhead::TraceOverhead()
    : p50DifferenceMs(qQNaN()),
      p98DifferenceMs(qQNaN()),
      pairedMedianDifferenceMs(qQNaN()),
      recordingPerKeyMs(qQNaN())
{
}

// Gives one entry for each traced run, also for one without a counterpart. The entries point into
// report.runs, so the report must outlive the returned list and stay unchanged while it is used.
QList<TraceOverhead> traceOverheads(const Report &report)
{
    QList<TraceOverhead> overheads;
    for (const RunResult &run : report.runs) {
        if (run.configuration.program != QLatin1String("traced"))
            continue;
        TraceOverhead overhead;
        overhead.traced = &run;
        for (const RunResult &other : report.runs) {
            // The counterpart differs in the program alone; with another build, dispatcher or
            // accessibility setting the difference would include more than the tracing. If several
            // runs match, the last one is taken.
            if (other.configuration.program == QLatin1String("loadbed")
                && other.configuration.build == run.configuration.build
                && other.configuration.dispatcher == run.configuration.dispatcher
                && other.configuration.accessibility == run.configuration.accessibility)
                overhead.untraced = &other;
        }
        if (overhead.untraced) {
            const LatencySummary traced = run.keySummary();
            const LatencySummary untraced = overhead.untraced->keySummary();
            // Traced minus untraced here and in the pairs below, so a positive figure means that
            // the traced program was slower.
            overhead.p50DifferenceMs = traced.p50 - untraced.p50;
            overhead.p98DifferenceMs = traced.p98 - untraced.p98;
            QList<double> differences;
            const QList<Sample> &other = overhead.untraced->keySamples;
            // Samples are paired by position and kept only if their waits agree, the tolerance
            // absorbing rounding. Waits of 3, 7 and 9 ms against 3, 8 and 9 ms give two pairs, the
            // first and the third. A sample missing from one run shifts those after it, which then
            // mostly drop out instead of being compared with the wrong partner.
            for (int i = 0; i < std::min(run.keySamples.size(), other.size()); ++i) {
                if (qAbs(run.keySamples.at(i).waitMs - other.at(i).waitMs) < 1e-9)
                    differences << run.keySamples.at(i).latencyMs - other.at(i).latencyMs;
            }
            overhead.pairs = int(differences.size());
            overhead.pairedMedianDifferenceMs = summarize(differences).p50;
        }
        // This estimate needs the traced run alone, so it is made even when there is no untraced
        // one.
        QList<double> deliveries;
        for (const Sample &sample : run.keySamples) {
            if (sample.phases.traced)
                deliveries << sample.phases.deliveries;
        }
        // Nanoseconds to milliseconds: a median of 50 deliveries at 200 ns each is 10000 ns, or
        // 0.01 ms per key.
        overhead.recordingPerKeyMs = summarize(deliveries).p50 * run.traceCostPerDeliveryNs / 1e6;
        overheads << overhead;
    }
    return overheads;
}

// Builds the table as rows of strings first, because the column widths depend on every cell; the
// trace errors and the overhead lines follow it.
QString formatPhaseReport(const Report &report)
{
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("configuration"), QStringLiteral("input"), QStringLiteral("split"),
                        QStringLiteral("rest of block"), QStringLiteral("further slots"),
                        QStringLiteral("handling"), QStringLiteral("paint"), QStringLiteral("to damage"),
                        QStringLiteral("whole slot before handling"), QStringLiteral("slot before paint"),
                        QStringLiteral("waited after X events"), QStringLiteral("waited after none")};
    for (const RunResult &run : report.runs) {
        if (run.configuration.program != QLatin1String("traced"))
            continue;
        // A traced run gets both rows even if it has no samples of one kind; that row then shows
        // 0/0 and dashes for the shares.
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const PhaseSummary summary = summarizePhases(measure == Measure::Key ? run.keySamples : run.wheelSamples);
            rows << QStringList{run.configuration.label(),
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
    // Only the heading is there, so no run was traced and the overhead part would have nothing to
    // say either.
    if (rows.size() == 1)
        return QString();

    QList<int> widths;
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // The heading row comes first and has as many cells as the others, so it creates the
            // widths and later rows can only enlarge them.
            if (i == widths.size())
                widths << 0;
            widths[i] = std::max(widths.at(i), int(row.at(i).size()));
        }
    }
    QString out = QStringLiteral("\nWhere the time went, traced program (p50 of each phase in ms over the samples "
                                 "split; shares of those samples; whole slots before handling by whether the GUI "
                                 "thread took X events in the pass before the input's)\n");
    for (const QStringList &row : rows) {
        // Labels are aligned to the left and figures to the right, so that the digits of a column
        // line up.
        QString line = row.at(0).leftJustified(widths.at(0));
        for (int i = 1; i < row.size(); ++i)
            line += QStringLiteral("  ") + row.at(i).rightJustified(widths.at(i));
        out += line + QLatin1Char('\n');
    }

    for (const RunResult &run : report.runs) {
        // A run can pass its steps and still have a trace error; it is then listed under the
        // ReadTrace step, as there is no failed step of its own to name.
        if (run.configuration.program == QLatin1String("traced") && !run.traceError.isEmpty())
            out += QStringLiteral("NO PHASES for %1 (failed at step %2): %3\n")
                       .arg(run.configuration.label(), run.succeeded() ? stepName(Step::ReadTrace) : run.failedStep,
                            run.traceError);
    }

    // p50 and p98 of a few dozen samples spread over a 10 ms block move by
    // a millisecond between two runs of one program, so the verdict rests on
    // the samples paired by their wait.
    out += QStringLiteral("\nTrace overhead: key to paint of the traced program minus the untraced test bed, "
                          "samples paired by their wait; within %1 ms by the median difference\n")
               .arg(traceOverheadLimitMs, 0, 'f', 1);
    // The same report is passed on, so the pointers in the entries stay valid for the whole loop.
    for (const TraceOverhead &overhead : traceOverheads(report)) {
        if (!overhead.untraced) {
            out += QStringLiteral("%1: no untraced run to compare with\n").arg(overhead.traced->configuration.label());
            continue;
        }
        const LatencySummary traced = overhead.traced->keySummary();
        const LatencySummary untraced = overhead.untraced->keySummary();
        // NaN is tested first because a comparison with it is false, which would turn "not
        // measured" into "NOT within". The limit applies in both directions: a traced program
        // faster by more than the limit is "NOT within" as well.
        const QString verdict = qIsNaN(overhead.pairedMedianDifferenceMs) ? QStringLiteral("not measured")
            : qAbs(overhead.pairedMedianDifferenceMs) <= traceOverheadLimitMs ? QStringLiteral("within")
                                                                               : QStringLiteral("NOT within");
        // Each arg call fills the lowest numbers still open: the first takes %1 and %2, the count
        // of pairs %3, and the last, with eight strings, %4 to %11. A figure added to the text has
        // to keep this order.
        out += QStringLiteral("%1: paired %2 ms (median of %3): %4; p50 %5 against %6 (%7), p98 %8 against %9 "
                              "(%10); recording %11 ms per key\n")
                   .arg(overhead.traced->configuration.label(), formatSigned(overhead.pairedMedianDifferenceMs))
                   .arg(overhead.pairs)
                   .arg(verdict, formatMs(traced.p50, 2), formatMs(untraced.p50, 2),
                        formatSigned(overhead.p50DifferenceMs), formatMs(traced.p98, 2), formatMs(untraced.p98, 2),
                        formatSigned(overhead.p98DifferenceMs), formatMs(overhead.recordingPerKeyMs, 4));
    }
    return out;
}

// An unsplit sample is written too: split is false, problem carries the text stored with the
// sample, and times that are NaN become null.
QJsonObject phasesJson(const Phases &phases)
{
    QJsonArray passBegins;
    for (double begin : phases.passBeginsMs)
        passBegins.append(begin);
    QJsonArray loadSlots;
    // Each slot is a pair of begin and end, so one from 2 to 12 ms is written as [2, 12].
    for (const TimelineSpan &slot : phases.loadSlots)
        loadSlots.append(QJsonArray{slot.beginMs, slot.endMs});
    return QJsonObject{
        {QStringLiteral("split"), phases.isSplit()},
        {QStringLiteral("problem"), phases.problem},
        {QStringLiteral("restOfBlockMs"), jsonNumber(phases.restOfBlockMs)},
        {QStringLiteral("furtherSlotsMs"), jsonNumber(phases.furtherSlotsMs)},
        {QStringLiteral("handlingMs"), jsonNumber(phases.handlingMs)},
        {QStringLiteral("paintMs"), jsonNumber(phases.paintMs)},
        {QStringLiteral("toDamageMs"), jsonNumber(phases.toDamageMs)},
        {QStringLiteral("wholeSlotsBeforeHandling"), phases.wholeSlotsBeforeHandling},
        {QStringLiteral("slotsBetweenHandlingAndPaint"), phases.slotsBetweenHandlingAndPaint},
        {QStringLiteral("sentIntoSlotMs"), jsonNumber(phases.sentIntoSlotMs)},
        {QStringLiteral("deliveries"), phases.deliveries},
        {QStringLiteral("xEventsInPassBefore"), phases.xEventsInPassBefore},
        {QStringLiteral("passBeginsMs"), passBegins},
        // Marks on the sample's own axis: ms after the input was sent.
        {QStringLiteral("marks"),
         QJsonObject{
             {QStringLiteral("xEventMs"), jsonNumber(phases.xEventMs)},
             {QStringLiteral("handlingBeginMs"), jsonNumber(phases.handlingBeginMs)},
             {QStringLiteral("handlingEndMs"), jsonNumber(phases.handlingEndMs)},
             {QStringLiteral("paintBeginMs"), jsonNumber(phases.paintBeginMs)},
             {QStringLiteral("paintEndMs"), jsonNumber(phases.paintEndMs)},
             {QStringLiteral("flushEndMs"), jsonNumber(phases.flushEndMs)},
             {QStringLiteral("damageMs"), jsonNumber(phases.damageMs)},
         }},
        {QStringLiteral("loadSlotsMs"), loadSlots},
    };
}

// The groups by X events go out as counts, not shares, so a reader can see how few samples a ratio
// rests on; 1 of 2 and 50 of 100 would look alike as shares.
QJsonObject phaseSummaryJson(const PhaseSummary &summary)
{
    return QJsonObject{
        {QStringLiteral("samples"), summary.samples},
        {QStringLiteral("split"), summary.split},
        {QStringLiteral("restOfBlockP50"), jsonNumber(summary.restOfBlockP50)},
        {QStringLiteral("furtherSlotsP50"), jsonNumber(summary.furtherSlotsP50)},
        {QStringLiteral("handlingP50"), jsonNumber(summary.handlingP50)},
        {QStringLiteral("paintP50"), jsonNumber(summary.paintP50)},
        {QStringLiteral("toDamageP50"), jsonNumber(summary.toDamageP50)},
        {QStringLiteral("wholeSlotShare"), jsonNumber(summary.wholeSlotShare)},
        {QStringLiteral("slotBeforePaintShare"), jsonNumber(summary.slotBeforePaintShare)},
        {QStringLiteral("afterXEvents"), summary.afterXEvents},
        {QStringLiteral("afterXEventsWithSlot"), summary.afterXEventsWithSlot},
        {QStringLiteral("afterNone"), summary.afterNone},
        {QStringLiteral("afterNoneWithSlot"), summary.afterNoneWithSlot},
    };
}

} // namespace probe

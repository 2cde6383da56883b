/*
 * Flattens each run of a report into rows of text, one per figure. exportRows() builds a run's
 * eleven axis fields once and puts them in front of each of its figures, which figuresOf() lists
 * and formatValue() turns into text. Those fields, then name, value and unit, have to keep the
 * order of exportColumns(), as nothing but position links them.
 */
#include "exportrows.h"

#include <QtNumeric>

namespace probe {

namespace {

// One figure on its way to a row. The value stays a double, with NaN for not measured, until
// formatValue() makes it text.
struct Figure
{
    QString name;
    double value;
    QString unit;
    // Digits after the point: 3 for milliseconds, 1 for rates and percentages, 0 for counts and
    // KiB.
    int decimals;
};

QString formatValue(const Figure &figure)
{
    // Fixed notation, rounded: 16.6667 with 3 decimals gives 16.667. QString::number() ignores the
    // user's locale, so the decimal sign is a point everywhere.
    return qIsNaN(figure.value) ? QString() : QString::number(figure.value, 'f', figure.decimals);
}

// Lists a run's figures whether or not they were measured, so a missing one shows as a row with an
// empty value. There are 17 fixed figures, 6 for each of the two measures and 2 per behaviour: a
// run with 3 behaviours gives 17 + 12 + 6 = 35 rows.
QList<Figure> figuresOf(const RunFigures &figures)
{
    // The pointer is followed unchecked, so figures.run has to be set and its run still alive.
    const RunResult &run = *figures.run;
    const QString ms = QStringLiteral("ms");
    const QString count = QStringLiteral("count");
    // A negative peak resident size or exit status means there is none and is turned into NaN,
    // while an exit status of 0 is a real value and is written as 0.
    QList<Figure> list{
        {QStringLiteral("start_to_map"), run.startToMapMs, ms, 3},
        {QStringLiteral("idle_passes_per_second"), run.idle.passesPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("idle_cpu"), run.idle.cpuPercent, QStringLiteral("%"), 1},
        {QStringLiteral("dialog_passes_per_second"), run.dialog.passesPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("dialog_cpu"), run.dialog.cpuPercent, QStringLiteral("%"), 1},
        {QStringLiteral("wheel_stream_cpu"), run.wheelStream.cpuPercent, QStringLiteral("%"), 1},
        {QStringLiteral("idle_traced_passes_per_second"), run.idle.tracedPassesPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("idle_timer_slots_per_second"), run.idle.timerSlotsPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("dialog_traced_passes_per_second"), run.dialog.tracedPassesPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("dialog_timer_slots_per_second"), run.dialog.timerSlotsPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("wheel_stream_traced_passes_per_second"), run.wheelStream.tracedPassesPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("wheel_stream_timer_slots_per_second"), run.wheelStream.timerSlotsPerSecond, QStringLiteral("1/s"), 1},
        {QStringLiteral("peak_resident"), run.peakResidentKiB < 0 ? qQNaN() : double(run.peakResidentKiB),
         QStringLiteral("KiB"), 0},
        {QStringLiteral("release_to_dialog_map"), run.releaseToDialogMapMs, ms, 3},
        {QStringLiteral("escape_to_unmap"), run.escapeToUnmapMs, ms, 3},
        {QStringLiteral("close_to_exit"), run.closeToExitMs, ms, 3},
        {QStringLiteral("exit_status"), run.exitStatus < 0 ? qQNaN() : double(run.exitStatus), QString(), 0},
    };
    for (Measure measure : {Measure::Key, Measure::Wheel}) {
        const QString prefix = measure == Measure::Key ? QStringLiteral("key_") : QStringLiteral("wheel_");
        const MeasureFigures &measured = figures.of(measure);
        list << Figure{prefix + QStringLiteral("samples"), double(measured.latency.count), count, 0}
             << Figure{prefix + QStringLiteral("p50"), measured.latency.p50, ms, 3}
             << Figure{prefix + QStringLiteral("p75"), measured.latency.p75, ms, 3}
             << Figure{prefix + QStringLiteral("p98"), measured.latency.p98, ms, 3}
             << Figure{prefix + QStringLiteral("max"), measured.latency.max, ms, 3}
             << Figure{prefix + QStringLiteral("floor"), measured.floorMs, ms, 3};
    }
    for (const BehaviourOutcome &outcome : run.behaviours) {
        // replace() edits in place, so it works on a copy of the name. Hyphens become underscores
        // to match the other figure names: a-b gives a_b_trials and a_b_held.
        const QString prefix = QString(outcome.name).replace(QLatin1Char('-'), QLatin1Char('_'));
        list << Figure{prefix + QStringLiteral("_trials"), double(outcome.trials), count, 0}
             << Figure{prefix + QStringLiteral("_held"), double(outcome.held), count, 0};
    }
    return list;
}

} // namespace

QStringList exportColumns()
{
    return {QStringLiteral("configuration"), QStringLiteral("build"),    QStringLiteral("dispatcher"),
            QStringLiteral("program"),       QStringLiteral("accessibility"), QStringLiteral("platform"),
            QStringLiteral("load"),          QStringLiteral("block_ms"), QStringLiteral("interval_ms"),
            QStringLiteral("qt"),            QStringLiteral("status"),   QStringLiteral("figure"),
            QStringLiteral("value"),         QStringLiteral("unit")};
}

QList<QStringList> exportRows(const ReportFigures &figures)
{
    QList<QStringList> rows;
    for (const RunFigures &run : figures.runs) {
        const Configuration &configuration = run.run->configuration;
        const BlockLoad &load = configuration.load;
        // Block and interval are empty for a load of none, so that no 0 gets into a sum or an
        // average. A failed run keeps its rows and names the failed step in its status.
        const QStringList axes{configuration.runLabel(figures.report.repeats),
                               configuration.build,
                               nameOf(configuration.dispatcher),
                               nameOf(configuration.program),
                               configuration.accessibility ? QStringLiteral("on") : QStringLiteral("off"),
                               nameOf(configuration.platform),
                               BlockLoad::kindName(load.kind()),
                               load.isNone() ? QString() : QString::number(load.blockMs()),
                               load.isNone() ? QString() : QString::number(load.intervalMs()),
                               run.run->qtVersion,
                               run.run->succeeded() ? QStringLiteral("ok")
                                                    : QStringLiteral("failed at ") + run.run->failedStep};
        const QList<Figure> list = figuresOf(run);
        for (const Figure &figure : list)
            rows << (axes + QStringList{figure.name, formatValue(figure), figure.unit});
    }
    return rows;
}

} // namespace probe

/*
 * Picks the traced Wayland runs out of the report's figures and lays them out as one text table, a
 * key row and a wheel row for a run. Nothing is measured here: the values come ready from the
 * run's PhaseSummary and are only formatted. Headings and values are tied by position alone, so a
 * column must be added, moved or removed in both addRow() lists alike.
 */
#include "waylandphasetable.h"

#include "texttable.h"

#include <QStringList>

namespace probe {

namespace {

// "+1 18, +2 2": how many samples came in each pass after the input's.
QString formatPasses(const QMap<int, int> &passes)
{
    QStringList parts;
    // QMap goes through its keys in ascending order, so negative keys come first and are shown as
    // "?": {-1: 3, 1: 18, 2: 2} becomes "? 3, +1 18, +2 2". An empty map gives "-", which keeps
    // the cell filled.
    for (auto it = passes.cbegin(); it != passes.cend(); ++it)
        parts << (it.key() < 0 ? QStringLiteral("? %1").arg(it.value())
                               : QStringLiteral("+%1 %2").arg(it.key()).arg(it.value()));
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
}

} // namespace

QString formatWaylandPhaseTable(const ReportFigures &figures)
{
    TextTable table(2);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("input"), QStringLiteral("split"),
                  QStringLiteral("rest of block"), QStringLiteral("further slots"), QStringLiteral("handling"),
                  QStringLiteral("paint"), QStringLiteral("to commit"), QStringLiteral("to flush"),
                  QStringLiteral("to frame"), QStringLiteral("read in pass"), QStringLiteral("dispatched in pass"),
                  QStringLiteral("committed in pass"), QStringLiteral("flushed in pass"),
                  QStringLiteral("flushed by GUI thread")});
    bool any = false;
    for (const RunFigures &run : figures.runs) {
        if (run.run->configuration.program != Program::Traced
            || run.run->configuration.platform != Platform::Wayland)
            continue;
        any = true;
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const PhaseSummary &summary = run.of(measure).phases;
            // The split column is counted against all samples, the last column against the split
            // ones: with 60 samples, 58 split and 50 flushed by the GUI thread, they read 58/60
            // and 50/58.
            table.addRow({run.run->configuration.runLabel(figures.report.repeats),
                          measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel"),
                          QStringLiteral("%1/%2").arg(summary.waylandSplit).arg(summary.samples),
                          formatMs(summary.restOfBlockP50, 2), formatMs(summary.furtherSlotsP50, 2),
                          formatMs(summary.handlingP50, 2), formatMs(summary.paintP50, 2),
                          formatMs(summary.toCommitP50, 2), formatMs(summary.toFlushP50, 2),
                          formatMs(summary.toFrameP50, 2), formatPasses(summary.readPasses),
                          formatPasses(summary.dispatchPasses), formatPasses(summary.commitPasses),
                          formatPasses(summary.flushPasses),
                          QStringLiteral("%1/%2").arg(summary.flushedByGuiThread).arg(summary.waylandSplit)});
        }
    }
    // Without a matching run the heading is dropped too, so the caller can append the result
    // unconditionally.
    if (!any)
        return QString();
    return QStringLiteral("\nWhere the time went on Wayland, traced program (p50 of each phase in ms; samples by the "
                          "pass of the GUI thread's loop, counted from the one the input was sent in, that read "
                          "and dispatched its events, queued the commit after the paint and flushed it)\n")
        + table.text();
}

} // namespace probe

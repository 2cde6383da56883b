/*
 * Builds a text table with a row for each run that counted its own load-timer slots; NaN in the
 * dialog's slot rate marks the runs that did not. The rates come from the run's result, the
 * stream's spacing from its measured load. The explanation and the table are joined only if a row
 * was added.
 */
#include "tracedloadtable.h"

#include "texttable.h"

namespace probe {

namespace {

double streamSpacingMs(const BlockLoad &load)
{
    // A duration in double keeps the fraction of a ms that whole milliseconds would drop.
    return std::chrono::duration<double, std::milli>(LoadExpectation(load).streamSpacing()).count();
}

} // namespace

QString formatTracedLoadTable(const ReportFigures &figures)
{
    const Report &report = figures.report;
    TextTable table;
    table.addRow({QStringLiteral("configuration"), QStringLiteral("idle pass/s"), QStringLiteral("idle slot/s"),
                  QStringLiteral("dialog pass/s"), QStringLiteral("dialog slot/s"), QStringLiteral("stream every"),
                  QStringLiteral("stream pass/s"), QStringLiteral("stream slot/s"), QStringLiteral("stream cpu%")});
    bool traced = false;
    for (const RunFigures &figured : figures.runs) {
        const RunResult &run = *figured.run;
        if (qIsNaN(run.dialog.timerSlotsPerSecond))
            continue;
        traced = true;
        // Nine cells in the header's order; a column added there needs its cell here.
        table.addRow({run.configuration.runLabel(report.repeats), formatCount(run.idle.tracedPassesPerSecond),
                      formatCount(run.idle.timerSlotsPerSecond), formatCount(run.dialog.tracedPassesPerSecond),
                      formatCount(run.dialog.timerSlotsPerSecond),
                      formatMs(streamSpacingMs(figured.measuredLoad), 1),
                      formatCount(run.wheelStream.tracedPassesPerSecond),
                      formatCount(run.wheelStream.timerSlotsPerSecond), formatCount(run.wheelStream.cpuPercent)});
    }
    // Otherwise the explanation and the column names would appear with no rows below them.
    if (!traced)
        return QString();
    return QStringLiteral("\nPasses and load-timer slots per second as the program counted them, the traced "
                          "program in its trace\nand the load variant in its counters (stream: wheel steps to the "
                          "dialog's list, two a period\nof the run's block as measured, every so many ms; fewer "
                          "slots than at rest would be input\nstarving the timers)\n")
        + table.text();
}

} // namespace probe

#include "tracedloadtable.h"

#include "texttable.h"

namespace probe {

QString formatTracedLoadTable(const ReportFigures &figures)
{
    const Report &report = figures.report;
    TextTable table;
    table.addRow({QStringLiteral("configuration"), QStringLiteral("idle pass/s"), QStringLiteral("idle slot/s"),
                  QStringLiteral("dialog pass/s"), QStringLiteral("dialog slot/s"), QStringLiteral("stream pass/s"),
                  QStringLiteral("stream slot/s"), QStringLiteral("stream cpu%")});
    bool traced = false;
    for (const RunResult &run : report.runs) {
        if (qIsNaN(run.dialog.timerSlotsPerSecond))
            continue;
        traced = true;
        table.addRow({run.configuration.runLabel(report.repeats), formatCount(run.idle.tracedPassesPerSecond),
                      formatCount(run.idle.timerSlotsPerSecond), formatCount(run.dialog.tracedPassesPerSecond),
                      formatCount(run.dialog.timerSlotsPerSecond), formatCount(run.wheelStream.tracedPassesPerSecond),
                      formatCount(run.wheelStream.timerSlotsPerSecond), formatCount(run.wheelStream.cpuPercent)});
    }
    if (!traced)
        return QString();
    return QStringLiteral("\nPasses and load-timer slots per second as the program counted them, the traced "
                          "program in its trace\nand the load variant in its counters (stream: a wheel step to "
                          "the dialog's list every 5 ms;\nfewer slots than at rest would be input starving the "
                          "timers)\n")
        + table.text();
}

} // namespace probe

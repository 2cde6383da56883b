/*
 * Runs one tour step and reports it twice: progress goes to standard output, while a failure's
 * reason and the program's own error output go through cli::warn.
 */
#include "tourstep.h"

#include "commandline.h"
#include "interruption.h"

#include <cstdio>

void printTourLine(const QString &text)
{
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

bool takeTourStep(int number, const TourStep &step, const std::function<QByteArray()> &programError)
{
    const QString title = QString::fromUtf8(step.title);
    printTourLine(QStringLiteral("%1. %2 ... ").arg(number, 2).arg(title));
    QString detail;
    // An interruption fails the step even if its action returned true, because going on would run
    // further steps after a signal; its number then replaces the detail.
    if (step.action(&detail) && !cli::interruptionSignal()) {
        printTourLine((detail.isEmpty() ? QStringLiteral("ok") : detail) + QLatin1Char('\n'));
        return true;
    }
    printTourLine(QStringLiteral("FAILED\n"));
    if (const int signalNumber = cli::interruptionSignal())
        detail = QStringLiteral("interrupted by signal %1").arg(signalNumber);
    cli::warn(QStringLiteral("step %1 failed (%2): %3").arg(number).arg(title, detail));
    const QString output = QString::fromLocal8Bit(programError()).trimmed();
    if (!output.isEmpty())
        cli::warn(QStringLiteral("the program's standard error:\n%1").arg(output));
    return false;
}

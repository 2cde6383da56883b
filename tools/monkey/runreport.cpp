/*
 * Writes a run's outcome for the person who started it and turns it into an exit status. Failure
 * reports go to standard error, memory figures to standard output, each through one shared
 * buffered stream that the functions flush where the text should appear at once. The memory check
 * uses the same warm-up boundary as the printed samples, so the lines marked as warm-up are those
 * it leaves out.
 */
#include "runreport.h"

#include "commandline.h"
#include "crashreport.h"
#include "interruption.h"

#include <QFile>
#include <QList>

#include <algorithm>

namespace monkey {

QTextStream &out()
{
    // Built on the first call and shared from then on; a second QTextStream on stdout would have a
    // buffer of its own, and the lines could come out in a different order.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString seedText(const Options &options)
{
    // Both values go into one arg call, which replaces them together, so a "%2" inside the path is
    // left as it is.
    if (options.replaying)
        return QStringLiteral("replay of %1 (%2)").arg(options.replayed.path,
                                                      options.scripted ? QStringLiteral("scripted session")
                                                                       : QStringLiteral("seed %1").arg(options.seed));
    if (options.scripted)
        return QStringLiteral("scripted session");
    return QStringLiteral("seed %1%2").arg(options.seed).arg(options.seedFromClock ? QStringLiteral(" (from the clock)")
                                                                                 : QString());
}

int reportFailure(const Options &options, const QString &reason, const FailureContext &context)
{
    // An interruption is looked at first and replaces the reason: once a signal has come, a
    // failing step may be just its consequence. The exit status then follows from the signal.
    if (const int signalNumber = cli::interruptionSignal())
        return cli::fail(cli::exitCodeForSignal(signalNumber),
                         QStringLiteral("interrupted by signal %1; everything it started is stopped").arg(signalNumber));
    // The --seed hint is left out for scripted sessions and replays, whose events were not planned
    // from a seed in this run.
    err() << "loadbed-monkey: FAILED: " << (context.crash ? context.crash->verdict + QStringLiteral("; ") : QString())
          << reason << "\n"
          << "loadbed-monkey: " << seedText(options) << ", " << context.played << " events played"
          << (options.scripted || options.replaying ? QString() : QStringLiteral("; replay with --seed %1").arg(options.seed))
          << "\n";
    if (!context.logPath.isEmpty())
        err() << "loadbed-monkey: the event log: " << context.logPath << " (replay it with --replay "
              << context.logPath << ")\n";
    if (context.crash) {
        err() << "loadbed-monkey: " << context.crash->coreNote << "\n";
        if (!context.crash->backtrace.isEmpty())
            err() << "backtrace:\n  " << context.crash->backtrace.join(QStringLiteral("\n  ")) << "\n";
    }
    // A replay of the seed plays the same events in the same order; only a
    // replay of the log keeps their gaps after the program's answers, which
    // the times below and the machine's load tell of.
    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    // Of a line such as "0.52 0.40 0.31 1/200 1234" the first three fields are kept. If the file
    // cannot be opened, the report goes on without the load.
    if (!options.scripted && loadAverage.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = loadAverage.readAll().split(' ');
        err() << "loadbed-monkey: this run failed at a load average of "
              << QString::fromLatin1(fields.mid(0, 3).join(' ')) << " (1, 5, 15 min), with patience "
              << options.patience.count() << " ms\n";
    }
    if (!context.recent.isEmpty()) {
        err() << "last events:\n";
        for (const QString &event : context.recent)
            err() << "  " << event << "\n";
    }
    if (!context.programError.isEmpty())
        err() << "the program's standard error:\n" << context.programError << "\n";
    // The stream buffers, so the report is pushed out before the caller goes on to exit.
    err().flush();
    return cli::StepFailed;
}

void printSample(const Options &options, const MemorySample &sample)
{
    // The warm-up is in milliseconds and the sample in seconds. A sample exactly at the end of the
    // warm-up no longer belongs to it, which matches the test in reportMemory.
    const bool warmingUp = sample.seconds * 1000 < double(options.warmUp.count());
    out() << QStringLiteral("resident memory at %1 s: %2 KiB%3\n")
                 .arg(sample.seconds, 6, 'f', 1)
                 .arg(sample.residentKiB, 7)
                 .arg(warmingUp ? QStringLiteral(" (warm-up)") : QString());
    out().flush();
}

int reportMemory(const Options &options, const std::vector<MemorySample> &samples)
{
    std::vector<MemorySample> afterWarmUp;
    for (const MemorySample &sample : samples) {
        if (sample.seconds * 1000 >= double(options.warmUp.count()))
            afterWarmUp.push_back(sample);
    }
    // With a single sample the highest would also be the first and the growth always 0, so the
    // check would pass without having measured anything.
    if (afterWarmUp.size() < 2) {
        err() << "loadbed-monkey: FAILED: fewer than two memory samples after the warm-up\n";
        return cli::StepFailed;
    }
    // Taking front and back as first and last relies on the samples being in the order of time.
    const long long first = afterWarmUp.front().residentKiB;
    const long long last = afterWarmUp.back().residentKiB;
    const long long highest =
        std::max_element(afterWarmUp.cbegin(), afterWarmUp.cend(), [](const MemorySample &a, const MemorySample &b) {
            return a.residentKiB < b.residentKiB;
        })->residentKiB;
    // The first sample is among those searched, so this is never negative. Samples of 1000, 1300
    // and 1100 KiB give a growth of 300, while last minus first is 100.
    const long long growth = highest - first;
    out() << "resident memory after the warm-up (" << afterWarmUp.size() << " samples): first " << first << " KiB, last " << last << " KiB, highest " << highest
          << " KiB; growth " << growth << " KiB (last minus first " << last - first << " KiB), limit "
          << options.growthLimitKiB << " KiB\n";
    // Growth equal to the limit still passes.
    if (growth > options.growthLimitKiB) {
        err() << "loadbed-monkey: FAILED: resident memory grew by " << growth << " KiB after the warm-up\n";
        return cli::StepFailed;
    }
    return cli::Done;
}

} // namespace monkey

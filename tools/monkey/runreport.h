#ifndef LOADBED_MONKEY_RUNREPORT_H
#define LOADBED_MONKEY_RUNREPORT_H

// What a run of the monkey tells whoever ran it: on standard output how it
// went, on standard error why it failed.

#include "monkeyoptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace monkey {

struct CrashReport;

// The one stream each that every line of the run goes through, so that
// what is written stays in the order it was written.
QTextStream &out();
QTextStream &err();

// The run's events as the header line names them: "seed 7", "scripted
// session", "replay of run.jsonl (seed 7)".
QString seedText(const Options &options);

// What a failure report holds beyond the reason.
struct FailureContext
{
    qint64 played = 0;
    QStringList recent;
    QByteArray programError;
    QString logPath;
    const CrashReport *crash = nullptr;
};

// The failure on standard error, with what a replay needs; returns the
// status to exit with.
int reportFailure(const Options &options, const QString &reason, const FailureContext &context);

struct MemorySample
{
    double seconds;
    long long residentKiB;
};

void printSample(const Options &options, const MemorySample &sample);
// The growth of resident memory after the warm-up: the highest sample over
// the first one, so that a rise that falls back before the end still counts.
int reportMemory(const Options &options, const std::vector<MemorySample> &samples);

} // namespace monkey

#endif // LOADBED_MONKEY_RUNREPORT_H

#ifndef LOADBED_MONKEY_MONKEYOPTIONS_H
#define LOADBED_MONKEY_MONKEYOPTIONS_H

#include "eventlog.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace monkey {

using Milliseconds = std::chrono::milliseconds;

// The monkey's command line, read and checked.
struct Options
{
    QString program;
    // The root of tools/roots that holds the program, empty for one of this
    // machine; such a program starts through enterRoot.
    QString root;
    QString enterRoot;
    QString platform = QStringLiteral("xcb");
    QStringList programArguments;
    QStringList launcher;
    std::uint32_t seed = 0;
    bool seedFromClock = true;
    qint64 maxEvents = 500;
    Milliseconds maxTime{60000};
    Milliseconds patience{10000};
    bool scripted = false;
    bool dryRun = false;
    bool printEvents = false;
    // Soak: memory is sampled only then.
    bool soak = false;
    Milliseconds sampleInterval{5000};
    Milliseconds warmUp{60000};
    long long growthLimitKiB = 1024;
    // The event log: given, kept; otherwise one in the current directory,
    // kept only when the run fails.
    QString logPath;
    // A replay plays the events of this log at its times; seed, script and
    // platform come from it.
    bool replaying = false;
    RecordedRun replayed;
    // How often a failed run's log is played back to see whether it fails alike.
    qint64 replaysOnFailure = 1;
    // The program runs under valgrind's massif, and the run ends with where
    // its heap grew after the warm-up.
    bool heapProfile = false;
};

// Returns the exit status when the tool is to stop here: after --help or
// a wrong command line, its message written then.
std::optional<int> readOptions(const QStringList &arguments, Options *options);

} // namespace monkey

#endif // LOADBED_MONKEY_MONKEYOPTIONS_H

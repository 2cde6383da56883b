#ifndef LOADBED_PROBE_LOADCOUNTERS_H
#define LOADBED_PROBE_LOADCOUNTERS_H

#include "temporarydirectory.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace loadcounters {
struct Counters;
}

namespace probe {

// The load variant's counts of its passes and load slots
// (loadcountersformat.h), from the reader's side: the file made for one run
// in a directory of its own, and the readings of it while the program runs.
class LoadCounters
{
public:
    struct Reading
    {
        quint64 passes = 0;
        quint64 timerSlots = 0;
        // Whether the program has mapped the file: until it has, there is
        // nothing to read.
        bool taken = false;
    };

    // For a program that runs as another user (a root's, in its sandbox),
    // the directory and the file are that user's.
    explicit LoadCounters(std::optional<cli::TemporaryDirectory::OtherUser> programUser = std::nullopt);
    ~LoadCounters();
    LoadCounters(const LoadCounters &) = delete;
    LoadCounters &operator=(const LoadCounters &) = delete;

    bool isValid() const { return counters != nullptr; }
    // Why the file could not be made.
    QString errorString() const { return error; }

    // Names the file to the program.
    void addTo(QProcessEnvironment *environment) const;
    // The directory that holds the file, which a program of a root must see
    // at the same place.
    QString directoryPath() const { return directory.path(); }

    Reading read() const;

private:
    cli::TemporaryDirectory directory;
    QString error;
    QString filePath;
    const loadcounters::Counters *counters = nullptr;
};

} // namespace probe

#endif // LOADBED_PROBE_LOADCOUNTERS_H

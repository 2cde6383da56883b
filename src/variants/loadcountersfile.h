#ifndef LOADBED_LOADCOUNTERSFILE_H
#define LOADBED_LOADCOUNTERSFILE_H

#include "loadcountersformat.h"

#include <QString>

// The load variant's side of its counts (loadcountersformat.h): the file the
// probe made, mapped shared for as long as this lives. Where no file is
// named, the program counts for itself alone.
class LoadCountersFile
{
public:
    LoadCountersFile() = default;
    ~LoadCountersFile();
    LoadCountersFile(const LoadCountersFile &) = delete;
    LoadCountersFile &operator=(const LoadCountersFile &) = delete;

    // Maps the file at path and marks it taken; false, with a message that
    // names it, where it is not the probe's file. An empty path maps nothing.
    bool open(const QString &path, QString *error);

    loadcounters::Counters &counters() { return mapped ? *mapped : ownCounters; }

private:
    loadcounters::Counters ownCounters;
    loadcounters::Counters *mapped = nullptr;
};

#endif // LOADBED_LOADCOUNTERSFILE_H

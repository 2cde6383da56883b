#ifndef LOADBED_PROBE_TRACEFILE_H
#define LOADBED_PROBE_TRACEFILE_H

#include "configuration.h"
#include "temporarydirectory.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace probe {

// The traced program's trace of one run (traceformat.h), from the reader's
// side: a directory of the run's own for the program to write it into, and
// the file read back once the program has ended.
class TraceFile
{
public:
    // For a program that runs as another user (a root's, in its sandbox),
    // the directory is that user's, who writes the file.
    explicit TraceFile(std::optional<cli::TemporaryDirectory::OtherUser> programUser = std::nullopt);

    bool isValid() const { return directory.isValid(); }
    // Why the directory could not be made.
    QString errorString() const { return directory.errorString(); }

    // Names the file and the run to the program.
    void addTo(QProcessEnvironment *environment, const QByteArray &runId) const;
    // The directory that holds the file, which a program of a root must see
    // at the same place.
    QString directoryPath() const { return directory.path(); }
    QString path() const { return filePath; }

    // The trace as the program left it. What stands at its name is the
    // program's: it is taken only as a regular file of at most a trace's
    // size, never through a link, never waited on.
    bool read(QByteArray *text, QString *error) const;

private:
    cli::TemporaryDirectory directory;
    QString filePath;
};

// Reads a trace file, the program's or a kept one, under the same terms:
// a regular file of at most a trace's size, never through a link, never
// waited on. The message names the file.
bool readTraceFile(const QString &path, QByteArray *text, QString *error);

// Keeps a run's trace as the program wrote it in directory, made where it
// is not there yet, under a name of the run's configuration
// ("qt6-default-traced.trace"); path is where it went.
bool keepTrace(const QByteArray &text, const QString &directory, const Configuration &configuration, QString *path,
               QString *error);

} // namespace probe

#endif // LOADBED_PROBE_TRACEFILE_H

#ifndef LOADBED_MONKEY_EVENTLOG_H
#define LOADBED_MONKEY_EVENTLOG_H

// The record of a run that a replay plays back: what the monkey planned,
// each input it sent and each answer of the program, with their times.
// One JSON object a line (tools/monkey/README.md, "Event log"), written as
// the run goes, so that a crash of the program, or of the monkey, leaves
// every line up to it.

#include "monkeyplan.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

namespace monkey {

// The setting of the run, its first line.
struct RunHeader
{
    std::uint32_t seed = 0;
    bool scripted = false;
    QString platform;
    QString program;
    qint64 patienceMs = 0;
    bool soak = false;
    // Where the toolkit closes a blocked window, those events were skipped.
    bool blockedWindowCloses = false;
    // The file this run replayed, empty for a run of its own.
    QString replayOf;
};

// One input as the log holds it.
struct RecordedInput
{
    QString input;
    double sentMs = 0;
    // The program's last answer before it; the replay keeps the gap.
    double answerBeforeMs = 0;
};

struct RecordedEvent
{
    int number = 0;
    Event event;
    QList<RecordedInput> inputs;
    // The program's answers during the event, the last one after its pause.
    QList<double> answersMs;
};

struct RecordedRun
{
    QString path;
    RunHeader header;
    // The program's Qt, "6.4.2"; empty when the program never showed a window.
    QString qtVersion;
    QList<RecordedEvent> events;
    // The last line, absent when the monkey itself did not get to write it.
    QString result;
};

// Reads a log. Returns cli::Done; cli::BadCommandLine with "LOG:LINE:
// reason" for a malformed line, or as cli::readInputFile() for what is no
// log file; cli::SetupFailed when it cannot be read.
int readEventLog(const QString &path, RecordedRun *run, QString *error);

// Writes a log, a line at a time, straight to the file: nothing waits in a
// buffer of this process for a crash to lose.
class EventLogWriter
{
public:
    EventLogWriter() = default;
    ~EventLogWriter();
    EventLogWriter(const EventLogWriter &) = delete;
    EventLogWriter &operator=(const EventLogWriter &) = delete;

    // Creates path, which must not exist: O_CREAT, O_EXCL and O_NOFOLLOW
    // take no name that is already there, a link or another run's log.
    // Returns cli::Done, cli::BadCommandLine for a name taken (the message
    // says by what), cli::SetupFailed for what else failed.
    int create(const QString &path, QString *error);
    bool isOpen() const { return fd >= 0; }
    QString path() const { return filePath; }
    // Removes the log of a run that needs none.
    void remove();

    void writeHeader(const RunHeader &header);
    void writeProgram(qint64 pid, const QString &qtVersion);
    void writeEvent(int number, const Event &event);
    void writeInput(int number, const RecordedInput &input);
    void writeAnswer(int number, double atMs);
    void writeResult(const QString &result, const QString &reason, qint64 played);
    // Why a line could not be written, empty while all went.
    QString writeError() const { return error; }

private:
    void writeLine(const QJsonObject &line);

    QString filePath;
    int fd = -1;
    QString error;
};

// The plan's event as the log names it, and back; false for an object that
// is no event, with the reason.
QJsonObject eventToJson(const Event &event);
bool eventFromJson(const QJsonObject &object, Event *event, QString *error);

} // namespace monkey

#endif // LOADBED_MONKEY_EVENTLOG_H

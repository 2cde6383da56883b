/*
 * Turns a run into a text of JSON lines and back. On the way out, the write methods build one
 * object each and hand it to writeLine(), which puts it on the descriptor that create() opened and
 * falls silent after the first failure. On the way in, readEventLog() takes the lines in order
 * through a LineReader, and what a line may be depends on those before it: the run line first, the
 * program before the events, events numbered without gaps, inputs and answers belonging to the
 * latest event. eventToJson() and eventFromJson() share the table of kind names, so both
 * directions change together.
 */
#include "eventlog.h"

#include "atomicfile.h"
#include "commandline.h"
#include "inputfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace monkey {

namespace {

// Written into the header and demanded by readEventLog(), so raising it makes logs already written
// unreadable.
constexpr int logFormat = 1;
// A soak of an hour writes some 50 MiB; the limit leaves room for days.
constexpr qint64 logLimit = qint64(1) << 30;

struct KindName
{
    EventKind kind;
    const char *name;
};

// Used in both directions: kindName() looks up by kind, eventFromJson() by name. A kind without an
// entry is written as an empty name, which reading then refuses; a renamed entry shuts out logs
// that hold the old name.
constexpr KindName kindNames[] = {
    {EventKind::ClickMain, "click-main"},
    {EventKind::ClickDialog, "click-dialog"},
    {EventKind::ClickBeside, "click-beside"},
    {EventKind::PressAndDragOff, "press-and-drag-off"},
    {EventKind::Key, "key"},
    {EventKind::Wheel, "wheel"},
    {EventKind::CloseDialog, "close-dialog"},
    {EventKind::CloseMainWhileModal, "close-main-while-modal"},
    {EventKind::OpenCloseCycle, "open-close-cycle"},
    {EventKind::OpenDialog, "open-dialog"},
    {EventKind::WaitDialogClosed, "wait-dialog-closed"},
};

QString kindName(EventKind kind)
{
    for (const KindName &entry : kindNames) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

// Times are kept to the microsecond: the gaps a replay keeps are of a few.
double rounded(double ms)
{
    // 12.3456789 becomes 12345.6789, then 12346, then 12.346. Rounding keeps the order of two
    // times, so an answer no later than its input still passes the check in readEventLog().
    return std::round(ms * 1000) / 1000;
}

// A line's fields, each read with its type checked; the first fault is kept.
class LineReader
{
public:
    explicit LineReader(const QJsonObject &object)
        : object(object)
    {
    }

    QString string(const char *key)
    {
        // A missing key gives an undefined value, which fails the type check as well, so absent
        // and mistyped fields are refused alike. The empty result lets the caller read on and look
        // at fault once at the end.
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) {
            refuse(key, QStringLiteral("a string"));
            return QString();
        }
        return value.toString();
    }
    bool boolean(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isBool()) {
            refuse(key, QStringLiteral("true or false"));
            return false;
        }
        return value.toBool();
    }
    // A whole number from minimum to maximum.
    qint64 integer(const char *key, qint64 minimum, qint64 maximum)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        const double number = value.toDouble(std::nan(""));
        // JSON numbers arrive as doubles, so wholeness is tested against the floor: 7.5 has the
        // floor 7 and is refused, 7.0 passes.
        if (!value.isDouble() || number != std::floor(number) || number < double(minimum) || number > double(maximum)) {
            refuse(key, QStringLiteral("a whole number from %1 to %2").arg(minimum).arg(maximum));
            return 0;
        }
        return qint64(number);
    }
    // Milliseconds since the start.
    double time(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        const double number = value.toDouble(-1);
        if (!value.isDouble() || !std::isfinite(number) || number < 0) {
            refuse(key, QStringLiteral("milliseconds, 0 or more"));
            return 0;
        }
        return number;
    }
    QJsonObject objectAt(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isObject()) {
            refuse(key, QStringLiteral("an object"));
            return QJsonObject();
        }
        return value.toObject();
    }
    // For optional fields: reading an absent one would count as a fault, so the caller asks first.
    bool has(const char *key) const { return object.contains(QLatin1String(key)); }

    // Public because readEventLog() also puts its own findings here, such as a number out of
    // sequence. It does so only while this is empty, so that the earliest reason is the one
    // reported.
    QString fault;

private:
    // The text in what completes the sentence, as in: "x" is not a whole number from 0 to 999.
    void refuse(const char *key, const QString &what)
    {
        if (fault.isEmpty())
            fault = QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), what);
    }

    // Held by value, since readEventLog() passes in a temporary that is gone once the constructor
    // returns.
    QJsonObject object;
};

// Returns the status along with setting the message, so a caller can report and leave in one
// statement. Lines count from 1.
int malformed(const QString &path, int line, const QString &reason, QString *error)
{
    *error = QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(reason);
    return cli::BadCommandLine;
}

} // namespace

QJsonObject eventToJson(const Event &event)
{
    // All fields are written whatever the kind, because eventFromJson() requires each of them. The
    // keysym is widened to qint64 as QJsonValue has no constructor for unsigned numbers.
    return {
        {QStringLiteral("kind"), kindName(event.kind)},
        {QStringLiteral("target"), event.target == Target::Dialog ? QStringLiteral("dialog") : QStringLiteral("main")},
        {QStringLiteral("x"), event.xPermille},
        {QStringLiteral("y"), event.yPermille},
        {QStringLiteral("release_x"), event.releaseXPermille},
        {QStringLiteral("release_y"), event.releaseYPermille},
        {QStringLiteral("keysym"), qint64(event.keysym)},
        {QStringLiteral("count"), event.count},
        {QStringLiteral("pause_ms"), event.pauseMs},
    };
}

// On failure the event may already hold some of the numbers; kind and target are set only once all
// checks have passed.
bool eventFromJson(const QJsonObject &object, Event *event, QString *error)
{
    LineReader fields(object);
    const QString kind = fields.string("kind");
    const auto known = std::find_if(std::begin(kindNames), std::end(kindNames),
                                    [&kind](const KindName &entry) { return kind == QLatin1String(entry.name); });
    const QString target = fields.string("target");
    // These ranges bind whoever plans events: eventToJson() writes values unchecked, so a wider
    // value there needs a wider range here. A refused field reads as 0, which keeps the narrowing
    // casts in range.
    event->xPermille = int(fields.integer("x", 0, 999));
    event->yPermille = int(fields.integer("y", 0, 999));
    event->releaseXPermille = int(fields.integer("release_x", 0, 999));
    event->releaseYPermille = int(fields.integer("release_y", 0, 999));
    event->keysym = std::uint32_t(fields.integer("keysym", 0, 0xffffff));
    event->count = int(fields.integer("count", -1000, 1000));
    event->pauseMs = int(fields.integer("pause_ms", 0, 60000));
    // Comes before the look at known, so that a missing kind is reported as a field that is no
    // string, not as an unknown kind with an empty name.
    if (!fields.fault.isEmpty()) {
        *error = QStringLiteral("the event's ") + fields.fault;
        return false;
    }
    if (known == std::end(kindNames)) {
        *error = QStringLiteral("no event is of the kind \"%1\"").arg(kind);
        return false;
    }
    if (target != QLatin1String("main") && target != QLatin1String("dialog")) {
        *error = QStringLiteral("the event's target \"%1\" is neither main nor dialog").arg(target);
        return false;
    }
    event->kind = known->kind;
    event->target = target == QLatin1String("dialog") ? Target::Dialog : Target::MainWindow;
    return true;
}

// Expects a fresh run: events are appended, and the number of the last one decides which may
// follow. After a failure the run holds what was read up to the bad line.
int readEventLog(const QString &path, RecordedRun *run, QString *error)
{
    cli::InputFile file;
    const int status = cli::readInputFile(path, logLimit, QStringLiteral("an event log"), &file, error);
    if (status != cli::Done)
        return status;
    run->path = path;
    // An empty file would split into a single blank last line, which the loop accepts, and would
    // then pass as a run without a header.
    if (file.contents.trimmed().isEmpty())
        return malformed(path, 1, QStringLiteral("an empty log"), error);
    const QByteArrayList lines = file.contents.split('\n');
    bool headerRead = false;
    bool programRead = false;
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        const QByteArray &text = lines.at(index);
        // The newline that ends the last record leaves an empty part behind it: "a\nb\n" splits
        // into "a", "b" and "".
        if (text.trimmed().isEmpty()) {
            // A crash of the monkey may cut its last line; nothing else is left out.
            if (index == lines.size() - 1)
                break;
            return malformed(path, lineNumber, QStringLiteral("an empty line"), error);
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        // Covers two cases: text that does not parse gives a null document, and valid JSON such as
        // an array gives one that is no object but has no parse error to quote.
        if (!document.isObject())
            return malformed(path, lineNumber,
                             parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                                          : parseError.errorString(),
                             error);
        LineReader fields(document.object());
        const QString type = fields.string("type");
        if (!fields.fault.isEmpty())
            return malformed(path, lineNumber, fields.fault, error);
        if (!headerRead && type != QLatin1String("run"))
            return malformed(path, lineNumber, QStringLiteral("the first line is not of the type \"run\""), error);
        // The latest event's number, 0 before the first. It is taken before this line adds
        // anything, so a new event must be current + 1 and an input or answer must carry current
        // itself.
        const int current = run->events.isEmpty() ? 0 : run->events.constLast().number;
        if (type == QLatin1String("run")) {
            if (headerRead)
                return malformed(path, lineNumber, QStringLiteral("a second line of the type \"run\""), error);
            if (fields.integer("format", logFormat, logFormat) != logFormat || !fields.fault.isEmpty())
                return malformed(path, lineNumber, QStringLiteral("not a log of format %1").arg(logFormat), error);
            RunHeader &header = run->header;
            header.seed = std::uint32_t(fields.integer("seed", 0, std::numeric_limits<std::uint32_t>::max()));
            header.scripted = fields.boolean("scripted");
            header.platform = fields.string("platform");
            header.program = fields.string("program");
            header.patienceMs = fields.integer("patience_ms", 1, std::numeric_limits<int>::max());
            header.soak = fields.boolean("soak");
            header.blockedWindowCloses = fields.boolean("blocked_window_closes");
            if (fields.has("replay_of"))
                header.replayOf = fields.string("replay_of");
            if (fields.fault.isEmpty() && header.platform != QLatin1String("xcb")
                && header.platform != QLatin1String("wayland"))
                fields.fault = QStringLiteral("the platform \"%1\" is neither xcb nor wayland").arg(header.platform);
            // Set even when a field was bad; the check after the branches returns before another
            // line is read.
            headerRead = true;
        } else if (type == QLatin1String("program")) {
            // Checked but not kept. A further line of this type is accepted, and its Qt version
            // replaces the earlier one.
            fields.integer("pid", 1, std::numeric_limits<int>::max());
            run->qtVersion = fields.string("qt");
            programRead = true;
        } else if (type == QLatin1String("event")) {
            if (!programRead)
                return malformed(path, lineNumber, QStringLiteral("an event before the line of the program"), error);
            RecordedEvent recorded;
            recorded.number = int(fields.integer("event", 1, std::numeric_limits<int>::max()));
            const QJsonObject plan = fields.objectAt("plan");
            if (fields.fault.isEmpty() && recorded.number != current + 1)
                fields.fault = QStringLiteral("event %1 follows event %2").arg(recorded.number).arg(current);
            QString eventError;
            if (fields.fault.isEmpty() && !eventFromJson(plan, &recorded.event, &eventError))
                fields.fault = eventError;
            // A faulty event is appended too, but the check below the branches then ends the
            // reading.
            run->events.append(recorded);
        } else if (type == QLatin1String("input") || type == QLatin1String("answer")) {
            // 0 is allowed for answers that come before the first event; an input with that number
            // is refused further down.
            const int number = int(fields.integer("event", 0, std::numeric_limits<int>::max()));
            if (fields.fault.isEmpty() && number != current)
                fields.fault = QStringLiteral("of event %1 during event %2").arg(number).arg(current);
            if (type == QLatin1String("input")) {
                RecordedInput input;
                input.input = fields.string("input");
                input.sentMs = fields.time("sent_ms");
                input.answerBeforeMs = fields.time("answer_before_ms");
                if (fields.fault.isEmpty() && input.answerBeforeMs > input.sentMs)
                    fields.fault = QStringLiteral("sent before the answer it follows");
                // Also guards the append below, as last() must not be called on an empty list.
                if (fields.fault.isEmpty() && current == 0)
                    fields.fault = QStringLiteral("an input before the first event");
                if (fields.fault.isEmpty())
                    run->events.last().inputs.append(input);
            } else {
                const double at = fields.time("ms");
                // Answers from before the first event are checked but dropped, having no event to
                // belong to.
                if (fields.fault.isEmpty() && current > 0)
                    run->events.last().answersMs.append(at);
            }
        } else if (type == QLatin1String("end")) {
            // Of this line only the result is kept; the other two fields must be there with the
            // right type. Without such a line the reading still succeeds and result stays as it
            // was.
            run->result = fields.string("result");
            fields.string("reason");
            fields.integer("events", 0, std::numeric_limits<qint64>::max());
        } else {
            return malformed(path, lineNumber, QStringLiteral("no line is of the type \"%1\"").arg(type), error);
        }
        // One check serves the branches above, which may carry on after a fault because LineReader
        // hands out harmless values in its place.
        if (!fields.fault.isEmpty())
            return malformed(path, lineNumber, fields.fault, error);
    }
    return cli::Done;
}

EventLogWriter::~EventLogWriter()
{
    if (fd >= 0)
        close(fd);
}

// Meant for a writer with no log open, since fd is overwritten without closing what it held.
int EventLogWriter::create(const QString &path, QString *error)
{
    if (!cli::isOutputPath(path, error))
        return cli::BadCommandLine;
    filePath = path;
    // O_EXCL makes the test for an existing file and its creation one step, so no other process
    // can slip in between. O_CLOEXEC keeps the descriptor out of programs this process executes.
    fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        return cli::Done;
    // Saved at once, because the calls below may change errno.
    const int reason = errno;
    if (reason == EEXIST) {
        // What took the name after the look above is no output either.
        if (!cli::isOutputPath(path, error))
            return cli::BadCommandLine;
        *error = QStringLiteral("%1 exists: a log is written anew, never over another").arg(path);
        return cli::BadCommandLine;
    }
    *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(reason)));
    return cli::SetupFailed;
}

void EventLogWriter::remove()
{
    // After a create() that failed because the name was taken, filePath names somebody else's
    // file; returning here keeps it from being deleted.
    if (fd < 0)
        return;
    close(fd);
    // Keeps the destructor from closing the descriptor a second time and turns later writes into
    // no-ops.
    fd = -1;
    QFile::remove(filePath);
}

void EventLogWriter::writeLine(const QJsonObject &line)
{
    // After a failure the file may end in part of a line, so nothing more is added and the first
    // reason stays. Callers learn of it only through writeError().
    if (fd < 0 || !error.isEmpty())
        return;
    // The compact form is what keeps a record on one line. Newlines inside strings are escaped by
    // JSON, so the one added here is the only real one.
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    qsizetype done = 0;
    while (done < text.size()) {
        // write() may take less than it was offered: of 300 bytes with 200 taken, the next round
        // offers the 100 from offset 200.
        const ssize_t written = write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        // A return of 0 does not set errno, so a full disk is reported in its place.
        if (written <= 0) {
            error = QStringLiteral("cannot write %1: %2")
                        .arg(filePath, QString::fromLocal8Bit(std::strerror(written == 0 ? ENOSPC : errno)));
            return;
        }
        done += written;
    }
}

void EventLogWriter::writeHeader(const RunHeader &header)
{
    // The monkey's version and the start time are for people; readEventLog() ignores both.
    QJsonObject line{
        {QStringLiteral("type"), QStringLiteral("run")},
        {QStringLiteral("format"), logFormat},
        {QStringLiteral("monkey"), QCoreApplication::applicationVersion()},
        {QStringLiteral("started"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("seed"), qint64(header.seed)},
        {QStringLiteral("scripted"), header.scripted},
        {QStringLiteral("platform"), header.platform},
        {QStringLiteral("program"), header.program},
        {QStringLiteral("patience_ms"), header.patienceMs},
        {QStringLiteral("soak"), header.soak},
        {QStringLiteral("blocked_window_closes"), header.blockedWindowCloses},
    };
    // Left out for a run of its own, which readEventLog() recognises by the missing key.
    if (!header.replayOf.isEmpty())
        line.insert(QStringLiteral("replay_of"), header.replayOf);
    writeLine(line);
}

void EventLogWriter::writeProgram(qint64 pid, const QString &qtVersion)
{
    // Has to precede the first writeEvent(), or readEventLog() refuses the log.
    writeLine({{QStringLiteral("type"), QStringLiteral("program")},
               {QStringLiteral("pid"), pid},
               {QStringLiteral("qt"), qtVersion}});
}

void EventLogWriter::writeEvent(int number, const Event &event)
{
    // The replay reads only the plan; the text describes the same event for a person.
    writeLine({{QStringLiteral("type"), QStringLiteral("event")},
               {QStringLiteral("event"), number},
               {QStringLiteral("text"), event.describe()},
               {QStringLiteral("plan"), eventToJson(event)}});
}

void EventLogWriter::writeInput(int number, const RecordedInput &input)
{
    // The number must be that of the event written last, or the log is refused on reading.
    writeLine({{QStringLiteral("type"), QStringLiteral("input")},
               {QStringLiteral("event"), number},
               {QStringLiteral("input"), input.input},
               {QStringLiteral("sent_ms"), rounded(input.sentMs)},
               {QStringLiteral("answer_before_ms"), rounded(input.answerBeforeMs)}});
}

void EventLogWriter::writeAnswer(int number, double atMs)
{
    // Before the first event the number has to be 0.
    writeLine({{QStringLiteral("type"), QStringLiteral("answer")},
               {QStringLiteral("event"), number},
               {QStringLiteral("ms"), rounded(atMs)}});
}

void EventLogWriter::writeResult(const QString &result, const QString &reason, qint64 played)
{
    writeLine({{QStringLiteral("type"), QStringLiteral("end")},
               {QStringLiteral("result"), result},
               {QStringLiteral("reason"), reason},
               {QStringLiteral("events"), played}});
}

} // namespace monkey

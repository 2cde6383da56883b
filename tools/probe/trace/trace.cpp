/*
 * Turns the text of a trace into a Trace, or refuses it whole with a message that says where it
 * went wrong. readWholeTrace() takes the header lines in a fixed order, then finds each record's
 * layout by its tag, has splitRecord() cut the line into RecordFields, and passes these to the
 * entry of readings[] for that kind, which adds to the Trace. A TraceBuilder carries the
 * deliveries still open from one record to the next, so the records must come in order of time.
 * While reading, fields and class name keys are views into the caller's text, which must stay in
 * place until readTrace() returns; the Trace keeps copies.
 */
#include "trace.h"

#include "looppass.h"
#include "traceformat.h"

#include <QEvent>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>

namespace probe {

namespace {

using tracefmt::FieldType;

// One record's fields as its kind lays them out: by type, each in the order
// the kind lists them. Words and texts point into the trace's text.
struct RecordFields
{
    qint64 ns = 0;
    // Indexed by type, not by place in the line: numbers[1] is the second Number or Flag, whatever
    // words or texts stand between. Flags share this array and hold 0 or 1.
    std::array<qint64, tracefmt::maximumNumbers> numbers{};
    std::array<std::string_view, tracefmt::maximumWords> words{};
    // Text and Callers fields together, still percent-encoded; the reading of the kind decodes
    // them with decoded() or callers().
    std::array<std::string_view, tracefmt::maximumTexts> texts{};
};

QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), int(text.size()));
}

// A Text field: percent-encoded, "-" when empty.
QString decoded(std::string_view field)
{
    // A space inside a text arrives as %20, since splitRecord() cuts the line at every bare space:
    // "a%20b" gives "a b".
    return field == "-" ? QString() : QUrl::fromPercentEncoding(QByteArray(field.data(), int(field.size())));
}

// A Callers field: percent-encoded names, comma-separated, "-" when none.
QStringList callers(std::string_view field)
{
    QStringList names;
    if (field == "-")
        return names;
    // The bound includes the size, so that a comma at the end yields a last, empty name. For
    // "a,b", from goes 0, 2, 4 and the loop ends after two names; min() turns a comma not found
    // into the end of the field.
    for (std::size_t from = 0; from <= field.size();) {
        const std::size_t to = std::min(field.find(',', from), field.size());
        const std::string_view name = field.substr(from, to - from);
        names << QUrl::fromPercentEncoding(QByteArray(name.data(), int(name.size())));
        from = to + 1;
    }
    return names;
}

// Takes the field only as a whole: "12x", an empty field, a leading plus or a value beyond qint64
// is refused, while a minus is accepted. After false, *value means nothing: "12x" still leaves 12
// in it.
bool toNumber(std::string_view field, qint64 *value)
{
    const char *end = field.data() + field.size();
    const std::from_chars_result parsed = std::from_chars(field.data(), end, *value);
    return !field.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

// The choices are one string with spaces between them, and a word must equal one of them entirely:
// of "ab cd", "ab" fits and "a" does not.
bool isChoice(std::string_view word, const char *choices)
{
    const std::string_view all(choices);
    for (std::size_t from = 0; from <= all.size();) {
        const std::size_t to = std::min(all.find(' ', from), all.size());
        if (all.substr(from, to - from) == word)
            return true;
        from = to + 1;
    }
    return false;
}

// What the records of a trace build up while it is read, and the state of
// the deliveries and polls that are still open.
class TraceBuilder
{
public:
    // The builder does not own the trace, which must be there for as long as the builder is used.
    explicit TraceBuilder(Trace *trace)
        : built(trace)
    {
    }

    Trace &trace() { return *built; }

    // The class names repeat in every record: one QString each.
    QString className(std::string_view name)
    {
        // The key is a view into the trace's text, so looking up a name seen before allocates
        // nothing; the text must outlive the map.
        const auto found = classNames.find(name);
        if (found != classNames.end())
            return found->second;
        return classNames.emplace(name, latin1(name)).first->second;
    }

    QList<int> open;  // indexes into spans of the deliveries still running, by depth

private:
    Trace *built;
    std::unordered_map<std::string_view, QString> classNames;
};

// How each kind goes into the trace; an empty problem for a record that
// fits, a message otherwise.
using Reading = QString (*)(const RecordFields &record, TraceBuilder &builder);

QString readDeliveryBegins(const RecordFields &record, TraceBuilder &builder)
{
    // The depth has to equal the number of deliveries still open: 0 for an outermost one, 1 inside
    // it. This keeps the position in builder.open and the span's depth the same, on which
    // readDeliveryEnds() relies.
    if (record.numbers[0] != builder.open.size())
        return QStringLiteral("a delivery at depth %1 inside %2 open ones").arg(record.numbers[0]).arg(builder.open.size());
    TraceSpan span;
    span.beginNs = record.ns;
    // -1 marks a delivery still running, until readDeliveryEnds() puts its end here. None remains
    // in an accepted trace, as readWholeTrace() refuses one with open deliveries.
    span.endNs = -1;
    span.depth = int(record.numbers[0]);
    span.eventType = int(record.numbers[1]);
    span.role = builder.className(record.words[0]);
    span.className = builder.className(record.words[1]);
    span.objectName = decoded(record.texts[0]);
    // Taken before the append, the size is the index the new span will get. An index stays valid
    // when the list grows and moves its elements, where a pointer would not.
    builder.open.append(int(builder.trace().spans.size()));
    // Spans are listed by their beginning, not their end, so beginNs never falls along the list;
    // firstSpanFrom() in phases.cpp searches it by halves and needs that.
    builder.trace().spans.append(span);
    return QString();
}

QString readDeliveryEnds(const RecordFields &record, TraceBuilder &builder)
{
    // Deliveries end innermost first: with two open, only an end at depth 1 fits. The check for an
    // empty list is needed as well, since size() - 1 is then -1, which a record's number could
    // equal.
    if (builder.open.isEmpty() || record.numbers[0] != builder.open.size() - 1)
        return QStringLiteral("the end of a delivery that did not begin");
    builder.trace().spans[builder.open.takeLast()].endNs = record.ns;
    return QString();
}

QString readXEvent(const RecordFields &record, TraceBuilder &builder)
{
    builder.trace().xEvents.append(
        TraceXEvent{record.ns, int(record.numbers[0]), quint32(record.numbers[1]), quint32(record.numbers[2])});
    return QString();
}

QString readAboutToBlock(const RecordFields &record, TraceBuilder &builder)
{
    builder.trace().aboutToBlockNs.append(record.ns);
    return QString();
}

QString readAwake(const RecordFields &record, TraceBuilder &builder)
{
    builder.trace().awakeNs.append(record.ns);
    return QString();
}

QString readPollBegins(const RecordFields &record, TraceBuilder &builder)
{
    QList<TracePoll> &polls = builder.trace().polls;
    // Only the last poll can be open, which a negative endNs shows. As polls therefore never
    // overlap, their ends are in order too, and wakeBefore() in phases.cpp can search by endNs.
    if (!polls.isEmpty() && polls.constLast().endNs < 0)
        return QStringLiteral("a poll inside a poll");
    // The end, the count of ready descriptors and the wake-up flag are placeholders until
    // readPollEnds() fills them in.
    polls.append(TracePoll{record.ns, -1, int(record.numbers[0]), 0, false});
    return QString();
}

QString readPollEnds(const RecordFields &record, TraceBuilder &builder)
{
    QList<TracePoll> &polls = builder.trace().polls;
    if (polls.isEmpty() || polls.constLast().endNs >= 0)
        return QStringLiteral("the return of a poll that did not begin");
    TracePoll &poll = polls.last();
    poll.endNs = record.ns;
    poll.ready = int(record.numbers[0]);
    poll.wakeUp = record.numbers[1] != 0;
    return QString();
}

QString readXcbReadiness(const RecordFields &record, TraceBuilder &builder)
{
    builder.trace().xcbReadiness.append(TraceReadiness{record.ns, record.words[0] == "c", record.numbers[0] != 0});
    return QString();
}

QString readSourceDispatch(const RecordFields &record, TraceBuilder &builder)
{
    builder.trace().dispatches.append(TraceDispatch{record.ns, builder.className(record.words[0])});
    return QString();
}

QString readWakeUp(const RecordFields &record, TraceBuilder &builder)
{
    // The texts are the thread, the receiver's class and the callers, in that order, the callers
    // being third because they share the array with the texts. A posted type of -1 passes, as
    // toNumber() takes a minus.
    builder.trace().causes.wakeUps.append(TraceWakeUp{record.ns, decoded(record.texts[0]), int(record.numbers[0]),
                                                      decoded(record.texts[1]), callers(record.texts[2])});
    return QString();
}

QString readXRead(const RecordFields &record, TraceBuilder &builder)
{
    builder.trace().causes.xReads.append(TraceXRead{record.ns, int(record.numbers[0]), quint32(record.numbers[1])});
    return QString();
}

QString readRequest(const RecordFields &record, TraceBuilder &builder)
{
    // Checked before the cast, which would turn -1 into 18446744073709551615, a sequence number
    // like any other.
    if (record.numbers[0] < 0)
        return QStringLiteral("a request of a negative sequence number");
    builder.trace().causes.requests.append(
        TraceRequest{record.ns, quint64(record.numbers[0]), decoded(record.texts[0]), int(record.numbers[1])});
    return QString();
}

QString readReplyWait(const RecordFields &record, TraceBuilder &builder)
{
    if (record.numbers[0] < 0 || record.numbers[1] < 0)
        return QStringLiteral("a wait for a reply of a negative sequence number or length");
    builder.trace().causes.replyWaits.append(
        TraceReplyWait{record.ns, quint64(record.numbers[0]), record.numbers[1], callers(record.texts[0])});
    return QString();
}

// A call of libwayland-client, recorded when it returns, into calls.
QString readWaylandCall(const RecordFields &record, QList<TraceWaylandCall> &calls)
{
    // The record's own time is the call's beginning and its first number the return; the two may
    // be equal.
    if (record.numbers[0] < record.ns)
        return QStringLiteral("a call that returns before it begins");
    calls.append(TraceWaylandCall{record.ns, record.numbers[0], record.words[0] == "g", int(record.numbers[1])});
    return QString();
}

QString readWaylandRead(const RecordFields &record, TraceBuilder &builder)
{
    return readWaylandCall(record, builder.trace().wayland.reads);
}

QString readWaylandDispatch(const RecordFields &record, TraceBuilder &builder)
{
    return readWaylandCall(record, builder.trace().wayland.dispatches);
}

QString readWaylandFlush(const RecordFields &record, TraceBuilder &builder)
{
    return readWaylandCall(record, builder.trace().wayland.flushes);
}

QString readWaylandCommit(const RecordFields &record, TraceBuilder &builder)
{
    // A commit from another thread is accepted and counts among the records, but leaves nothing in
    // the Trace.
    if (record.words[0] == "g")
        builder.trace().wayland.guiThreadCommitsNs.append(record.ns);
    return QString();
}

// In the order of tracefmt::Kind.
constexpr Reading readings[] = {
    readDeliveryBegins, readDeliveryEnds,    readXEvent,       readAboutToBlock,  readAwake,
    readPollBegins,     readPollEnds,        readXcbReadiness, readSourceDispatch, readWakeUp,
    readXRead,          readRequest,         readReplyWait,    readWaylandRead,   readWaylandDispatch,
    readWaylandFlush,   readWaylandCommit,
};
// This checks the count only. Two readings in each other's place would still compile, as they
// share a signature, and put records into the wrong lists; a new kind needs its reading at the
// same position as in the enum.
static_assert(sizeof(readings) / sizeof(readings[0]) == tracefmt::kindCount, "a reading for every kind of record");

// The kinds by their tags.
const tracefmt::RecordKind *kindTagged(std::string_view tag)
{
    // An empty line, or one that begins with a space, has an empty tag, on which front() must not
    // be called.
    if (tag.size() != 1)
        return nullptr;
    for (const tracefmt::RecordKind &kind : tracefmt::recordKinds) {
        if (kind.tag == tag.front())
            return &kind;
    }
    return nullptr;
}

// The trace's lines one by one, each with its number and the byte offset
// at which it begins, for the messages.
class LineReader
{
public:
    explicit LineReader(const QByteArray &text)
        : text(text.constData(), std::size_t(text.size()))
    {
    }

    // After a final newline this holds at once, so no empty line follows the last one.
    bool atEnd() const { return next >= text.size(); }
    // The next whole line, without its newline; false at the end, or for a
    // last line that has none (a cut trace), which is then the line.
    bool take(std::string_view *line)
    {
        begin = next;
        ++number;
        const std::size_t newline = text.find('\n', begin);
        if (newline == std::string_view::npos) {
            *line = text.substr(begin);
            next = text.size();
            return false;
        }
        *line = text.substr(begin, newline - begin);
        next = newline + 1;
        return true;
    }
    // Speaks of the line taken last, so it has to be called before the next take().
    QString error(const QString &what) const
    {
        return QStringLiteral("line %1 (byte %2) of the trace: %3").arg(number).arg(qulonglong(begin)).arg(what);
    }

private:
    std::string_view text;
    std::size_t begin = 0;
    std::size_t next = 0;
    int number = 0;
};

// The causecost line after its tag: what recording one wake-up, event
// read, request and wait costs.
QString readCauseCost(std::string_view figures, TraceCauses *causes)
{
    // In the order of the figures on the line.
    double *costs[] = {&causes->wakeUpCostNs, &causes->xReadCostNs, &causes->requestCostNs, &causes->replyWaitCostNs};
    const QList<QByteArray> fields = QByteArray(figures.data(), int(figures.size())).split(' ');
    // The figures still begin with the space after the tag, so " 5 6 7 8" splits into five fields,
    // the first empty. A doubled space makes one field too many and is refused here.
    if (fields.size() != int(std::size(costs)) + 1 || !fields.constFirst().isEmpty())
        return QStringLiteral("the recording's costs need %1 figures").arg(std::size(costs));
    for (std::size_t i = 0; i < std::size(costs); ++i) {
        bool ok = false;
        *costs[i] = fields.at(int(i) + 1).toDouble(&ok);
        // Zero is refused because it stands for a trace without these records: hasWakeUps() asks
        // whether the cost is above 0.
        if (!ok || *costs[i] <= 0)
            return QStringLiteral("not a cost: \"%1\"").arg(QString::fromLatin1(fields.at(int(i) + 1)));
    }
    return QString();
}

// Splits a record's line into its fields after the tag, as its kind lays
// them out; a message for a line that does not fit it.
QString splitRecord(std::string_view line, const tracefmt::RecordKind &kind, RecordFields *record)
{
    // One more than a kind's fields can be, for the time that comes first in every record.
    std::array<std::string_view, tracefmt::maximumFields + 1> fields;
    std::size_t count = 0;
    std::size_t from = line.find(' ');
    while (from != std::string_view::npos) {
        const std::size_t to = line.find(' ', from + 1);
        // With the array full and a space still ahead, from keeps its position; that is how the
        // check below knows of surplus fields, and why its message then says "more" instead of a
        // count.
        if (count == fields.size())
            break;
        // For "x 5 7", from is 1 and then 3, giving "5" and "7". Two spaces in a row, or one at
        // the end, give an empty field, which is refused further down.
        fields[count++] = line.substr(from + 1, to == std::string_view::npos ? std::string_view::npos : to - from - 1);
        from = to;
    }
    const std::size_t expected = kind.fieldCount() + 1;
    if (count != expected || from != std::string_view::npos)
        return QStringLiteral("a record %1 has %2 fields after its tag, not %3")
            .arg(QLatin1Char(kind.tag))
            .arg(expected)
            .arg(from != std::string_view::npos ? QStringLiteral("more") : QString::number(count));
    if (!toNumber(fields[0], &record->ns))
        return QStringLiteral("a time that is no number: \"%1\"").arg(latin1(fields[0]));
    // Each counter moves only for fields of its own type: a layout of word, number, word fills
    // words[0], numbers[0] and words[1].
    std::size_t number = 0;
    std::size_t word = 0;
    std::size_t text = 0;
    for (std::size_t i = 0; i < kind.fieldCount(); ++i) {
        const tracefmt::Field &field = kind.fields[i];
        const std::string_view value = fields[i + 1];
        // An empty field never fits, not even a text: an empty text is written "-".
        bool fits = !value.empty();
        switch (field.type) {
        case FieldType::Number:
        case FieldType::Flag:
            fits = fits && toNumber(value, &record->numbers[number]);
            // A flag is read as a number and then held to 0 or 1; the leading fits keeps a failed
            // parse from being looked at.
            fits = fits && (field.type == FieldType::Number || record->numbers[number] == 0 || record->numbers[number] == 1);
            ++number;
            break;
        case FieldType::Word:
            // Without a list of choices, any word that is not empty will do.
            fits = fits && (!field.choices || isChoice(value, field.choices));
            record->words[word++] = value;
            break;
        case FieldType::Text:
        case FieldType::Callers:
            // Stored as it stands, so a text is not checked beyond being non-empty.
            record->texts[text++] = value;
            break;
        }
        if (!fits)
            return QStringLiteral("%1 of a record %2 is not %3: \"%4\"")
                .arg(QLatin1String(field.name), QString(QLatin1Char(kind.tag)),
                     field.type == FieldType::Number ? QStringLiteral("a number")
                         : field.type == FieldType::Flag ? QStringLiteral("0 or 1")
                         : field.choices ? QStringLiteral("one of %1").arg(QLatin1String(field.choices))
                                         : QStringLiteral("a word"),
                     latin1(value));
    }
    return QString();
}

} // namespace

// Both conditions count: other events delivered to an object of this role are not load slots.
bool isLoadSlot(const TraceSpan &span)
{
    return span.role == QLatin1String("load-timer") && span.eventType == QEvent::Timer;
}

// Which of the two records marks the beginning of a pass depends on the dispatcher named in the
// header, so both are kept while reading. The reference is to a member and lasts no longer than
// the Trace. The times are in ascending order, which splitPhases() needs for its search.
const QList<qint64> &Trace::passBeginsNs() const
{
    return looppass::beginsAtAboutToBlock(dispatcher) ? aboutToBlockNs : awakeNs;
}

namespace {

// Every return of false has set *error. The trace may then be partly filled, and readTrace()
// empties it.
bool readWholeTrace(const QByteArray &text, const TraceExpectation &expected, Trace *trace, QString *error)
{
    if (text.isEmpty()) {
        *error = QStringLiteral("the trace is empty");
        return false;
    }
    LineReader lines(text);
    std::string_view line;
    // Always returns false, so that a caller can report and leave in one statement.
    const auto fail = [&](const QString &what) {
        *error = lines.error(what);
        return false;
    };
    const auto takeWhole = [&] {
        return lines.take(&line) || fail(QStringLiteral("cut off: the trace is truncated"));
    };

    if (!takeWhole())
        return false;
    const std::string_view magic(tracefmt::magic);
    qint64 version = 0;
    // The comparison includes the space after the magic word. The second substr() is reached only
    // when that prefix matched, so its start never lies beyond the end of a short line, which
    // would throw.
    if (line.substr(0, magic.size() + 1) != std::string(tracefmt::magic) + ' '
        || !toNumber(line.substr(magic.size() + 1), &version) || version < 1)
        return fail(QStringLiteral("not a trace of loadbed-traced (no \"%1 VERSION\" header)").arg(QLatin1String(tracefmt::magic)));
    // Refused before any further line is read. Older versions go on, and the since checks below
    // hold them to the kinds they had.
    if (version > tracefmt::version)
        return fail(QStringLiteral("a trace of version %1, and this probe reads versions 1 to %2 only: read it with "
                                   "the probe of the program that wrote it")
                        .arg(version)
                        .arg(tracefmt::version));
    if (!takeWhole())
        return false;
    // The times are compared with the probe's own, in expected here and in OutsideTimes later,
    // which makes sense only on one clock.
    if (line != std::string("clock ") + tracefmt::clockName)
        return fail(QStringLiteral("the trace was taken with another clock (\"%1\"), not %2")
                        .arg(latin1(line), QLatin1String(tracefmt::clockName)));
    if (!takeWhole())
        return false;
    if (line != "run " + expected.runId.toStdString())
        return fail(QStringLiteral("the trace belongs to another run (\"%1\", not \"run %2\"): a stale file")
                        .arg(latin1(line), QString::fromLatin1(expected.runId)));
    trace->runId = QString::fromLatin1(expected.runId);
    if (!takeWhole())
        return false;
    const std::string_view dispatcherKey("dispatcher ");
    if (line.substr(0, dispatcherKey.size()) != dispatcherKey)
        return fail(QStringLiteral("no dispatcher"));
    trace->dispatcher = latin1(line.substr(dispatcherKey.size()));

    TraceBuilder builder(trace);
    // Starting at 0 also refuses a first record with a negative time.
    qint64 previousNs = 0;
    // Counts only lines that are records of a kind, which is what the end line's figure must
    // equal; cost and causecost lines do not count.
    qint64 records = 0;
    bool ended = false;
    while (!lines.atEnd()) {
        if (!takeWhole())
            return false;
        // The loop runs on past the end line to the end of the text, so that anything after it is
        // noticed.
        if (ended)
            return fail(QStringLiteral("records after the end"));
        // A line without a space is its own tag, since find() then gives npos and substr() takes
        // everything.
        const std::string_view tag = line.substr(0, line.find(' '));
        if (tag == "cost") {
            const QByteArray cost = QByteArray(line.data(), int(line.size())).mid(int(tag.size()) + 1);
            bool ok = false;
            trace->costPerDeliveryNs = cost.toDouble(&ok);
            if (!ok || cost.contains(' '))
                return fail(QStringLiteral("no cost: \"%1\"").arg(latin1(line)));
            continue;
        }
        if (tag == "causecost") {
            if (version < tracefmt::causeCostSince)
                return fail(QStringLiteral("the recording's costs, which a trace of version %1 does not have").arg(version));
            const QString problem = readCauseCost(line.substr(tag.size()), &trace->causes);
            if (!problem.isEmpty())
                return fail(problem);
            continue;
        }
        if (tag == "end") {
            qint64 count = -1;
            // A bare "end" is 3 long, and substr(4) would throw; min() makes it an empty field,
            // which toNumber() refuses.
            if (!toNumber(line.substr(std::min(line.size(), tag.size() + 1)), &count) || count != records)
                return fail(QStringLiteral("the trace ends after %1 records, not %2")
                                .arg(records)
                                .arg(latin1(line.substr(std::min(line.size(), tag.size() + 1)))));
            ended = true;
            continue;
        }
        const tracefmt::RecordKind *kind = kindTagged(tag);
        if (!kind)
            return fail(QStringLiteral("a record of an unknown kind: \"%1\"").arg(latin1(line.substr(0, 80))));
        if (kind->since > version)
            return fail(QStringLiteral("a record %1, which a trace of version %2 does not have")
                            .arg(QLatin1Char(kind->tag))
                            .arg(version));
        RecordFields record;
        const QString problem = splitRecord(line, *kind, &record);
        if (!problem.isEmpty())
            return fail(problem);
        // Equal times are allowed. The order is what lets later code search the lists by halves.
        if (record.ns < previousNs)
            return fail(QStringLiteral("time runs backwards"));
        if (record.ns < expected.notBeforeNs || record.ns > expected.notAfterNs)
            return fail(QStringLiteral("a time outside the run (%1 ns; the run took %2 to %3 ns): "
                                       "another clock or another run")
                            .arg(record.ns)
                            .arg(expected.notBeforeNs)
                            .arg(expected.notAfterNs));
        previousNs = record.ns;
        ++records;
        // The enum's value is the index into readings[].
        const QString misfit = readings[std::size_t(kind->kind)](record, builder);
        if (!misfit.isEmpty())
            return fail(misfit);
    }
    // Catches a trace cut exactly between two lines, where each line is whole and takeWhole() has
    // nothing to object to. The message gives the text's size, as no single line is at fault.
    if (!ended) {
        *error = QStringLiteral("byte %1 of the trace: truncated after %2 records, with no end line")
                     .arg(text.size())
                     .arg(records);
        return false;
    }
    // The program writes its trace once its event loop has returned, when
    // no delivery runs.
    if (!builder.open.isEmpty()) {
        *error = QStringLiteral("the trace ends with %1 deliveries unfinished").arg(builder.open.size());
        return false;
    }
    // An open poll would keep its end of -1, which is no time to calculate with.
    if (!trace->polls.isEmpty() && trace->polls.constLast().endNs < 0) {
        *error = QStringLiteral("the trace ends inside a poll");
        return false;
    }
    return true;
}

} // namespace

// All or nothing: on true the trace is complete and *error is untouched; on false the trace is as
// newly made and *error says why. Clearing it first keeps records of an earlier reading from
// mixing with the new ones.
bool readTrace(const QByteArray &text, const TraceExpectation &expected, Trace *trace, QString *error)
{
    *trace = Trace();
    if (readWholeTrace(text, expected, trace, error))
        return true;
    // Nothing of a trace refused is taken for a part of the run.
    *trace = Trace();
    return false;
}

} // namespace probe

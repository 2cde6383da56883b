/*
 * Collects timestamped records in memory and turns them into the trace text in one go at write().
 * Every recording method ends in append(), which stamps the time itself, so records stay in time
 * order; the merge in write() relies on that. Neither records nor depth is locked, so the
 * recording calls must come from one thread. beginDelivery() and endDelivery() must pair up, or
 * the depths of later deliveries shift.
 */
#include "tracerecorder.h"

#include <QFile>
#include <QObject>

#include <ctime>
#include <limits>

namespace {

// The words must stay among the choices of the role field in recordKinds. They are literals
// because a record keeps only the pointer until write().
const char *roleName(TraceRecorder::Role role)
{
    switch (role) {
    case TraceRecorder::Role::LoadTimer:
        return "load-timer";
    case TraceRecorder::Role::Viewport:
        return "viewport";
    case TraceRecorder::Role::List:
        return "list";
    case TraceRecorder::Role::Dialog:
        return "dialog";
    case TraceRecorder::Role::Window:
        return "window";
    case TraceRecorder::Role::Other:
        break;
    }
    return "-";
}

} // namespace

TraceRecorder::TraceRecorder()
{
    // A run of the probe records some ten thousand deliveries a second; the
    // room is reserved, not touched, so the program's resident memory stays
    // what it uses.
    records.reserve(1 << 18);
}

int64_t TraceRecorder::now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void TraceRecorder::append(tracefmt::Kind kind, const std::array<int64_t, tracefmt::maximumNumbers> &numbers,
                           const std::array<const char *, tracefmt::maximumWords> &words, const QString &text)
{
    records.push_back(Record{now(), kind, numbers, words, text});
}

void TraceRecorder::beginDelivery(int eventType, Role role, const QObject *receiver)
{
    // Stored before the increment and, in endDelivery(), after the decrement, so both records of a
    // delivery carry the same depth: 0 for an outer one, 1 for one nested in it.
    append(tracefmt::Kind::DeliveryBegins, {depth, eventType}, {roleName(role), receiver->metaObject()->className()},
           receiver->objectName());
    ++depth;
}

void TraceRecorder::endDelivery()
{
    --depth;
    append(tracefmt::Kind::DeliveryEnds, {depth});
}

void TraceRecorder::xcbEvent(uint8_t responseType, uint32_t detail, uint32_t serverTime)
{
    append(tracefmt::Kind::XEvent, {responseType, detail, serverTime});
}

void TraceRecorder::aboutToBlock()
{
    append(tracefmt::Kind::AboutToBlock);
}

void TraceRecorder::awake()
{
    append(tracefmt::Kind::Awake);
}

void TraceRecorder::pollBegins(int timeoutMs)
{
    append(tracefmt::Kind::PollBegins, {timeoutMs});
}

void TraceRecorder::pollEnds(int ready, bool wakeUpReady)
{
    append(tracefmt::Kind::PollEnds, {ready, wakeUpReady ? 1 : 0});
}

void TraceRecorder::xcbSourceReadiness(char step, bool ready)
{
    append(tracefmt::Kind::XcbReadiness, {ready ? 1 : 0}, {step == 'c' ? "c" : "p"});
}

void TraceRecorder::sourceDispatch(const char *source)
{
    // Only the pointer is kept, so source must stay valid until write().
    append(tracefmt::Kind::SourceDispatch, {}, {source});
}

double TraceRecorder::costPerDeliveryNs()
{
    const int deliveries = 20000;
    TraceRecorder scratch;
    QObject receiver;
    // Read after the scratch recorder has reserved room for 262144 records; the 40000 appended
    // here never reallocate, so growth does not inflate the figure.
    const int64_t start = now();
    for (int i = 0; i < deliveries; ++i) {
        scratch.beginDelivery(i, Role::Other, &receiver);
        scratch.endDelivery();
    }
    return double(now() - start) / deliveries;
}

void TraceRecorder::appendLine(tracefmt::Kind kind, int64_t ns, const Fields &fields, QByteArray *text)
{
    const tracefmt::RecordKind &recordKind = tracefmt::recordKind(kind);
    *text += recordKind.tag;
    *text += ' ';
    *text += QByteArray::number(qint64(ns));
    // One index per value array, each moving only when a field of its type comes up. A
    // DeliveryBegins at 500 with numbers 0 and 12, words viewport and QWidget and an empty text
    // gives B 500 0 12 viewport QWidget -.
    std::size_t number = 0;
    std::size_t word = 0;
    std::size_t texts = 0;
    for (std::size_t i = 0; i < recordKind.fieldCount(); ++i) {
        *text += ' ';
        switch (recordKind.fields[i].type) {
        case tracefmt::FieldType::Number:
        case tracefmt::FieldType::Flag:
            *text += QByteArray::number(qint64(fields.numbers.at(number++)));
            break;
        case tracefmt::FieldType::Word:
            *text += fields.words.at(word++);
            break;
        case tracefmt::FieldType::Text: {
            // Encoding keeps a space or newline in an object name from splitting the line.
            const QByteArray &value = fields.texts.at(texts++);
            *text += value.isEmpty() ? QByteArray("-") : value.toPercentEncoding();
            break;
        }
        case tracefmt::FieldType::Callers: {
            // Already encoded name by name; encoding again would turn the separating commas into
            // %2C.
            const QByteArray &value = fields.texts.at(texts++);
            *text += value.isEmpty() ? QByteArray("-") : value;
            break;
        }
        }
    }
}

QByteArray TraceRecorder::line(tracefmt::Kind kind, int64_t ns, const Fields &fields)
{
    QByteArray text;
    appendLine(kind, ns, fields, &text);
    return text;
}

bool TraceRecorder::write(const QString &path, const QByteArray &runId, const QByteArray &dispatcher,
                          const std::vector<TimedLine> &others, const causerecorder::Cost &causeCost,
                          QString *error) const
{
    QByteArray text;
    text.reserve(int(records.size() + others.size()) * 48 + 256);
    text += QByteArray(tracefmt::magic) + ' ' + QByteArray::number(tracefmt::version);
    text += "\nclock ";
    text += tracefmt::clockName;
    text += "\nrun " + runId + "\ndispatcher " + dispatcher + '\n';
    auto other = others.cbegin();
    // Moves one shared position through others, so each line goes out once. At equal times the
    // other recorder's line comes first: records at 10 and 20 with others at 5, 20 and 30 give 5,
    // 10, 20 (other), 20 (record), 30.
    const auto writeOthersUntil = [&](int64_t ns) {
        for (; other != others.cend() && other->ns <= ns; ++other)
            text += other->text + '\n';
    };
    for (const Record &record : records) {
        writeOthersUntil(record.ns);
        appendLine(record.kind, record.ns, Fields{record.numbers, record.words, {record.text.toUtf8()}}, &text);
        text += '\n';
    }
    writeOthersUntil(std::numeric_limits<int64_t>::max());
    text += "cost " + QByteArray::number(costPerDeliveryNs(), 'f', 1) + '\n';
    text += "causecost " + QByteArray::number(causeCost.wakeUpNs, 'f', 1) + ' '
        + QByteArray::number(causeCost.eventNs, 'f', 1) + ' ' + QByteArray::number(causeCost.requestNs, 'f', 1) + ' '
        + QByteArray::number(causeCost.replyNs, 'f', 1) + '\n';
    // Counts records only, not the header or cost lines.
    text += "end " + QByteArray::number(qulonglong(records.size()) + qulonglong(others.size())) + '\n';

    // A pipe takes the same bytes as a file; nothing here seeks.
    QFile file(path);
    // Unbuffered, so a failed write shows in the result here and not at close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
        || file.write(text) != text.size()) {
        *error = QStringLiteral("cannot write the trace to %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

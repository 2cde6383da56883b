#include "tracerecorder.h"

#include "traceformat.h"

#include <QFile>
#include <QObject>
#include <QUrl>

#include <ctime>
#include <limits>

namespace {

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

void TraceRecorder::beginDelivery(int eventType, Role role, const QObject *receiver)
{
    records.push_back(Record{now(), 'B', role, depth, eventType, 0, 0,
                             receiver->metaObject()->className(), receiver->objectName()});
    ++depth;
}

void TraceRecorder::endDelivery()
{
    --depth;
    records.push_back(Record{now(), 'E', Role::Other, depth, 0, 0, 0, nullptr, QString()});
}

void TraceRecorder::xcbEvent(uint8_t responseType, uint32_t detail, uint32_t serverTime)
{
    records.push_back(Record{now(), 'X', Role::Other, depth, responseType, detail, serverTime, nullptr, QString()});
}

void TraceRecorder::dispatcherSignal(char kind)
{
    records.push_back(Record{now(), kind, Role::Other, depth, 0, 0, 0, nullptr, QString()});
}

void TraceRecorder::pollBegins(int timeoutMs)
{
    records.push_back(Record{now(), 'P', Role::Other, depth, timeoutMs, 0, 0, nullptr, QString()});
}

void TraceRecorder::pollEnds(int ready, bool wakeUpReady)
{
    records.push_back(Record{now(), 'Q', Role::Other, depth, ready, wakeUpReady ? 1u : 0u, 0, nullptr, QString()});
}

void TraceRecorder::xcbSourceReadiness(char step, bool ready)
{
    records.push_back(Record{now(), 'R', Role::Other, depth, step, ready ? 1u : 0u, 0, nullptr, QString()});
}

void TraceRecorder::sourceDispatch(const char *source)
{
    records.push_back(Record{now(), 'S', Role::Other, depth, 0, 0, 0, source, QString()});
}

double TraceRecorder::costPerDeliveryNs()
{
    const int deliveries = 20000;
    TraceRecorder scratch;
    QObject receiver;
    const int64_t start = now();
    for (int i = 0; i < deliveries; ++i) {
        scratch.beginDelivery(i, Role::Other, &receiver);
        scratch.endDelivery();
    }
    return double(now() - start) / deliveries;
}

bool TraceRecorder::write(const QString &path, const QByteArray &runId, const QByteArray &dispatcher,
                          const std::vector<TimedLine> &others, const causerecorder::Cost &causeCost,
                          QString *error) const
{
    QByteArray text;
    text.reserve(int(records.size() + others.size()) * 48 + 256);
    text += tracefmt::magic;
    text += "\nclock ";
    text += tracefmt::clockName;
    text += "\nrun " + runId + "\ndispatcher " + dispatcher + '\n';
    auto other = others.cbegin();
    const auto writeOthersUntil = [&](int64_t ns) {
        for (; other != others.cend() && other->ns <= ns; ++other)
            text += other->text + '\n';
    };
    for (const Record &record : records) {
        writeOthersUntil(record.ns);
        text += record.kind;
        text += ' ' + QByteArray::number(qint64(record.ns)) + ' ';
        if (record.kind == 'W' || record.kind == 'A') {
            text.chop(1);
        } else if (record.kind == 'P') {
            text += QByteArray::number(record.type);
        } else if (record.kind == 'Q') {
            text += QByteArray::number(record.type) + ' ' + QByteArray::number(record.detail);
        } else if (record.kind == 'R') {
            text += char(record.type);
            text += ' ' + QByteArray::number(record.detail);
        } else if (record.kind == 'S') {
            text += record.className;
        } else if (record.kind == 'X') {
            text += QByteArray::number(record.type) + ' ' + QByteArray::number(record.detail) + ' '
                + QByteArray::number(record.serverTime);
        } else {
            text += QByteArray::number(record.depth);
            if (record.kind == 'B') {
                const QByteArray name = record.objectName.isEmpty() ? QByteArray("-")
                                                                    : QUrl::toPercentEncoding(record.objectName);
                text += ' ' + QByteArray::number(record.type) + ' ' + roleName(record.role) + ' '
                    + record.className + ' ' + name;
            }
        }
        text += '\n';
    }
    writeOthersUntil(std::numeric_limits<int64_t>::max());
    text += "cost " + QByteArray::number(costPerDeliveryNs(), 'f', 1) + '\n';
    text += "causecost " + QByteArray::number(causeCost.wakeUpNs, 'f', 1) + ' '
        + QByteArray::number(causeCost.eventNs, 'f', 1) + ' ' + QByteArray::number(causeCost.requestNs, 'f', 1) + ' '
        + QByteArray::number(causeCost.replyNs, 'f', 1) + '\n';
    text += "end " + QByteArray::number(qulonglong(records.size()) + qulonglong(others.size())) + '\n';

    // A pipe takes the same bytes as a file; nothing here seeks.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
        || file.write(text) != text.size()) {
        *error = QStringLiteral("cannot write the trace to %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

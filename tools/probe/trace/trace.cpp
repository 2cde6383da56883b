#include "trace.h"

#include "looppass.h"
#include "traceformat.h"

#include <QEvent>
#include <QUrl>

namespace probe {

namespace {

QString lineError(int line, const QString &what)
{
    return QStringLiteral("line %1 of the trace: %2").arg(line).arg(what);
}

bool toNumber(const QByteArray &field, qint64 *value)
{
    bool ok = false;
    *value = field.toLongLong(&ok);
    return ok;
}

} // namespace

bool isLoadSlot(const TraceSpan &span)
{
    return span.role == QLatin1String("load-timer") && span.eventType == QEvent::Timer;
}

const QList<qint64> &Trace::passBeginsNs() const
{
    return looppass::beginsAtAboutToBlock(dispatcher) ? aboutToBlockNs : awakeNs;
}

bool readTrace(const QByteArray &text, const TraceExpectation &expected, Trace *trace, QString *error)
{
    *trace = Trace();
    if (text.isEmpty()) {
        *error = QStringLiteral("the trace is empty");
        return false;
    }
    if (!text.endsWith('\n')) {
        *error = QStringLiteral("the trace is truncated: its last line is cut off");
        return false;
    }
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    if (lines.size() < 5 || lines.at(0) != tracefmt::magic) {
        *error = QStringLiteral("not a trace of loadbed-traced (no \"%1\" header)").arg(QLatin1String(tracefmt::magic));
        return false;
    }
    const QByteArray clockLine = QByteArray("clock ") + tracefmt::clockName;
    if (lines.at(1) != clockLine) {
        *error = QStringLiteral("the trace was taken with another clock (\"%1\"), not %2")
                     .arg(QString::fromUtf8(lines.at(1)), QLatin1String(tracefmt::clockName));
        return false;
    }
    if (lines.at(2) != "run " + expected.runId) {
        *error = QStringLiteral("the trace belongs to another run (\"%1\", not \"run %2\"): a stale file")
                     .arg(QString::fromUtf8(lines.at(2)), QString::fromLatin1(expected.runId));
        return false;
    }
    trace->runId = QString::fromLatin1(expected.runId);
    if (!lines.at(3).startsWith("dispatcher ")) {
        *error = lineError(4, QStringLiteral("no dispatcher"));
        return false;
    }
    trace->dispatcher = QString::fromLatin1(lines.at(3).mid(int(qstrlen("dispatcher "))));

    QList<int> open;  // indexes into spans of the deliveries still running, by depth
    qint64 previousNs = 0;
    qint64 records = 0;
    bool ended = false;
    for (int i = 4; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        if (ended) {
            *error = lineError(lineNumber, QStringLiteral("records after the end"));
            return false;
        }
        const QList<QByteArray> fields = lines.at(i).split(' ');
        const QByteArray &kind = fields.at(0);
        if (kind == "cost" && fields.size() == 2) {
            bool ok = false;
            trace->costPerDeliveryNs = fields.at(1).toDouble(&ok);
            if (!ok) {
                *error = lineError(lineNumber, QStringLiteral("no cost"));
                return false;
            }
            continue;
        }
        if (kind == "causecost") {
            QString what;
            if (!readCauseCost(fields, &trace->causes, &what)) {
                *error = lineError(lineNumber, what);
                return false;
            }
            continue;
        }
        if (kind == "end" && fields.size() == 2) {
            qint64 count = -1;
            if (!toNumber(fields.at(1), &count) || count != records) {
                *error = lineError(lineNumber, QStringLiteral("the trace ends after %1 records, not %2")
                                                   .arg(records)
                                                   .arg(QString::fromLatin1(fields.at(1))));
                return false;
            }
            ended = true;
            continue;
        }
        qint64 ns = 0;
        const bool known = isWaylandRecord(kind) || (kind == "B" && fields.size() == 7) || (kind == "E" && fields.size() == 3)
            || (kind == "X" && fields.size() == 5) || ((kind == "W" || kind == "A") && fields.size() == 2)
            || (kind == "P" && fields.size() == 3) || (kind == "Q" && fields.size() == 4)
            || (kind == "R" && fields.size() == 4 && (fields.at(2) == "p" || fields.at(2) == "c"))
            || (kind == "S" && fields.size() == 3) || isCauseRecord(fields);
        if (!known || !toNumber(fields.at(1), &ns)) {
            *error = lineError(lineNumber, QStringLiteral("not a record: \"%1\"").arg(QString::fromUtf8(lines.at(i))));
            return false;
        }
        if (ns < previousNs) {
            *error = lineError(lineNumber, QStringLiteral("time runs backwards"));
            return false;
        }
        if (ns < expected.notBeforeNs || ns > expected.notAfterNs) {
            *error = lineError(lineNumber, QStringLiteral("a time outside the run (%1 ns; the run took %2 to %3 ns): "
                                                          "another clock or another run")
                                               .arg(ns)
                                               .arg(expected.notBeforeNs)
                                               .arg(expected.notAfterNs));
            return false;
        }
        previousNs = ns;
        ++records;
        if (isCauseRecord(fields)) {
            QString what;
            if (!readCauseRecord(fields, ns, &trace->causes, &what)) {
                *error = lineError(lineNumber, what);
                return false;
            }
            continue;
        }
        if (isWaylandRecord(kind)) {
            QString what;
            if (!readWaylandRecord(fields, ns, trace, &what)) {
                *error = lineError(lineNumber, what);
                return false;
            }
            continue;
        }
        // After the time: depth and event type of a begin, depth of an end,
        // response type, detail and server time of an X event, the timeout
        // of a poll, ready fds and the wake-up of its return, the readiness
        // after the step of the xcb source's.
        const int numberCount = kind == "B" || kind == "Q" ? 2
            : kind == "E" || kind == "P" || kind == "R" ? 1
            : kind == "X"                               ? 3
                                                        : 0;
        const int firstNumber = kind == "R" ? 3 : 2;
        qint64 numbers[3] = {};
        for (int n = 0; n < numberCount; ++n) {
            if (!toNumber(fields.at(firstNumber + n), &numbers[n])) {
                *error = lineError(lineNumber,
                                   QStringLiteral("not a number: \"%1\"").arg(QString::fromUtf8(fields.at(firstNumber + n))));
                return false;
            }
        }
        if (kind == "W") {
            trace->aboutToBlockNs.append(ns);
        } else if (kind == "A") {
            trace->awakeNs.append(ns);
        } else if (kind == "P") {
            if (!trace->polls.isEmpty() && trace->polls.constLast().endNs < 0) {
                *error = lineError(lineNumber, QStringLiteral("a poll inside a poll"));
                return false;
            }
            trace->polls.append(TracePoll{ns, -1, int(numbers[0]), 0, false});
        } else if (kind == "Q") {
            if (trace->polls.isEmpty() || trace->polls.constLast().endNs >= 0) {
                *error = lineError(lineNumber, QStringLiteral("the return of a poll that did not begin"));
                return false;
            }
            TracePoll &poll = trace->polls.last();
            poll.endNs = ns;
            poll.ready = int(numbers[0]);
            poll.wakeUp = numbers[1] != 0;
        } else if (kind == "R") {
            trace->xcbReadiness.append(TraceReadiness{ns, fields.at(2) == "c", numbers[0] != 0});
        } else if (kind == "S") {
            trace->dispatches.append(TraceDispatch{ns, QString::fromLatin1(fields.at(2))});
        } else if (kind == "X") {
            trace->xEvents.append(TraceXEvent{ns, int(numbers[0]), quint32(numbers[1]), quint32(numbers[2])});
        } else if (kind == "B") {
            if (numbers[0] != open.size()) {
                *error = lineError(lineNumber, QStringLiteral("a delivery at depth %1 inside %2 open ones")
                                                   .arg(numbers[0])
                                                   .arg(open.size()));
                return false;
            }
            TraceSpan span;
            span.beginNs = ns;
            span.endNs = -1;
            span.depth = int(numbers[0]);
            span.eventType = int(numbers[1]);
            span.role = QString::fromLatin1(fields.at(4));
            span.className = QString::fromLatin1(fields.at(5));
            span.objectName = fields.at(6) == "-" ? QString() : QUrl::fromPercentEncoding(fields.at(6));
            open.append(int(trace->spans.size()));
            trace->spans.append(span);
        } else {
            if (open.isEmpty() || numbers[0] != open.size() - 1) {
                *error = lineError(lineNumber, QStringLiteral("the end of a delivery that did not begin"));
                return false;
            }
            trace->spans[open.takeLast()].endNs = ns;
        }
    }
    if (!ended) {
        *error = QStringLiteral("the trace is truncated after %1 records: it has no end line").arg(records);
        return false;
    }
    // The program writes its trace once its event loop has returned, when
    // no delivery runs.
    if (!open.isEmpty()) {
        *error = QStringLiteral("the trace ends with %1 deliveries unfinished").arg(open.size());
        return false;
    }
    if (!trace->polls.isEmpty() && trace->polls.constLast().endNs < 0) {
        *error = QStringLiteral("the trace ends inside a poll");
        return false;
    }
    return true;
}

} // namespace probe

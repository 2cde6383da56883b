/*
 * Tells Wayland records by their one-character kind and turns their fields into entries of
 * trace->wayland. A record that fails a check sets error and adds nothing.
 */
#include "waylandtrace.h"

#include "trace.h"
#include "traceformat.h"

namespace probe {

bool isWaylandRecord(const QByteArray &kind)
{
    return kind.size() == 1
        && (kind.at(0) == tracefmt::waylandRead || kind.at(0) == tracefmt::waylandDispatch
            || kind.at(0) == tracefmt::waylandFlush || kind.at(0) == tracefmt::waylandCommit);
}

// The kind must have passed isWaylandRecord(): with five good fields, any other would be filed as
// a flush.
bool readWaylandRecord(const QList<QByteArray> &fields, qint64 ns, Trace *trace, QString *error)
{
    const char kind = fields.at(0).at(0);
    const bool isCommit = kind == tracefmt::waylandCommit;
    const int threadField = isCommit ? 2 : 3;
    // The size is tested first, so the thread field exists when it is read: index 2 of a commit's
    // 3 fields, index 3 of a call's 5.
    if (fields.size() != (isCommit ? 3 : 5) || (fields.at(threadField) != "g" && fields.at(threadField) != "o")) {
        *error = QStringLiteral("not a record: \"%1\"").arg(QString::fromUtf8(fields.join(' ')));
        return false;
    }
    const bool onGuiThread = fields.at(threadField) == "g";
    if (isCommit) {
        // A commit by another thread is a valid record, but is dropped.
        if (onGuiThread)
            trace->wayland.guiThreadCommitsNs.append(ns);
        return true;
    }
    bool endOk = false;
    bool valueOk = false;
    const qint64 endNs = fields.at(2).toLongLong(&endOk);
    const int value = fields.at(4).toInt(&valueOk);
    if (!endOk || !valueOk) {
        *error = QStringLiteral("not a number in \"%1\"").arg(QString::fromUtf8(fields.join(' ')));
        return false;
    }
    if (endNs < ns) {
        *error = QStringLiteral("a call that returns before it begins");
        return false;
    }
    const TraceWaylandCall call{ns, endNs, onGuiThread, value};
    (kind == tracefmt::waylandRead ? trace->wayland.reads
     : kind == tracefmt::waylandDispatch ? trace->wayland.dispatches
                                         : trace->wayland.flushes)
        .append(call);
    return true;
}

} // namespace probe

#include "waylandphases.h"

#include <algorithm>

namespace probe {

namespace {

// The pass of the GUI thread's loop that ns falls in, counted from the one
// sentNs falls in.
int passAfter(const Trace &trace, qint64 sentNs, qint64 ns)
{
    const QList<qint64> &passes = trace.passBeginsNs();
    const auto from = std::upper_bound(passes.cbegin(), passes.cend(), sentNs);
    const auto to = std::upper_bound(passes.cbegin(), passes.cend(), ns);
    return int(std::max<qsizetype>(0, to - from));
}

} // namespace

qint64 markWaylandInput(const Trace &trace, qint64 sentNs, qint64 handlingBeginNs, Phases *phases)
{
    WaylandPhases &wayland = phases->wayland;
    const auto ms = [sentNs](qint64 ns) { return double(ns - sentNs) / 1e6; };
    const QList<TraceWaylandCall> &dispatches = trace.wayland.dispatches;
    const auto dispatch = std::find_if(dispatches.crbegin(), dispatches.crend(), [&](const TraceWaylandCall &call) {
        return call.onGuiThread && call.value > 0 && call.beginNs >= sentNs && call.beginNs < handlingBeginNs;
    });
    if (dispatch == dispatches.crend())
        return -1;
    wayland.dispatchMs = ms(dispatch->beginNs);
    wayland.dispatchPass = passAfter(trace, sentNs, dispatch->beginNs);
    const QList<TraceWaylandCall> &reads = trace.wayland.reads;
    const auto read = std::find_if(reads.cbegin(), reads.cend(), [&](const TraceWaylandCall &call) {
        return call.endNs >= sentNs && call.endNs <= dispatch->beginNs && call.value >= 0;
    });
    if (read != reads.cend()) {
        wayland.readMs = ms(read->endNs);
        wayland.readPass = passAfter(trace, sentNs, read->endNs);
    }
    return dispatch->beginNs;
}

void splitWaylandFrame(const Trace &trace, qint64 sentNs, qint64 paintEndNs, qint64 frameNs, Phases *phases)
{
    WaylandPhases &wayland = phases->wayland;
    const auto ms = [sentNs](qint64 ns) { return double(ns - sentNs) / 1e6; };
    const QList<qint64> &commits = trace.wayland.guiThreadCommitsNs;
    const auto commit = std::lower_bound(commits.cbegin(), commits.cend(), paintEndNs);
    if (commit == commits.cend() || *commit > frameNs) {
        phases->problem = QStringLiteral("no commit of a surface between the paint and the frame");
        return;
    }
    wayland.commitMs = ms(*commit);
    wayland.commitPass = passAfter(trace, sentNs, *commit);
    wayland.toCommitMs = double(*commit - paintEndNs) / 1e6;
    // Flushes overlap when two threads make them; the first to write after
    // the commit sent it.
    const QList<TraceWaylandCall> &flushes = trace.wayland.flushes;
    const auto flush = std::find_if(flushes.cbegin(), flushes.cend(), [&](const TraceWaylandCall &call) {
        return call.beginNs >= *commit && call.value > 0;
    });
    if (flush == flushes.cend() || flush->beginNs > frameNs) {
        phases->problem = QStringLiteral("no flush of the connection between the commit and the frame");
        return;
    }
    wayland.flushMs = ms(flush->endNs);
    wayland.flushPass = passAfter(trace, sentNs, flush->beginNs);
    wayland.flushedByGuiThread = flush->onGuiThread;
    wayland.toFlushMs = double(flush->endNs - *commit) / 1e6;
    wayland.toFrameMs = double(frameNs - flush->endNs) / 1e6;
}

} // namespace probe

#include "waylandphases.h"

#include <algorithm>
#include <limits>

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

bool anyBetween(const QList<qint64> &times, qint64 after, qint64 before)
{
    const auto next = std::upper_bound(times.cbegin(), times.cend(), after);
    return next != times.cend() && *next < before;
}

// Qt's Wayland integration flushes and dispatches from the dispatcher's
// aboutToBlock() and awake() (QWaylandIntegration::initialize), and its
// handlers run before the trace's own, which were connected later: a call
// of the GUI thread that nothing follows but the signal that begins the
// next pass was made in that signal, at the beginning of that pass.
bool madeAsThePassBegan(const Trace &trace, const TraceWaylandCall &call)
{
    const QList<qint64> &passes = trace.passBeginsNs();
    const auto next = std::upper_bound(passes.cbegin(), passes.cend(), call.endNs);
    if (!call.onGuiThread || next == passes.cend())
        return false;
    const qint64 passBegin = *next;
    const QList<qint64> &otherSignal = &passes == &trace.awakeNs ? trace.aboutToBlockNs : trace.awakeNs;
    if (anyBetween(otherSignal, call.endNs, passBegin))
        return false;
    const auto poll = std::upper_bound(trace.polls.cbegin(), trace.polls.cend(), call.endNs,
                                       [](qint64 at, const TracePoll &p) { return at < p.beginNs; });
    if (poll != trace.polls.cend() && poll->beginNs < passBegin)
        return false;
    const auto dispatch = std::upper_bound(trace.dispatches.cbegin(), trace.dispatches.cend(), call.endNs,
                                           [](qint64 at, const TraceDispatch &d) { return at < d.ns; });
    if (dispatch != trace.dispatches.cend() && dispatch->ns < passBegin)
        return false;
    // A delivery that began or ended in between; one that ended there began
    // after the pass before began, or passes were nested in it.
    const qint64 passBefore = next == passes.cbegin() ? std::numeric_limits<qint64>::min() : *(next - 1);
    auto span = std::lower_bound(trace.spans.cbegin(), trace.spans.cend(), passBegin,
                                 [](const TraceSpan &s, qint64 at) { return s.beginNs < at; });
    while (span != trace.spans.cbegin()) {
        --span;
        if (span->beginNs > call.endNs || (span->endNs > call.endNs && span->endNs < passBegin))
            return false;
        if (span->beginNs < passBefore)
            break;
    }
    return true;
}

int passOf(const Trace &trace, qint64 sentNs, const TraceWaylandCall &call)
{
    return passAfter(trace, sentNs, call.endNs) + (madeAsThePassBegan(trace, call) ? 1 : 0);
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
    wayland.dispatchPass = passOf(trace, sentNs, *dispatch);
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
    // The requests left during the call; one that returns after the frame
    // came, its thread put off on a busy machine, had written them by then.
    const qint64 flushedNs = std::min(flush->endNs, frameNs);
    wayland.flushMs = ms(flushedNs);
    wayland.flushPass = passOf(trace, sentNs, *flush);
    wayland.flushedByGuiThread = flush->onGuiThread;
    wayland.toFlushMs = double(flushedNs - *commit) / 1e6;
    wayland.toFrameMs = double(frameNs - flushedNs) / 1e6;
}

} // namespace probe

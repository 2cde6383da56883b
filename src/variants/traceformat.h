#ifndef LOADBED_PROBE_TRACEFORMAT_H
#define LOADBED_PROBE_TRACEFORMAT_H

// The trace that loadbed-traced writes and the probe reads, one text line per
// record so that a truncated file shows as a missing last line:
//
//   loadbed-trace VERSION
//   clock CLOCK_MONOTONIC
//   run RUN_ID
//   dispatcher CLASS          the event dispatcher's class
//   TAG NS FIELD...           one record of a kind of the table below
//   cost NS_PER_RECORD        what recording one delivery costs
//   causecost WAKEUP_NS EVENT_NS REQUEST_NS REPLY_NS
//                             what recording one K, Y, T and V costs (from 2)
//   end RECORD_COUNT
//
// NS are nanoseconds of CLOCK_MONOTONIC, the clock of std::chrono::steady_clock
// on Linux, which the probe reads; they never run backwards. The recorder
// and the reader both go through recordKinds: a kind is one entry there, the
// recorder's call that fills its fields in their order, and the reader's use
// of them. A reader refuses a trace of a version above its own, and a kind
// that the trace's version did not have yet; it reads the older versions.
// The records of other threads (causerecorder.h, waylandtracer.h) are
// formatted the same way and merged in by their times.

#include <cstddef>

namespace tracefmt {

// The version this recorder writes; 1 is the first. 2 added what wakes the
// loop and what the GUI thread waits for (K, Y, T, V and the causecost
// line), the Wayland connection's records (L, D, F, C) and the source
// window-system of S.
constexpr int version = 2;
// The first version with the causecost line.
constexpr int causeCostSince = 2;
constexpr const char *magic = "loadbed-trace";
constexpr const char *clockName = "CLOCK_MONOTONIC";
// The environment through which the probe names the file and the run.
constexpr const char *fileVariable = "LOADBED_TRACE_FILE";
constexpr const char *runVariable = "LOADBED_TRACE_RUN";

// How a field is spelled on the line.
enum class FieldType : unsigned char {
    Number,  // a decimal integer
    Flag,    // 0 or 1
    Word,    // a word without spaces; where the field has choices, one of them
    Text,    // percent-encoded, "-" when empty
    Callers, // function names, each percent-encoded, innermost first, comma-separated; "-" when none
};

struct Field
{
    const char *name = nullptr;
    FieldType type = FieldType::Number;
    const char *choices = nullptr;  // the words a Word may be, space-separated
};

// What one record holds at most: all its fields, and of them the numbers
// (Number and Flag), the words and the texts (Text and Callers).
constexpr std::size_t maximumFields = 5;
constexpr std::size_t maximumNumbers = 3;
constexpr std::size_t maximumWords = 2;
constexpr std::size_t maximumTexts = 3;

// The kinds of record, in the order of recordKinds.
enum class Kind : unsigned char {
    DeliveryBegins,
    DeliveryEnds,
    XEvent,
    AboutToBlock,
    Awake,
    PollBegins,
    PollEnds,
    XcbReadiness,
    SourceDispatch,
    WakeUp,
    XRead,
    Request,
    ReplyWait,
    WaylandRead,
    WaylandDispatch,
    WaylandFlush,
    WaylandCommit,
};

struct RecordKind
{
    Kind kind = Kind::DeliveryBegins;
    char tag = 0;   // the line's first word
    int since = 1;  // the version that added it
    Field fields[maximumFields] = {};  // after the time, in the line's order

    constexpr std::size_t fieldCount() const
    {
        std::size_t count = 0;
        while (count < maximumFields && fields[count].name)
            ++count;
        return count;
    }
    constexpr std::size_t countOf(FieldType type) const
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < fieldCount(); ++i)
            count += fields[i].type == type ? 1 : 0;
        return count;
    }
};

// ROLE names the test bed's objects that the probe looks for, "-" for any
// other. For an XInput 2 event RESPONSE_TYPE is 35 (GenericEvent) and DETAIL
// its event type; SERVER_TIME is 0 for an event that carries no time; for a
// PropertyNotify DETAIL is the property's atom. The GLib kinds (P, Q, R, S)
// come only under the GLib dispatcher. L, D, F and C come only on
// Wayland, from any of Qt's threads: their thread is g for the GUI thread,
// o for another.
constexpr RecordKind recordKinds[] = {
    // Delivery begins (QCoreApplication::notify()).
    {Kind::DeliveryBegins, 'B', 1,
     {{"depth", FieldType::Number},
      {"type", FieldType::Number},  // QEvent::Type
      {"role", FieldType::Word, "load-timer viewport list dialog window -"},
      {"class", FieldType::Word},
      {"name", FieldType::Text}}},
    // The delivery at depth ends.
    {Kind::DeliveryEnds, 'E', 1, {{"depth", FieldType::Number}}},
    // An xcb event taken by the GUI thread.
    {Kind::XEvent, 'X', 1,
     {{"response-type", FieldType::Number}, {"detail", FieldType::Number}, {"server-time", FieldType::Number}}},
    // The event dispatcher's aboutToBlock() and awake().
    {Kind::AboutToBlock, 'W', 1, {}},
    {Kind::Awake, 'A', 1, {}},
    // GLib's poll begins; -1: no timeout.
    {Kind::PollBegins, 'P', 1, {{"timeout-ms", FieldType::Number}}},
    // The poll returns ready fds; wake-up when the context's wake-up fd was
    // one of them.
    {Kind::PollEnds, 'Q', 1, {{"ready", FieldType::Number}, {"wake-up", FieldType::Flag}}},
    // The xcb source's prepare (p) or check (c) returned whether it is ready.
    {Kind::XcbReadiness, 'R', 1, {{"step", FieldType::Word, "p c"}, {"ready", FieldType::Flag}}},
    // GLib dispatches one of Qt's sources.
    {Kind::SourceDispatch, 'S', 1,
     {{"source", FieldType::Word, "posted sockets timers idle-timers xcb window-system"}}},
    // The GUI thread's dispatcher is woken from a thread ("gui", else the
    // thread's name), for an event being posted (-1 and an empty receiver's
    // class when none), by the callers of wakeUp(): under GLib's dispatcher
    // each g_main_context_wakeup() of its context, under Qt's own each write
    // of its thread pipe (eventfd_write() in QThreadPipe::wakeUp()), which
    // Qt makes only for the first wakeUp() since its poll last found the
    // pipe ready.
    {Kind::WakeUp, 'K', 2,
     {{"thread", FieldType::Text},
      {"event-type", FieldType::Number},
      {"receiver", FieldType::Text},
      {"callers", FieldType::Callers}}},
    // Another thread (the X reader) read an X event.
    {Kind::XRead, 'Y', 2, {{"response-type", FieldType::Number}, {"detail", FieldType::Number}}},
    // The GUI thread queues an X request: its sequence number, extension
    // (empty: core) and opcode (an extension's minor opcode).
    {Kind::Request, 'T', 2,
     {{"sequence", FieldType::Number}, {"extension", FieldType::Text}, {"opcode", FieldType::Number}}},
    // The GUI thread's wait for the reply to a sequence (or its check) ends,
    // with the functions that waited.
    {Kind::ReplyWait, 'V', 2,
     {{"sequence", FieldType::Number}, {"waited-ns", FieldType::Number}, {"callers", FieldType::Callers}}},
    // libwayland-client reads events from the socket (wl_display_read_events)
    // until end-ns, with its result.
    {Kind::WaylandRead, 'L', 2,
     {{"end-ns", FieldType::Number}, {"thread", FieldType::Word, "g o"}, {"result", FieldType::Number}}},
    // It dispatches a count of events of a queue.
    {Kind::WaylandDispatch, 'D', 2,
     {{"end-ns", FieldType::Number}, {"thread", FieldType::Word, "g o"}, {"count", FieldType::Number}}},
    // It flushes bytes of requests to the socket (-1: none could be written).
    {Kind::WaylandFlush, 'F', 2,
     {{"end-ns", FieldType::Number}, {"thread", FieldType::Word, "g o"}, {"bytes", FieldType::Number}}},
    // A wl_surface.commit is queued.
    {Kind::WaylandCommit, 'C', 2, {{"thread", FieldType::Word, "g o"}}},
};

constexpr std::size_t kindCount = sizeof(recordKinds) / sizeof(recordKinds[0]);

constexpr const RecordKind &recordKind(Kind kind)
{
    return recordKinds[std::size_t(kind)];
}

// Each kind stands at its own place, no two share a tag, none outruns the
// version, and each fits a record.
constexpr bool isWellFormed()
{
    for (std::size_t i = 0; i < kindCount; ++i) {
        const RecordKind &kind = recordKinds[i];
        if (std::size_t(kind.kind) != i || kind.since < 1 || kind.since > version
            || kind.countOf(FieldType::Number) + kind.countOf(FieldType::Flag) > maximumNumbers
            || kind.countOf(FieldType::Word) > maximumWords
            || kind.countOf(FieldType::Text) + kind.countOf(FieldType::Callers) > maximumTexts)
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (recordKinds[j].tag == recordKinds[i].tag)
                return false;
        }
    }
    return true;
}
static_assert(isWellFormed(), "recordKinds: each kind at its index, with a tag of its own, a version up to this "
                              "one and no more fields of a type than a record holds");

} // namespace tracefmt

#endif // LOADBED_PROBE_TRACEFORMAT_H

/*
 * Stands in for libxcb's functions in this process, calls the library's own definitions and
 * appends a record of what passed. Events are recorded when a thread other than the GUI thread
 * reads them; requests and waits for replies when the GUI thread makes them. The send and wait
 * functions hold an XcbCall, so that a call libxcb makes to itself inside another adds no second
 * record. Nothing is appended unless recording is on, but the call to the library is made either
 * way.
 */
#include "xcbtrafficrecorder.h"

#include "xcbeventdetail.h"

#include <execinfo.h>

using causerecords::append;
using causerecords::now;
using causerecords::onGuiThread;
using causerecords::real;
using causerecords::Record;
using causerecords::recording;

namespace xcbtrafficrecorder {

// The type arrives without the bit that marks an event sent by another client: 0x82 becomes 2, a
// key press. The server time that xcbEventDetail() also finds is left out.
Record eventRecord(const xcb_generic_event_t *event)
{
    const XcbEventDetail detail = xcbEventDetail(event);
    Record record{};
    record.kind = tracefmt::Kind::XRead;
    record.responseType = detail.responseType;
    record.number = detail.detail;
    return record;
}

Record requestRecord(uint64_t sequence, const xcb_protocol_request_t *request)
{
    Record record{};
    record.kind = tracefmt::Kind::Request;
    record.number = sequence;
    record.opcode = request->opcode;
    // A core request has no extension, so its name stays null and the opcode alone tells it. With
    // an extension the opcode counts within that extension, and the two must be read together.
    record.name = request->ext ? request->ext->name : nullptr;
    return record;
}

Record replyRecord(uint64_t sequence, int64_t waitedNs)
{
    Record record{};
    record.kind = tracefmt::Kind::ReplyWait;
    record.number = sequence;
    record.waitedNs = waitedNs;
    return record;
}

} // namespace xcbtrafficrecorder

namespace {

// libxcb's functions call each other through its own entry points: only the
// outermost call of a thread is recorded.
thread_local int xcbCallDepth = 0;

// Counts the calls this thread is inside of, and uncounts on whichever return is taken. If
// xcb_send_request() enters xcb_send_request64(), the inner guard sees a depth of 2 and is not the
// outermost. A copy would uncount twice, hence no copying.
struct XcbCall
{
    XcbCall() { ++xcbCallDepth; }
    ~XcbCall() { --xcbCallDepth; }
    XcbCall(const XcbCall &) = delete;
    XcbCall &operator=(const XcbCall &) = delete;
    bool outermost() const { return xcbCallDepth == 1; }
};

void recordEvent(const xcb_generic_event_t *event)
{
    // A poll that finds nothing returns null, and so does a wait on a broken connection: neither
    // leaves a record.
    if (event && recording.load(std::memory_order_relaxed) && !onGuiThread())
        append(xcbtrafficrecorder::eventRecord(event));
}

// Hands the sequence number back in the type it came in, 32 or 64 bits, so that callers can return
// it directly. A sequence of 0 means that xcb could not send, and is not recorded.
template<typename Sequence>
Sequence recordRequest(Sequence sequence, const xcb_protocol_request_t *request)
{
    if (recording.load(std::memory_order_relaxed) && onGuiThread() && sequence != 0)
        append(xcbtrafficrecorder::requestRecord(sequence, request));
    return sequence;
}

// Times wait() and returns its result untouched, a null one included. When not recording, or on
// another thread, the clock is not read at all.
template<typename Wait>
auto timedWait(uint64_t sequence, Wait wait)
{
    if (!recording.load(std::memory_order_relaxed) || !onGuiThread())
        return wait();
    const int64_t begin = now();
    auto result = wait();
    // The time is taken before the call chain is walked, so the walk does not count as waiting.
    Record record = xcbtrafficrecorder::replyRecord(sequence, now() - begin);
    // Round trips are few, a handful an input: who made one is worth a
    // call chain.
    record.frameCount = backtrace(record.frames.data(), causerecords::framesKept);
    append(record);
    return result;
}

} // namespace

// The interposed entry points. Each passes the call on unchanged.

extern "C" {

xcb_generic_event_t *xcb_wait_for_event(xcb_connection_t *connection)
{
    // Looked up on the first call and kept for the later ones.
    static const auto wait = real<xcb_generic_event_t *(*)(xcb_connection_t *)>("xcb_wait_for_event");
    xcb_generic_event_t *event = wait(connection);
    recordEvent(event);
    return event;
}

xcb_generic_event_t *xcb_poll_for_queued_event(xcb_connection_t *connection)
{
    static const auto poll = real<xcb_generic_event_t *(*)(xcb_connection_t *)>("xcb_poll_for_queued_event");
    xcb_generic_event_t *event = poll(connection);
    recordEvent(event);
    return event;
}

xcb_generic_event_t *xcb_poll_for_event(xcb_connection_t *connection)
{
    static const auto poll = real<xcb_generic_event_t *(*)(xcb_connection_t *)>("xcb_poll_for_event");
    xcb_generic_event_t *event = poll(connection);
    recordEvent(event);
    return event;
}

unsigned int xcb_send_request(xcb_connection_t *connection, int flags, struct iovec *vector,
                              const xcb_protocol_request_t *request)
{
    static const auto send =
        real<unsigned int (*)(xcb_connection_t *, int, struct iovec *, const xcb_protocol_request_t *)>(
            "xcb_send_request");
    // Must stand before the call to the library: the depth has to be raised while the library
    // runs, or its inner calls would pass for outermost.
    const XcbCall call;
    const unsigned int sequence = send(connection, flags, vector, request);
    return call.outermost() ? recordRequest(sequence, request) : sequence;
}

uint64_t xcb_send_request64(xcb_connection_t *connection, int flags, struct iovec *vector,
                            const xcb_protocol_request_t *request)
{
    static const auto send = real<uint64_t (*)(xcb_connection_t *, int, struct iovec *, const xcb_protocol_request_t *)>(
        "xcb_send_request64");
    const XcbCall call;
    const uint64_t sequence = send(connection, flags, vector, request);
    return call.outermost() ? recordRequest(sequence, request) : sequence;
}

// These two take libxcb's parameter names: its header declares them with
// names, and the definitions must agree.
unsigned int xcb_send_request_with_fds(xcb_connection_t *c, int flags, struct iovec *vector,
                                       const xcb_protocol_request_t *request, unsigned int num_fds, int *fds)
{
    static const auto send = real<unsigned int (*)(xcb_connection_t *, int, struct iovec *,
                                                   const xcb_protocol_request_t *, unsigned int, int *)>(
        "xcb_send_request_with_fds");
    const XcbCall call;
    const unsigned int sequence = send(c, flags, vector, request, num_fds, fds);
    return call.outermost() ? recordRequest(sequence, request) : sequence;
}

uint64_t xcb_send_request_with_fds64(xcb_connection_t *c, int flags, struct iovec *vector,
                                     const xcb_protocol_request_t *request, unsigned int num_fds, int *fds)
{
    static const auto send = real<uint64_t (*)(xcb_connection_t *, int, struct iovec *, const xcb_protocol_request_t *,
                                               unsigned int, int *)>("xcb_send_request_with_fds64");
    const XcbCall call;
    const uint64_t sequence = send(c, flags, vector, request, num_fds, fds);
    return call.outermost() ? recordRequest(sequence, request) : sequence;
}

void *xcb_wait_for_reply(xcb_connection_t *connection, unsigned int request, xcb_generic_error_t **error)
{
    static const auto wait =
        real<void *(*)(xcb_connection_t *, unsigned int, xcb_generic_error_t **)>("xcb_wait_for_reply");
    const XcbCall call;
    // An inner wait is part of the time its outer call measures, so it goes straight through.
    if (!call.outermost())
        return wait(connection, request, error);
    return timedWait(request, [&] { return wait(connection, request, error); });
}

void *xcb_wait_for_reply64(xcb_connection_t *connection, uint64_t request, xcb_generic_error_t **error)
{
    static const auto wait =
        real<void *(*)(xcb_connection_t *, uint64_t, xcb_generic_error_t **)>("xcb_wait_for_reply64");
    const XcbCall call;
    if (!call.outermost())
        return wait(connection, request, error);
    return timedWait(request, [&] { return wait(connection, request, error); });
}

xcb_generic_error_t *xcb_request_check(xcb_connection_t *connection, xcb_void_cookie_t cookie)
{
    static const auto check =
        real<xcb_generic_error_t *(*)(xcb_connection_t *, xcb_void_cookie_t)>("xcb_request_check");
    const XcbCall call;
    if (!call.outermost())
        return check(connection, cookie);
    // A checked request has no reply of its own, but learning whether it failed can take a round
    // trip as well, so it is timed like one, under the cookie's sequence.
    return timedWait(cookie.sequence, [&] { return check(connection, cookie); });
}

} // extern "C"

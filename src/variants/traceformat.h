#ifndef LOADBED_PROBE_TRACEFORMAT_H
#define LOADBED_PROBE_TRACEFORMAT_H

// The trace that loadbed-traced writes and the probe reads: one text line per
// record, so that a truncated file shows as a missing last line.
//
//   loadbed-trace 1
//   clock CLOCK_MONOTONIC
//   run RUN_ID
//   dispatcher CLASS                                the event dispatcher's class
//   B NS DEPTH QEVENT_TYPE ROLE CLASS OBJECT_NAME   delivery begins (notify())
//   E NS DEPTH                                      the delivery at DEPTH ends
//   X NS RESPONSE_TYPE DETAIL SERVER_TIME           an xcb event taken by the GUI thread
//   W NS, A NS                                      the dispatcher's aboutToBlock(), awake()
//   P NS TIMEOUT_MS                                 GLib's poll begins (-1: no timeout)
//   Q NS READY WAKEUP                               the poll returns READY fds; WAKEUP 1 when
//                                                   the context's wake-up fd was one of them
//   R NS STEP READY                                 the xcb source's prepare (STEP p) or
//                                                   check (STEP c) returned READY (0 or 1)
//   S NS SOURCE                                     GLib dispatches one of Qt's sources: posted,
//                                                   sockets, timers, idle-timers, xcb or
//                                                   window-system
//   L NS END_NS THREAD RESULT                       libwayland-client reads events from the socket
//                                                   (wl_display_read_events), to END_NS
//   D NS END_NS THREAD COUNT                        it dispatches COUNT events of a queue
//   F NS END_NS THREAD BYTES                        it flushes BYTES of requests to the socket (-1:
//                                                   none could be written)
//   C NS THREAD                                     a wl_surface.commit is queued
//   cost NS_PER_RECORD                              what recording one record costs
//
// What wakes the loop and what the GUI thread waits for (causerecorder.h):
//   K NS THREAD EVENT_TYPE RECEIVER CALLERS         the GUI thread's GLib context is woken
//                                                   (g_main_context_wakeup) from THREAD ("gui",
//                                                   else the thread's name); EVENT_TYPE and
//                                                   RECEIVER's class of the event being posted,
//                                                   -1 and - when none; CALLERS the functions
//                                                   that called wakeUp(), innermost first,
//                                                   comma-separated
//   Y NS RESPONSE_TYPE DETAIL                       another thread (the X reader) read an X event
//   T NS SEQUENCE EXTENSION OPCODE                  the GUI thread queues an X request: its
//                                                   sequence number, extension ("-": core) and
//                                                   opcode (the minor opcode of an extension's)
//   V NS SEQUENCE WAITED_NS CALLERS                 the GUI thread's wait for the reply to
//                                                   SEQUENCE (or its check) ends; CALLERS as
//                                                   for K, the functions that waited
//   causecost WAKEUP_NS EVENT_NS REQUEST_NS REPLY_NS
//                                                   what recording one K, Y, T and V costs
//   end RECORD_COUNT
//
// NS are nanoseconds of CLOCK_MONOTONIC, the clock of std::chrono::steady_clock
// on Linux, which the probe reads. ROLE names the test bed's objects that the
// probe looks for (load-timer, viewport, list, dialog, window), "-" for any
// other. OBJECT_NAME is percent-encoded, "-" when empty. For an XInput 2 event
// RESPONSE_TYPE is 35 (GenericEvent) and DETAIL its event type; SERVER_TIME
// is 0 for an event that carries no time; for a PropertyNotify DETAIL is the
// property's atom. THREAD, RECEIVER and each of CALLERS are percent-encoded,
// "-" when empty. P, Q, R, S and K come only under the GLib dispatcher, and a
// reader of the older traces finds none of them, nor Y, T and V. L, D, F and
// C come only on Wayland, from any of Qt's threads: their THREAD is g for the
// GUI thread, o for another; their NS orders them among the others.

namespace tracefmt {

constexpr const char *magic = "loadbed-trace 1";
constexpr const char *clockName = "CLOCK_MONOTONIC";
// The environment through which the probe names the file and the run.
constexpr const char *fileVariable = "LOADBED_TRACE_FILE";
constexpr const char *runVariable = "LOADBED_TRACE_RUN";

// The records of the Wayland connection.
constexpr char waylandRead = 'L';
constexpr char waylandDispatch = 'D';
constexpr char waylandFlush = 'F';
constexpr char waylandCommit = 'C';

} // namespace tracefmt

#endif // LOADBED_PROBE_TRACEFORMAT_H

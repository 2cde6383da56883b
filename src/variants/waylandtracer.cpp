#include "waylandtracer.h"

#include "traceformat.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <type_traits>

#include <dlfcn.h>

// libwayland-client's declarations (wayland-client-core.h), which are its
// stable ABI; declared here so that the traced program needs no Wayland
// headers to build.
struct wl_display;
struct wl_event_queue;
struct wl_interface;
struct wl_proxy;
union wl_argument;

namespace {

// The request of wl_surface that hands the compositor the surface's new
// state (wayland.xml: destroy, attach, damage, frame, set_opaque_region,
// set_input_region, commit).
const uint32_t surfaceCommitOpcode = 6;

struct Record
{
    int64_t beginNs;
    int64_t endNs;
    tracefmt::Kind kind;  // one of the Wayland connection's
    bool onGuiThread;
    int value;  // events dispatched, bytes flushed, the read's result
};

int64_t now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::atomic<bool> recording{false};
// The interposed functions carry no pointer of ours: the records are the
// process's own.
std::thread::id guiThread; // clazy:exclude=non-pod-global-static  set once, before recording
std::mutex recordsMutex;
std::vector<Record> records; // clazy:exclude=non-pod-global-static  see above

void add(tracefmt::Kind kind, int64_t beginNs, int64_t endNs, int value)
{
    if (!recording.load(std::memory_order_acquire))
        return;
    const bool onGuiThread = std::this_thread::get_id() == guiThread;
    const std::lock_guard<std::mutex> lock(recordsMutex);
    records.push_back(Record{beginNs, endNs, kind, onGuiThread, value});
}

// The library's own definitions, which the ones below hand their calls to.
// They are called only by code of the library or of its users, so it is
// loaded by then.
struct Library
{
    int (*readEvents)(wl_display *) = nullptr;
    int (*dispatchPending)(wl_display *) = nullptr;
    int (*dispatchQueuePending)(wl_display *, wl_event_queue *) = nullptr;
    int (*flush)(wl_display *) = nullptr;
    wl_proxy *(*marshalArrayFlags)(wl_proxy *, uint32_t, const wl_interface *, uint32_t, uint32_t,
                                   wl_argument *) = nullptr;
    const char *(*proxyClass)(wl_proxy *) = nullptr;

    Library()
    {
        void *loaded = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        const auto resolve = [loaded](auto *function, const char *name) {
            *function = reinterpret_cast<std::remove_pointer_t<decltype(function)>>(dlsym(loaded, name));
        };
        resolve(&readEvents, "wl_display_read_events");
        resolve(&dispatchPending, "wl_display_dispatch_pending");
        resolve(&dispatchQueuePending, "wl_display_dispatch_queue_pending");
        resolve(&flush, "wl_display_flush");
        resolve(&marshalArrayFlags, "wl_proxy_marshal_array_flags");
        resolve(&proxyClass, "wl_proxy_get_class");
    }
};

const Library &library()
{
    static const Library resolved;
    return resolved;
}

// libwayland-client calls its own entry points too (wl_display_dispatch_pending
// is wl_display_dispatch_queue_pending on the default queue): only the
// outermost call of a thread is recorded.
thread_local int callDepth = 0;

template<typename Call>
int recordCall(tracefmt::Kind kind, Call call)
{
    if (callDepth > 0)
        return call();
    ++callDepth;
    const int64_t begin = now();
    const int result = call();
    add(kind, begin, now(), result);
    --callDepth;
    return result;
}

} // namespace

// Exported to the process's global scope (waylandtracer.symbols), where the
// dynamic linker finds them before the library's own.
extern "C" {

int wl_display_read_events(wl_display *display)
{
    return recordCall(tracefmt::Kind::WaylandRead, [display] { return library().readEvents(display); });
}

int wl_display_dispatch_pending(wl_display *display)
{
    return recordCall(tracefmt::Kind::WaylandDispatch, [display] { return library().dispatchPending(display); });
}

int wl_display_dispatch_queue_pending(wl_display *display, wl_event_queue *queue)
{
    return recordCall(tracefmt::Kind::WaylandDispatch,
                      [display, queue] { return library().dispatchQueuePending(display, queue); });
}

int wl_display_flush(wl_display *display)
{
    return recordCall(tracefmt::Kind::WaylandFlush, [display] { return library().flush(display); });
}

// Every request goes through here, the variadic wl_proxy_marshal_flags of
// the protocol's inline functions included, which builds its arguments and
// calls this.
wl_proxy *wl_proxy_marshal_array_flags(wl_proxy *proxy, uint32_t opcode, const wl_interface *interface,
                                       uint32_t version, uint32_t flags, wl_argument *arguments)
{
    const Library &real = library();
    if (opcode == surfaceCommitOpcode && std::strcmp(real.proxyClass(proxy), "wl_surface") == 0) {
        const int64_t queued = now();
        add(tracefmt::Kind::WaylandCommit, queued, queued, 0);
    }
    return real.marshalArrayFlags(proxy, opcode, interface, version, flags, arguments);
}

} // extern "C"

namespace waylandtracer {

void start()
{
    {
        const std::lock_guard<std::mutex> lock(recordsMutex);
        // A few records a pass of the event loop; reserved, not touched.
        records.reserve(1 << 16);
        guiThread = std::this_thread::get_id();
    }
    recording.store(true, std::memory_order_release);
}

std::vector<TraceRecorder::TimedLine> lines()
{
    const std::lock_guard<std::mutex> lock(recordsMutex);
    // A call is recorded when it returns, and one that began earlier can
    // return later on another thread.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &a, const Record &b) { return a.beginNs < b.beginNs; });
    std::vector<TraceRecorder::TimedLine> out;
    out.reserve(records.size());
    for (const Record &record : records) {
        TraceRecorder::Fields fields;
        fields.words = {record.onGuiThread ? "g" : "o"};
        if (record.kind != tracefmt::Kind::WaylandCommit)
            fields.numbers = {record.endNs, record.value};
        out.push_back(TraceRecorder::TimedLine{record.beginNs, TraceRecorder::line(record.kind, record.beginNs, fields)});
    }
    return out;
}

} // namespace waylandtracer

#include "causerecorder.h"

#include "tracerecorder.h"
#include "xcbeventdetail.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

// GLib's own name of GMainContext, declared here rather than with all of
// glib.h.
struct _GMainContext; // NOLINT(bugprone-reserved-identifier): GLib's type

namespace {

int64_t now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The frames above the wake-up kept for its call chain: the wrapper, Qt's
// wakeUp() and postEvent(), and the two or three callers that tell a path.
constexpr int framesKept = 8;

struct Record
{
    int64_t ns;
    tracefmt::Kind kind;
    uint8_t responseType;
    uint8_t opcode;
    int eventType;
    uint64_t number;  // the X event's detail, the request's sequence number
    int64_t waitedNs;
    const char *name;  // the posted event's receiver class, the request's extension
    std::array<char, 16> thread;
    std::array<void *, framesKept> frames;
    int frameCount;
};

// The one set of records of the process: the interposed functions carry no
// pointer of ours.
std::mutex recordsMutex;
std::vector<Record> records; // clazy:exclude=non-pod-global-static  the interposed functions can reach no other
std::atomic<bool> recording{false};
pthread_t guiThread;
_GMainContext *guiContext = nullptr;
// The wake-up fd of the GUI thread's dispatcher where it is Qt's own, -1
// under GLib's: see eventfd() below.
std::atomic<int> guiThreadPipe{-1};
// The thread pipe of this thread's own Qt dispatcher: the non-blocking
// eventfd that QThreadPipe::init() (qeventdispatcher_unix.cpp) makes from
// the dispatcher's constructor, on the thread the dispatcher belongs to.
// QtCore's only other eventfd, forkfd's for QProcess, blocks.
thread_local int threadPipeOfThisThread = -1;

// The posting this thread is inside of, so that its wake-up names the event.
struct Posting
{
    int eventType = -1;
    const char *receiverClass = nullptr;
};
thread_local Posting posting;
// libxcb's functions call each other through its own entry points: only the
// outermost call of a thread is recorded.
thread_local int xcbCallDepth = 0;

struct XcbCall
{
    XcbCall() { ++xcbCallDepth; }
    ~XcbCall() { --xcbCallDepth; }
    XcbCall(const XcbCall &) = delete;
    XcbCall &operator=(const XcbCall &) = delete;
    bool outermost() const { return xcbCallDepth == 1; }
};

bool onGuiThread()
{
    return pthread_equal(pthread_self(), guiThread) != 0;
}

void append(std::vector<Record> &into, Record record)
{
    // The time is read under the lock, so that the records of all threads
    // are in the order of their times.
    const std::lock_guard<std::mutex> lock(recordsMutex);
    record.ns = now();
    into.push_back(record);
}

Record wakeUpRecord()
{
    Record record{};
    record.kind = tracefmt::Kind::WakeUp;
    record.eventType = posting.eventType;
    record.name = posting.receiverClass;
    if (onGuiThread())
        std::strncpy(record.thread.data(), "gui", record.thread.size() - 1);
    else
        pthread_getname_np(pthread_self(), record.thread.data(), record.thread.size());
    record.frameCount = backtrace(record.frames.data(), framesKept);
    return record;
}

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

// Qt's dispatcher writes its eventfd only for the first wakeUp() since
// its poll last found the fd ready (QThreadPipe::wakeUp()): each record is
// the wake-up that the next poll finds.
bool isGuiThreadPipe(int fd)
{
    return fd >= 0 && fd == guiThreadPipe.load(std::memory_order_relaxed);
}

bool calledFromQtCore(void *returnAddress)
{
    static const void *qtCore = [] {
        Dl_info info{};
        void *symbol = dlsym(RTLD_DEFAULT, "qVersion");
        return symbol && dladdr(symbol, &info) != 0 ? info.dli_fbase : nullptr;
    }();
    Dl_info info{};
    return qtCore && dladdr(returnAddress, &info) != 0 && info.dli_fbase == qtCore;
}

void recordEvent(const xcb_generic_event_t *event)
{
    if (event && recording.load(std::memory_order_relaxed) && !onGuiThread())
        append(records, eventRecord(event));
}

template<typename Sequence>
Sequence recordRequest(Sequence sequence, const xcb_protocol_request_t *request)
{
    if (recording.load(std::memory_order_relaxed) && onGuiThread() && sequence != 0)
        append(records, requestRecord(sequence, request));
    return sequence;
}

template<typename Wait>
auto timedWait(uint64_t sequence, Wait wait)
{
    if (!recording.load(std::memory_order_relaxed) || !onGuiThread())
        return wait();
    const int64_t begin = now();
    auto result = wait();
    Record record = replyRecord(sequence, now() - begin);
    // Round trips are few, a handful an input: who made one is worth a
    // call chain.
    record.frameCount = backtrace(record.frames.data(), framesKept);
    append(records, record);
    return result;
}

template<typename Function>
Function real(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        std::abort();  // the library the program links against lost an entry point
    return reinterpret_cast<Function>(symbol);
}

// The function an address lies in, by the dynamic symbol table of its
// object; an address in no exported function is named by its object and
// offset, never by the nearest symbol before it.
QByteArray functionOf(void *address)
{
    Dl_info info{};
    void *entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !info.dli_fname)
        return QByteArrayLiteral("?");
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    const auto at = reinterpret_cast<uintptr_t>(address);
    const auto start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    if (info.dli_sname && symbol && at >= start && at < start + symbol->st_size) {
        int status = 0;
        char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        QByteArray name = status == 0 && demangled ? QByteArray(demangled) : QByteArray(info.dli_sname);
        std::free(demangled);
        const int arguments = name.indexOf('(');
        return arguments > 0 ? name.left(arguments) : name;
    }
    const char *file = std::strrchr(info.dli_fname, '/');
    return QByteArray(file ? file + 1 : info.dli_fname) + "+0x"
        + QByteArray::number(qulonglong(at - reinterpret_cast<uintptr_t>(info.dli_fbase)), 16);
}

// Who called wakeUp(), or waited for a reply: the chain without the
// program's own frames, libxcb's and the calls every wake-up or posting
// goes through.
QByteArray callersOf(const Record &record, QHash<void *, QByteArray> &names)
{
    QByteArray callers;
    int named = 0;
    // The return address points after the call; one byte back is inside it.
    for (int i = 1; i < record.frameCount && named < 3; ++i) {
        void *address = static_cast<char *>(record.frames.at(i)) - 1;
        auto found = names.find(address);
        if (found == names.end())
            found = names.insert(address, functionOf(address));
        const QByteArray &name = found.value();
        if (name.startsWith("xcb_") || name == "g_main_context_wakeup" || name == "QEventDispatcherGlib::wakeUp"
            || name == "eventfd_write" || name == "QEventDispatcherUNIX::wakeUp"
            || name == "QCoreApplication::postEvent" || name.startsWith("loadbed-traced+"))
            continue;
        callers += (callers.isEmpty() ? "" : ",") + QUrl::toPercentEncoding(QString::fromLatin1(name));
        ++named;
    }
    return callers;
}

QByteArray lineOf(const Record &record, QHash<void *, QByteArray> &names)
{
    TraceRecorder::Fields fields;
    switch (record.kind) {
    case tracefmt::Kind::WakeUp:
        fields.numbers = {record.eventType};
        fields.texts = {QByteArray(record.thread.data()), QByteArray(record.name), callersOf(record, names)};
        break;
    case tracefmt::Kind::XRead:
        fields.numbers = {record.responseType, int64_t(record.number)};
        break;
    case tracefmt::Kind::Request:
        fields.numbers = {int64_t(record.number), record.opcode};
        fields.texts = {QByteArray(record.name)};
        break;
    default:
        fields.numbers = {int64_t(record.number), record.waitedNs};
        fields.texts = {callersOf(record, names)};
        break;
    }
    return TraceRecorder::line(record.kind, record.ns, fields);
}

template<typename MakeRecord>
double nsPerRecord(MakeRecord makeRecord)
{
    const int count = 20000;
    std::vector<Record> scratch;
    scratch.reserve(count);
    const int64_t start = now();
    for (int i = 0; i < count; ++i)
        append(scratch, makeRecord());
    return double(now() - start) / count;
}

} // namespace

namespace causerecorder {

void start()
{
    guiThread = pthread_self();
    using DefaultContext = _GMainContext *(*)();
    const auto defaultContext = reinterpret_cast<DefaultContext>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
    guiContext = defaultContext ? defaultContext() : nullptr;
    guiThreadPipe.store(threadPipeOfThisThread);
    {
        const std::lock_guard<std::mutex> lock(recordsMutex);
        // A wake-up or an X request or two a pass; the room is reserved,
        // not touched.
        records.reserve(1 << 16);
    }
    // The unwinder loads its library on its first use; not in a wake-up.
    std::array<void *, framesKept> frames{};
    backtrace(frames.data(), framesKept);
    recording.store(true);
}

void stop()
{
    recording.store(false);
}

std::vector<TimedLine> takeLines()
{
    std::vector<Record> taken;
    {
        const std::lock_guard<std::mutex> lock(recordsMutex);
        taken.swap(records);
    }
    QHash<void *, QByteArray> names;
    std::vector<TimedLine> lines;
    lines.reserve(taken.size());
    for (const Record &record : taken)
        lines.push_back(TimedLine{record.ns, lineOf(record, names)});
    return lines;
}

Cost costPerRecord()
{
    xcb_extension_t extension{"XInputExtension", 0};
    const xcb_protocol_request_t request{1, &extension, 40, 0};
    xcb_property_notify_event_t property{};
    property.response_type = XCB_PROPERTY_NOTIFY;
    property.sequence = 1;
    const auto *event = reinterpret_cast<const xcb_generic_event_t *>(&property);
    uint64_t sequence = 0;
    Cost cost{};
    cost.wakeUpNs = nsPerRecord(wakeUpRecord);
    // A wake-up of Qt's own dispatcher is the same record, behind the test
    // of the fd that eventfd_write() makes on every call; measured on an fd
    // number no process reaches, once recording has stopped.
    const int noFd = 1 << 30;
    const int threadPipe = guiThreadPipe.exchange(noFd);
    cost.threadPipeWakeUpNs = nsPerRecord([] { return isGuiThreadPipe(noFd) ? wakeUpRecord() : Record{}; });
    guiThreadPipe.store(threadPipe);
    cost.eventNs = nsPerRecord([event] { return eventRecord(event); });
    cost.requestNs = nsPerRecord([&] { return requestRecord(++sequence, &request); });
    cost.replyNs = nsPerRecord([&] {
        const int64_t waitedFrom = now();
        Record record = replyRecord(++sequence, now() - waitedFrom);
        record.frameCount = backtrace(record.frames.data(), framesKept);
        return record;
    });
    return cost;
}

} // namespace causerecorder

// The interposed entry points. Each passes the call on unchanged.

extern "C" {

void g_main_context_wakeup(_GMainContext *context)
{
    static const auto wakeUp = real<void (*)(_GMainContext *)>("g_main_context_wakeup");
    if (recording.load(std::memory_order_relaxed) && context == guiContext)
        append(records, wakeUpRecord());
    wakeUp(context);
}

// The GLib-less dispatcher's thread pipe is born before recording starts,
// with the application's dispatcher: its creation is always watched.
int eventfd(unsigned int count, int flags) noexcept
{
    static const auto create = real<int (*)(unsigned int, int)>("eventfd");
    const int fd = create(count, flags);
    if (fd >= 0 && (flags & EFD_NONBLOCK) != 0 && calledFromQtCore(__builtin_return_address(0)))
        threadPipeOfThisThread = fd;
    return fd;
}

// QThreadPipe::wakeUp(), inlined into QEventDispatcherUNIX::wakeUp() in
// Qt 5.15 and 6, writes the thread pipe by eventfd_write(); it writes with
// write() only to a pipe, where eventfd() failed.
int eventfd_write(int fd, eventfd_t value)
{
    static const auto write = real<int (*)(int, eventfd_t)>("eventfd_write");
    if (recording.load(std::memory_order_relaxed) && isGuiThreadPipe(fd))
        append(records, wakeUpRecord());
    return write(fd, value);
}

xcb_generic_event_t *xcb_wait_for_event(xcb_connection_t *connection)
{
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
    return timedWait(cookie.sequence, [&] { return check(connection, cookie); });
}

} // extern "C"

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    using PostEvent = void (*)(QObject *, QEvent *, int);
    static const auto post = real<PostEvent>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    if (!recording.load(std::memory_order_relaxed) || !receiver || !event) {
        post(receiver, event, priority);
        return;
    }
    // Once posted the event belongs to the receiver's thread, which may
    // deliver and delete it before the call returns: it is read before.
    const Posting outer = posting;
    posting = Posting{event->type(), receiver->metaObject()->className()};
    post(receiver, event, priority);
    posting = outer;
}

#include "glibloopobserver.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// GLib's ABI, as gpoll.h and gmain.h declare it.
struct GPollFD
{
    int fd;
    unsigned short events;
    unsigned short revents;
};
using GPollFunc = int (*)(GPollFD *fds, unsigned int count, int timeout);
struct GSource;
using GSourceFunc = int (*)(void *data);
struct GSourceFuncs
{
    int (*prepare)(GSource *source, int *timeout);
    int (*check)(GSource *source);
    int (*dispatch)(GSource *source, GSourceFunc callback, void *data);
    void (*finalize)(GSource *source);
    GSourceFunc closureCallback;
    void (*closureMarshal)();
};
struct GSource
{
    void *callbackData;
    void *callbackFuncs;
    // install() reads and replaces this pointer in sources that GLib allocated, so it must sit at
    // GLib's own offset, behind exactly two pointers.
    const GSourceFuncs *sourceFuncs;
    // GLib's own fields follow.
};
struct GMainContext;

struct Glib
{
    GMainContext *(*mainContextDefault)() = nullptr;
    GPollFunc (*getPollFunc)(GMainContext *) = nullptr;
    void (*setPollFunc)(GMainContext *, GPollFunc) = nullptr;
    GSource *(*findSourceById)(GMainContext *, unsigned int) = nullptr;
    const char *(*sourceName)(GSource *) = nullptr;

    // Looks the functions up by name among the symbols the process has loaded. One missing name
    // makes the result false, so the pointers are for use only after true.
    bool resolve()
    {
        mainContextDefault = reinterpret_cast<decltype(mainContextDefault)>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
        getPollFunc = reinterpret_cast<decltype(getPollFunc)>(dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
        setPollFunc = reinterpret_cast<decltype(setPollFunc)>(dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
        findSourceById =
            reinterpret_cast<decltype(findSourceById)>(dlsym(RTLD_DEFAULT, "g_main_context_find_source_by_id"));
        sourceName = reinterpret_cast<decltype(sourceName)>(dlsym(RTLD_DEFAULT, "g_source_get_name"));
        return mainContextDefault && getPollFunc && setPollFunc && findSourceById && sourceName;
    }
};

// The sources Qt's dispatcher and the xcb plugin attach, by the names they
// give them, and the names the trace gives them.
struct QtSource
{
    const char *glibName;
    const char *traceName;
};
constexpr std::array<QtSource, 6> qtSources{{
    {"[Qt] GPostEventSource", "posted"},
    {"[Qt] GSocketNotifierSource", "sockets"},
    {"[Qt] GTimerSource", "timers"},
    {"[Qt] GIdleTimerSource", "idle-timers"},
    {"[Qt] XcbEventSource", "xcb"},
    // The window system's events (QWindowSystemInterface) that a platform
    // queues, a Wayland input among them.
    {"[Qt] GUserEventSource", "window-system"},
}};
// GLib numbers sources from 1 in the order they are attached; Qt attaches
// its own as the application object is made, among the first.
const unsigned int sourceIdsSearched = 1024;

struct WrappedSource
{
    // Null marks a free slot. Slot i belongs to entry i of qtSources.
    GSource *source = nullptr;
    const GSourceFuncs *original = nullptr;
    // GLib is pointed at this copy while the observer is installed, so it needs an address that
    // stays put, which the file-level array gives it.
    GSourceFuncs wrapped{};
    const char *traceName = nullptr;
};

// One observer per process: GLib's callbacks carry no pointer of ours.
TraceRecorder *activeRecorder = nullptr;
GPollFunc originalPoll = nullptr;
pthread_t guiThread;
int wakeUpFd = -1;
// The GUI thread polls a handful of fds; each is looked at once.
std::array<int, 32> fdsLookedAt;
std::size_t fdsLookedAtCount = 0;
std::array<WrappedSource, qtSources.size()> wrappedSources;

// Finds the slot by the source's address, since that is all GLib passes to a callback to tell the
// sources apart.
const WrappedSource &wrappedOf(const GSource *source)
{
    for (const WrappedSource &wrapped : wrappedSources) {
        if (wrapped.source == source)
            return wrapped;
    }
    // Only the sources wrapped ever call here.
    std::abort();
}

// GLib wakes a context through an eventfd (GWakeup), the only one among
// the fds the GUI thread polls.
bool isEventFd(int fd)
{
    char link[64] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // readlink() adds no terminating zero; the zeroed buffer and the one byte held back keep the
    // string terminated.
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    return length > 0 && std::strcmp(link, "anon_inode:[eventfd]") == 0;
}

// Stops for good once the wake-up fd is known, and looks at each fd number once, because
// isEventFd() costs a system call. After 32 different fds without an eventfd the search ends too:
// wakeUpFd stays -1 and polls are reported without a wake-up.
void findWakeUpFd(const GPollFD *fds, unsigned int count)
{
    for (unsigned int i = 0; i < count && wakeUpFd < 0 && fdsLookedAtCount < fdsLookedAt.size(); ++i) {
        const int fd = fds[i].fd;
        const auto lookedAt = fdsLookedAt.cbegin() + fdsLookedAtCount;
        if (std::find(fdsLookedAt.cbegin(), lookedAt, fd) != lookedAt)
            continue;
        fdsLookedAt.at(fdsLookedAtCount++) = fd;
        if (isEventFd(fd))
            wakeUpFd = fd;
    }
}

int observedPoll(GPollFD *fds, unsigned int count, int timeout)
{
    // The recorder takes no lock, so a poll made by any other thread is passed on unrecorded.
    if (!pthread_equal(pthread_self(), guiThread))
        return originalPoll(fds, count, timeout);
    findWakeUpFd(fds, count);
    activeRecorder->pollBegins(timeout);
    const int ready = originalPoll(fds, count, timeout);
    bool wakeUpReady = false;
    // After a time-out (0) or an error (-1) no fd is ready, and the loop body is skipped.
    for (unsigned int i = 0; i < count && ready > 0; ++i) {
        if (fds[i].fd == wakeUpFd && fds[i].revents != 0)
            wakeUpReady = true;
    }
    activeRecorder->pollEnds(ready, wakeUpReady);
    return ready;
}

// Runs for the xcb source alone, as install() replaces prepare and check in no other table.
int observedPrepare(GSource *source, int *timeout)
{
    const int ready = wrappedOf(source).original->prepare(source, timeout);
    activeRecorder->xcbSourceReadiness('p', ready != 0);
    return ready;
}

int observedCheck(GSource *source)
{
    const int ready = wrappedOf(source).original->check(source);
    activeRecorder->xcbSourceReadiness('c', ready != 0);
    return ready;
}

int observedDispatch(GSource *source, GSourceFunc callback, void *data)
{
    const WrappedSource &wrapped = wrappedOf(source);
    // Recorded before the call: a dispatch can run a nested event loop, whose records then follow
    // this one in order of time.
    activeRecorder->sourceDispatch(wrapped.traceName);
    return wrapped.original->dispatch(source, callback, data);
}

} // namespace

GlibLoopObserver::GlibLoopObserver(TraceRecorder &recorder)
{
    activeRecorder = &recorder;
}

// The application object, and with it Qt's dispatcher and its sources,
// outlives the observer: the sources get their own function tables back.
GlibLoopObserver::~GlibLoopObserver()
{
    for (WrappedSource &wrapped : wrappedSources) {
        if (wrapped.source)
            wrapped.source->sourceFuncs = wrapped.original;
        // Emptying the slot lets a later install() fill it, since that passes over slots that hold
        // a source.
        wrapped = WrappedSource();
    }
    Glib glib;
    // originalPoll is null when install() was not called or found no GLib, and then there is
    // nothing to put back.
    if (originalPoll && glib.resolve())
        glib.setPollFunc(glib.mainContextDefault(), originalPoll);
    originalPoll = nullptr;
    activeRecorder = nullptr;
}

bool GlibLoopObserver::install()
{
    Glib glib;
    if (!glib.resolve())
        return false;
    GMainContext *context = glib.mainContextDefault();
    guiThread = pthread_self();
    originalPoll = glib.getPollFunc(context);
    glib.setPollFunc(context, observedPoll);

    for (unsigned int id = 1; id <= sourceIdsSearched; ++id) {
        GSource *source = glib.findSourceById(context, id);
        // Many ids have no source, and a source may have no name; both end as a null name and are
        // passed over.
        const char *name = source ? glib.sourceName(source) : nullptr;
        if (!name)
            continue;
        for (std::size_t i = 0; i < qtSources.size(); ++i) {
            // The first source with a given name takes the slot. A second one of that name keeps
            // its own table.
            if (std::strcmp(name, qtSources.at(i).glibName) != 0 || wrappedSources.at(i).source)
                continue;
            WrappedSource &wrapped = wrappedSources.at(i);
            wrapped.source = source;
            wrapped.original = source->sourceFuncs;
            // Starting from a full copy leaves finalize as it was, and prepare and check too for
            // sources other than xcb.
            wrapped.wrapped = *source->sourceFuncs;
            wrapped.traceName = qtSources.at(i).traceName;
            wrapped.wrapped.dispatch = observedDispatch;
            if (std::strcmp(wrapped.traceName, "xcb") == 0) {
                wrapped.wrapped.prepare = observedPrepare;
                wrapped.wrapped.check = observedCheck;
            }
            // Comes last, when the copy is complete, because GLib calls through the new table from
            // here on.
            source->sourceFuncs = &wrapped.wrapped;
        }
    }
    return true;
}

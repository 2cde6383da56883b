#include "wakeuprecorder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <execinfo.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cstring>

// GLib's own name of GMainContext, declared here rather than with all of
// glib.h.
struct _GMainContext; // NOLINT(bugprone-reserved-identifier): GLib's type

using causerecords::Record;
using causerecords::real;
using causerecords::recording;

namespace {

_GMainContext *guiContext = nullptr;
// The wake-up fd of the GUI thread's dispatcher where it is Qt's own, -1
// under GLib's.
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

} // namespace

namespace wakeuprecorder {

void watchThisThread()
{
    using DefaultContext = _GMainContext *(*)();
    const auto defaultContext = reinterpret_cast<DefaultContext>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
    guiContext = defaultContext ? defaultContext() : nullptr;
    guiThreadPipe.store(threadPipeOfThisThread);
}

Record wakeUpRecord()
{
    Record record{};
    record.kind = tracefmt::Kind::WakeUp;
    record.eventType = posting.eventType;
    record.name = posting.receiverClass;
    if (causerecords::onGuiThread())
        std::strncpy(record.thread.data(), "gui", record.thread.size() - 1);
    else
        pthread_getname_np(pthread_self(), record.thread.data(), record.thread.size());
    record.frameCount = backtrace(record.frames.data(), causerecords::framesKept);
    return record;
}

// Qt's dispatcher writes its eventfd only for the first wakeUp() since
// its poll last found the fd ready (QThreadPipe::wakeUp()): each record is
// the wake-up that the next poll finds.
bool isGuiThreadPipe(int fd)
{
    return fd >= 0 && fd == guiThreadPipe.load(std::memory_order_relaxed);
}

int takeThreadPipe(int fd)
{
    return guiThreadPipe.exchange(fd);
}

} // namespace wakeuprecorder

// The interposed entry points. Each passes the call on unchanged.

extern "C" {

void g_main_context_wakeup(_GMainContext *context)
{
    static const auto wakeUp = real<void (*)(_GMainContext *)>("g_main_context_wakeup");
    if (recording.load(std::memory_order_relaxed) && context == guiContext)
        causerecords::append(wakeuprecorder::wakeUpRecord());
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
    if (recording.load(std::memory_order_relaxed) && wakeuprecorder::isGuiThreadPipe(fd))
        causerecords::append(wakeuprecorder::wakeUpRecord());
    return write(fd, value);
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

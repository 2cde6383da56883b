/*
 * Feeds a TraceRecorder from the application's own hooks: the dispatcher's signals around
 * blocking, deliveries through notify(), and native xcb events. The constructor keeps a reference
 * to the recorder and captures it in the connections, so the recorder must outlive this object.
 * Roles set by setRole() label the deliveries.
 */
#include "tracingapplication.h"

#include "xcbeventdetail.h"

#include <QAbstractEventDispatcher>
#include <QEvent>

TracingApplication::TracingApplication(int &argc, char **argv, TraceRecorder &recorder)
    : QApplication(argc, argv), recorder(recorder), loopObserver(recorder)
{
    installNativeEventFilter(this);
    const QAbstractEventDispatcher *dispatcher = eventDispatcher();
    if (dispatcher->inherits("QEventDispatcherGlib"))
        loopObserver.install();
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            [&recorder] { recorder.aboutToBlock(); });
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, [&recorder] { recorder.awake(); });
}

TracingApplication::~TracingApplication()
{
    removeNativeEventFilter(this);
}

void TracingApplication::setRole(const QObject *object, TraceRecorder::Role role)
{
    roles.insert(object, role);
}

bool TracingApplication::notify(QObject *receiver, QEvent *event)
{
    // Type and receiver are read before the delivery, during which a handler may delete the
    // receiver. One without a role is recorded as Other.
    recorder.beginDelivery(event->type(), roles.value(receiver, TraceRecorder::Role::Other), receiver);
    const bool handled = QApplication::notify(receiver, event);
    recorder.endDelivery();
    return handled;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
bool TracingApplication::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
#else
bool TracingApplication::nativeEventFilter(const QByteArray &eventType, void *message, long *)
#endif
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const XcbEventDetail event = xcbEventDetail(static_cast<const xcb_generic_event_t *>(message));
    recorder.xcbEvent(event.responseType, event.detail, event.serverTime);
    // False lets Qt go on to handle the event.
    return false;
}

#include "tracingapplication.h"

#include <QAbstractEventDispatcher>
#include <QEvent>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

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
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    uint32_t detail = 0;
    uint32_t serverTime = 0;
    if (type >= XCB_KEY_PRESS && type <= XCB_LEAVE_NOTIFY) {
        // Key, button, motion, enter and leave events share this layout.
        const auto *input = reinterpret_cast<const xcb_key_press_event_t *>(event);
        detail = input->detail;
        serverTime = input->time;
    } else if (type == XCB_GE_GENERIC) {
        // The pointer comes through XInput 2, whose device events share the
        // layout of a button press.
        const auto *generic = reinterpret_cast<const xcb_input_button_press_event_t *>(event);
        detail = generic->event_type;
        serverTime = generic->time;
    }
    recorder.xcbEvent(type, detail, serverTime);
    return false;
}

#ifndef LOADBED_PROBE_TRACINGAPPLICATION_H
#define LOADBED_PROBE_TRACINGAPPLICATION_H

#include "glibloopobserver.h"
#include "tracerecorder.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QHash>

// The application object of the traced test bed: every event delivery goes
// through notify(), and every xcb event the GUI thread takes goes through the
// native event filter, so both are recorded, and nothing else changes.
// Under the GLib dispatcher the iterations of the loop are recorded too.
class TracingApplication : public QApplication, private QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    TracingApplication(int &argc, char **argv, TraceRecorder &recorder);
    ~TracingApplication() override;

    void setRole(const QObject *object, TraceRecorder::Role role);

    bool notify(QObject *receiver, QEvent *event) override;

private:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
#else
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;
#endif

    TraceRecorder &recorder;
    GlibLoopObserver loopObserver;
    QHash<const QObject *, TraceRecorder::Role> roles;
};

#endif // LOADBED_PROBE_TRACINGAPPLICATION_H

#ifndef LOADBED_PROBE_TRACERECORDER_H
#define LOADBED_PROBE_TRACERECORDER_H

#include "causerecorder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

// The traced test bed's record of what its GUI thread did, kept in memory
// while the program runs and written out once (see traceformat.h), so that
// recording costs a clock reading and an append and never a system call
// beyond that.
class TraceRecorder
{
public:
    // The test bed's objects that the probe looks for, by identity rather
    // than by the toolkit's internal object names.
    enum class Role : uint8_t { Other, LoadTimer, Viewport, List, Dialog, Window };

    TraceRecorder();

    void beginDelivery(int eventType, Role role, const QObject *receiver);
    void endDelivery();
    void xcbEvent(uint8_t responseType, uint32_t detail, uint32_t serverTime);
    // The event dispatcher's aboutToBlock() and awake(), which bound its
    // passes.
    void dispatcherSignal(char kind);
    // What GLib's iteration of the GUI thread's context did: its poll, the
    // xcb source's readiness, and which of Qt's sources it dispatched.
    void pollBegins(int timeoutMs);
    void pollEnds(int ready, bool wakeUpReady);
    void xcbSourceReadiness(char step, bool ready);
    void sourceDispatch(const char *source);

    // A record kept elsewhere, by another thread's recorder, as its line.
    using TimedLine = causerecorder::TimedLine;

    // Writes the trace with the records of others (in the order of their
    // times) merged in by their times.
    bool write(const QString &path, const QByteArray &runId, const QByteArray &dispatcher,
               const std::vector<TimedLine> &others, const causerecorder::Cost &causeCost, QString *error) const;

    // Nanoseconds that one recorded delivery (its begin and end) takes,
    // measured on a scratch recorder so that the real one stays as it is.
    static double costPerDeliveryNs();

private:
    struct Record
    {
        int64_t ns;
        char kind;  // a record kind of traceformat.h
        Role role;
        int16_t depth;
        int type;   // QEvent::Type, the X response type, the poll's timeout or ready fds, the step
        uint32_t detail;
        uint32_t serverTime;
        const char *className;  // or the name of the source dispatched
        QString objectName;
    };

    static int64_t now();

    std::vector<Record> records;
    int16_t depth = 0;
};

#endif // LOADBED_PROBE_TRACERECORDER_H

#ifndef LOADBED_PROBE_TRACERECORDER_H
#define LOADBED_PROBE_TRACERECORDER_H

#include "traceformat.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

// The traced test bed's record of what its GUI thread did, kept in memory
// while the program runs and written out once (see traceformat.h), so that
// recording costs a clock reading and an append and never a system call
// beyond that. Each call records one kind of tracefmt::recordKinds, its
// fields in the kind's order.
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
    void aboutToBlock();
    void awake();
    // What GLib's iteration of the GUI thread's context did: its poll, the
    // xcb source's readiness, and which of Qt's sources it dispatched.
    void pollBegins(int timeoutMs);
    void pollEnds(int ready, bool wakeUpReady);
    // step: 'p' for prepare, 'c' for check.
    void xcbSourceReadiness(char step, bool ready);
    void sourceDispatch(const char *source);

    bool write(const QString &path, const QByteArray &runId, const QByteArray &dispatcher, QString *error) const;

    // Nanoseconds that one recorded delivery (its begin and end) takes,
    // measured on a scratch recorder so that the real one stays as it is.
    static double costPerDeliveryNs();

private:
    // A record's fields by their type, each in the order its kind lists them:
    // the Number and Flag fields, the Word fields, and the Text field.
    struct Record
    {
        int64_t ns;
        tracefmt::Kind kind;
        std::array<int64_t, tracefmt::maximumNumbers> numbers;
        std::array<const char *, tracefmt::maximumWords> words;  // static strings: a class name, a role
        QString text;
    };

    void append(tracefmt::Kind kind, const std::array<int64_t, tracefmt::maximumNumbers> &numbers = {},
                const std::array<const char *, tracefmt::maximumWords> &words = {}, const QString &text = QString());
    static void appendRecord(const Record &record, QByteArray *text);

    static int64_t now();

    std::vector<Record> records;
    int16_t depth = 0;
};

#endif // LOADBED_PROBE_TRACERECORDER_H

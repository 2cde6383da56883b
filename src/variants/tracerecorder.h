#ifndef LOADBED_PROBE_TRACERECORDER_H
#define LOADBED_PROBE_TRACERECORDER_H

#include "causerecorder.h"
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

    // A record kept elsewhere, by another thread's recorder, as its line.
    using TimedLine = causerecorder::TimedLine;

    // A record's fields by their type, each in the order its kind lists them:
    // the Number and Flag fields, the Word fields, and the Text and Callers
    // fields (a Text in UTF-8, a Callers as the line spells it).
    struct Fields
    {
        std::array<int64_t, tracefmt::maximumNumbers> numbers{};
        std::array<const char *, tracefmt::maximumWords> words{};
        std::array<QByteArray, tracefmt::maximumTexts> texts{};
    };
    // The line of one record, without its newline: how the recorders of the
    // other threads format theirs.
    static QByteArray line(tracefmt::Kind kind, int64_t ns, const Fields &fields);

    // Writes the trace with the records of others (in the order of their
    // times) merged in by their times.
    bool write(const QString &path, const QByteArray &runId, const QByteArray &dispatcher,
               const std::vector<TimedLine> &others, const causerecorder::Cost &causeCost, QString *error) const;

    // Nanoseconds that one recorded delivery (its begin and end) takes,
    // measured on a scratch recorder so that the real one stays as it is.
    static double costPerDeliveryNs();

private:
    // The GUI thread's records hold at most one Text, and keep it as the
    // receiver gave it until the trace is written.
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
    static void appendLine(tracefmt::Kind kind, int64_t ns, const Fields &fields, QByteArray *text);

    static int64_t now();

    std::vector<Record> records;
    int16_t depth = 0;
};

#endif // LOADBED_PROBE_TRACERECORDER_H

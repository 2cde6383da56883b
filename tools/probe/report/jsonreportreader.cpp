// The reading half of jsonreport.h: a report may come from anywhere, so
// every field is checked for its type and a plausible range before a
// comparison takes it for a measurement.

#include "jsonreport.h"

#include "jsonfields.h"

#include <QDir>
#include <QJsonArray>
#include <QtNumeric>

#include <limits>
#include <tuple>

namespace probe {

namespace {

// No step of a run takes longer than a quarter of an hour.
constexpr double longestMs = 1e6;

// Reads one report, depth first, and stops at the first field that is wrong: each method returns
// false with error set, and its callers pass the false on. So error names one field, and what was
// filled in up to then is incomplete. The members set from outside go in before read(). originNs
// is the one piece of state that changes while reading: trace() sets it for each run, and
// clockTime() uses it.
class ReportReader : public JsonFieldReader
{
public:
    // On false, error says why and report may hold the runs read before the wrong one, so it must
    // not be used.
    bool read(const QJsonObject &json, Report *report);
    // Where set, the runs' latencies go here instead of their samples.
    QList<RunLatencies> *latencies = nullptr;
    // What the kept traces' names are relative to.
    QDir reportDirectory;

private:
    // The origin of the traced run being read: its times count from it.
    qint64 originNs = 0;

    // A duration: from 0 to 1e6 ms, which is nearly 17 minutes. Where need is Optional, an absent
    // or null field gives NaN, the same mark the writer made null from.
    bool milliseconds(const QJsonObject &object, const QString &path, const char *key, Need need, double *out)
    {
        return number(object, path, key, need, 0, longestMs, out);
    }
    // A mark on a sample's own axis, before or after the input was sent.
    bool offsetMs(const QJsonValue &value, const QString &path, Need need, double *out)
    {
        // The same limit either way. An event 3 ms before the input was sent is -3, which
        // milliseconds() would refuse.
        return number(value, path, need, -longestMs, longestMs, out);
    }
    // Looks the key up and adds it to the path, so that the message names the field and not the
    // object around it.
    bool offsetMs(const QJsonObject &object, const QString &path, const char *key, Need need, double *out)
    {
        return offsetMs(object.value(QLatin1String(key)), field(path, key), need, out);
    }
    // An optional array of times.
    bool millisecondsList(const QJsonObject &parent, const QString &path, const char *key, QList<double> *out);

    // Into out, or where it is null into latencies alone.
    bool samples(const QJsonObject &run, const QString &path, const char *key, QList<Sample> *out,
                 QList<double> *latencies);
    // A time of a traced run's, after its origin.
    bool clockTime(const QJsonObject &object, const QString &path, const char *key, qint64 *out);
    bool phases(const QJsonObject &sample, const QString &path, Phases *out);
    bool loopRecords(const QJsonObject &phases, const QString &path, Phases *out);
    bool waylandPhases(const QJsonObject &phases, const QString &path, WaylandPhases *out);
    bool load(const QJsonObject &run, const QString &path, const char *key, LoadFigures *out);
    bool trace(const QJsonObject &run, const QString &path, RunResult *out);
    bool behaviours(const QJsonObject &run, const QString &path, QList<BehaviourOutcome> *out);
    bool run(const QJsonObject &object, const QString &path, Keys keys, RunResult *out);
    bool loadAverage(const QJsonObject &parent, const QString &path, const char *key, LoadAverage *out);
    bool context(const QJsonObject &json, ReportContext *out);
};

// Appends to out and does not clear it, so the caller hands in an empty list. An absent list adds
// nothing.
bool ReportReader::millisecondsList(const QJsonObject &parent, const QString &path, const char *key,
                                    QList<double> *out)
{
    QJsonArray values;
    if (!arrayOf(parent, path, key, Need::Optional, &values))
        return false;
    for (int i = 0; i < values.size(); ++i) {
        // The list is optional, its entries are not: a null in the middle fails, under a path such
        // as "overhead.roundTripsMs[2]". Skipping it would make the list shorter without a word.
        double value = 0;
        if (!number(values.at(i), QStringLiteral("%1[%2]").arg(field(path, key)).arg(i), Need::Required, 0,
                    longestMs, &value))
            return false;
        *out << value;
    }
    return true;
}

// Absent or null leaves out as it was, unknown, which is how the writer puts an unknown load.
// Otherwise the value must be an array of exactly three, one, five and fifteen minutes in that
// order.
bool ReportReader::loadAverage(const QJsonObject &parent, const QString &path, const char *key, LoadAverage *out)
{
    const QJsonValue value = parent.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    const QString at = field(path, key);
    if (!value.isArray() || value.toArray().size() != 3)
        return fail(at, QStringLiteral("not three numbers"));
    const QJsonArray array = value.toArray();
    // The index is added to the path, so a wrong second value is named
    // "context.loadAverage.before[1]". The && stops at the first failure, which keeps error from
    // being overwritten by a later one.
    return number(array.at(0), at + QStringLiteral("[0]"), Need::Required, 0, 1e6, &out->oneMinute)
        && number(array.at(1), at + QStringLiteral("[1]"), Need::Required, 0, 1e6, &out->fiveMinutes)
        && number(array.at(2), at + QStringLiteral("[2]"), Need::Required, 0, 1e6, &out->fifteenMinutes);
}

// Fills in what is known of the host and the circumstances of the runs. toolVersion is the one
// field a context with fields must have; the others may be missing, in which case the defaults
// below or those of ReportContext stand.
bool ReportReader::context(const QJsonObject &json, ReportContext *out)
{
    QJsonObject fields;
    QJsonObject host;
    QJsonObject loadAverages;
    QJsonArray commandLine;
    QJsonArray warnings;
    // Counts are taken as doubles first, because number() marks a missing one with NaN, which an
    // int cannot hold. They are converted once everything has passed.
    double cores = 0;
    double memory = -1;
    double jobs = 0;
    const QString path = QStringLiteral("context");
    if (!objectOf(json, QString(), "context", Need::Optional, &fields) || fields.isEmpty())
        return true;
    if (!string(fields, path, "toolVersion", Need::Required, &out->toolVersion)
        || !arrayOf(fields, path, "commandLine", Need::Optional, &commandLine)
        || !arrayOf(fields, path, "warnings", Need::Optional, &warnings)
        || !string(fields, path, "startedAt", Need::Optional, &out->startedAt)
        || !number(fields, path, "jobs", Need::Optional, 0, 1e6, &jobs)
        || !objectOf(fields, path, "host", Need::Optional, &host)
        || !string(host, QStringLiteral("context.host"), "kernel", Need::Optional, &out->kernel)
        || !string(host, QStringLiteral("context.host"), "cpuModel", Need::Optional, &out->cpuModel)
        || !number(host, QStringLiteral("context.host"), "cores", Need::Optional, 0, 1e6, &cores)
        || !number(host, QStringLiteral("context.host"), "memoryKiB", Need::Optional, -1, 1e15, &memory)
        || !objectOf(fields, path, "loadAverage", Need::Optional, &loadAverages)
        || !loadAverage(loadAverages, QStringLiteral("context.loadAverage"), "before", &out->loadBefore)
        || !loadAverage(loadAverages, QStringLiteral("context.loadAverage"), "after", &out->loadAfter))
        return false;
    // Null is what the writer puts for an unknown version, so it passes like an absent field. A
    // number or an object fails here; without this test toString() below would quietly make it an
    // empty string.
    for (const char *key : {"xServerVersion", "windowManagerVersion", "compositorVersion"}) {
        const QJsonValue value = fields.value(QLatin1String(key));
        if (!value.isNull() && !value.isUndefined() && !value.isString())
            return fail(field(path, key), QStringLiteral("not a string"));
    }
    // toString() gives an empty string for null and for an absent field, which optionalString()
    // writes as null again.
    out->xServerVersion = fields.value(QLatin1String("xServerVersion")).toString();
    out->windowManagerVersion = fields.value(QLatin1String("windowManagerVersion")).toString();
    out->compositorVersion = fields.value(QLatin1String("compositorVersion")).toString();
    QJsonArray programArguments;
    QJsonArray programEnvironment;
    if (!arrayOf(fields, path, "programArguments", Need::Optional, &programArguments)
        || !arrayOf(fields, path, "programEnvironment", Need::Optional, &programEnvironment))
        return false;
    // The tuples hold pointers, so that the strings are appended to the lists in out and not to
    // copies. All three have the same types, which the braced list needs in order to be looped
    // over.
    for (const auto &[key, array, strings] :
         {std::tuple{"commandLine", &commandLine, &out->commandLine},
          std::tuple{"programArguments", &programArguments, &out->programArguments},
          std::tuple{"programEnvironment", &programEnvironment, &out->programEnvironment}}) {
        for (int i = 0; i < array->size(); ++i) {
            // Tested before toString(), which would turn a number into an empty string and so
            // change the command line without a message.
            if (!array->at(i).isString())
                return fail(QStringLiteral("context.%1[%2]").arg(QLatin1String(key)).arg(i), QStringLiteral("not a string"));
            *strings << array->at(i).toString();
        }
    }
    for (int i = 0; i < warnings.size(); ++i) {
        if (!warnings.at(i).isString())
            return fail(QStringLiteral("context.warnings[%1]").arg(i), QStringLiteral("not a string"));
        out->warnings << warnings.at(i).toString();
    }
    // Converting NaN to an integer is undefined in C++, hence the test before each cast. Unknown
    // is 0 for cores and jobs, but -1 for the memory, whose range above starts there for that
    // reason.
    out->cores = qIsNaN(cores) ? 0 : int(cores);
    out->jobs = qIsNaN(jobs) ? 0 : int(jobs);
    out->memoryKiB = qIsNaN(memory) ? -1 : qint64(memory);
    return true;
}

// Reads one measure, key or wheel, in one of two ways. With out set, whole samples go there; with
// out null, the latencies alone go into latencies, which must then be set. The parameter hides the
// member of the same name, so the list filled here is the caller's. The object and its samples
// array are required, though the array may be empty.
bool ReportReader::samples(const QJsonObject &run, const QString &path, const char *key, QList<Sample> *out,
                           QList<double> *latencies)
{
    QJsonObject measure;
    QJsonArray array;
    const QString measurePath = field(path, key);
    if (!objectOf(run, path, key, Need::Required, &measure)
        || !arrayOf(measure, measurePath, "samples", Need::Required, &array))
        return false;
    // Grown one by one, the list of a large report would be held twice at
    // each reallocation.
    if (out)
        out->reserve(array.size());
    else
        latencies->reserve(array.size());
    for (int i = 0; i < array.size(); ++i) {
        const QString samplePath = QStringLiteral("%1.samples[%2]").arg(measurePath).arg(i);
        if (!array.at(i).isObject())
            return fail(samplePath, QStringLiteral("not an object"));
        // One path is built per sample, and the sample is read into a local, so a sample that
        // fails halfway is not appended.
        const QJsonObject sampleObject = array.at(i).toObject();
        Sample sample;
        // Read in both ways, whichever list is filled. Waiting and latency must be numbers in
        // every sample; the echo and the server's latency may be null, which gives NaN.
        if (!milliseconds(sampleObject, samplePath, "waitMs", Need::Required, &sample.waitMs)
            || !milliseconds(sampleObject, samplePath, "latencyMs", Need::Required, &sample.latencyMs)
            || !milliseconds(sampleObject, samplePath, "echoMs", Need::Optional, &sample.echoMs)
            || !milliseconds(sampleObject, samplePath, "serverLatencyMs", Need::Optional, &sample.serverLatencyMs))
            return false;
        // What an analysis of single samples needs, read only where the samples are kept. The
        // clock times need the run's origin, so trace() must have run before. serverTime goes from
        // -1 to the largest quint32, more than an int holds.
        if (out
            && (!clockTime(sampleObject, samplePath, "sentNs", &sample.sentNs)
                || !clockTime(sampleObject, samplePath, "damageNs", &sample.damageNs)
                || !wholeNumber(sampleObject, samplePath, "serverTime", -1, std::numeric_limits<quint32>::max(),
                                &sample.serverTime)
                || !phases(sampleObject, samplePath, &sample.phases)))
            return false;
        if (out)
            *out << sample;
        else
            *latencies << sample.latencyMs;
    }
    return true;
}

// Reads one stretch of a run. Where the object is missing altogether, the rates come out as NaN
// and the window's times keep their defaults, so a run that ended before this stretch still reads.
bool ReportReader::load(const QJsonObject &run, const QString &path, const char *key, LoadFigures *out)
{
    QJsonObject figures;
    const QString loadPath = field(path, key);
    // The order matters for the first step alone: figures has to be filled before the others look
    // into it. The bound of 1e5 per cent allows for 1000 cores fully busy, that of 1e7 per second
    // for one pass every 100 ns.
    return objectOf(run, path, key, Need::Optional, &figures)
        && number(figures, loadPath, "passesPerSecond", Need::Optional, 0, 1e7, &out->passesPerSecond)
        // Per cent of one core, of as many as a machine has.
        && number(figures, loadPath, "cpuPercent", Need::Optional, 0, 1e5, &out->cpuPercent)
        && number(figures, loadPath, "tracedPassesPerSecond", Need::Optional, 0, 1e7, &out->tracedPassesPerSecond)
        && number(figures, loadPath, "timerSlotsPerSecond", Need::Optional, 0, 1e7, &out->timerSlotsPerSecond)
        && clockTime(figures, loadPath, "fromNs", &out->fromNs) && clockTime(figures, loadPath, "toNs", &out->toNs);
}

// A day of nanoseconds either side of the origin, well within what a JSON
// number holds exactly.
bool ReportReader::clockTime(const QJsonObject &object, const QString &path, const char *key, qint64 *out)
{
    qint64 sinceOrigin = 0;
    // An untraced run has no such times, so an absent key is no failure and leaves out at its
    // default. Setting it to the origin instead would make a missing time look like a measured
    // one.
    if (!object.contains(QLatin1String(key)))
        return true;
    // 864e11 is 86400 seconds in nanoseconds. With an origin of 5000000000, a field of 250000
    // gives 5000250000, and one of -1000 gives 4999999000. The bound also keeps a wild value from
    // reaching the addition.
    if (!wholeNumber(object, path, key, -864e11, 864e11, &sinceOrigin))
        return false;
    *out = originNs + sinceOrigin;
    return true;
}

// Reads a sample's phases, the Wayland part and the loop's records included. A sample without them
// is left as it was, with traced false.
bool ReportReader::phases(const QJsonObject &sample, const QString &path, Phases *out)
{
    QJsonObject object;
    QJsonObject marks;
    const QString phasesPath = field(path, "phases");
    const QString marksPath = field(phasesPath, "marks");
    if (!objectOf(sample, path, "phases", Need::Optional, &object))
        return false;
    // An absent object and an empty one count alike as not traced. The writer never makes an empty
    // one, since "split" and the counts are always in it.
    if (object.isEmpty())
        return true;
    // Filled apart and copied to out only when everything has passed, so out is either untouched
    // or complete.
    Phases taken;
    // There is no such field in the JSON: the object's presence says it. Without this line a
    // report read and written again would lose its phases, as the writer asks for traced.
    taken.traced = true;
    // Durations go through milliseconds(), from 0 up, and places on the sample's axis through
    // offsetMs(), which may be negative. Counts that may be unknown start at -1. "split" is passed
    // over, since isSplit() computes it from the rest. A new field belongs both here and in
    // phasesJson(), or it is lost when a report is read and written again.
    if (!string(object, phasesPath, "problem", Need::Optional, &taken.problem)
        || !milliseconds(object, phasesPath, "restOfBlockMs", Need::Optional, &taken.restOfBlockMs)
        || !milliseconds(object, phasesPath, "furtherSlotsMs", Need::Optional, &taken.furtherSlotsMs)
        || !milliseconds(object, phasesPath, "handlingMs", Need::Optional, &taken.handlingMs)
        || !milliseconds(object, phasesPath, "paintMs", Need::Optional, &taken.paintMs)
        || !milliseconds(object, phasesPath, "toDamageMs", Need::Optional, &taken.toDamageMs)
        || !wholeNumber(object, phasesPath, "wholeSlotsBeforeHandling", 0, 1e6, &taken.wholeSlotsBeforeHandling)
        || !wholeNumber(object, phasesPath, "slotsBetweenHandlingAndPaint", 0, 1e6, &taken.slotsBetweenHandlingAndPaint)
        || !offsetMs(object, phasesPath, "sentIntoSlotMs", Need::Optional, &taken.sentIntoSlotMs)
        || !wholeNumber(object, phasesPath, "deliveries", 0, 1e9, &taken.deliveries)
        || !wholeNumber(object, phasesPath, "xEventsInPassBefore", -1, 1e9, &taken.xEventsInPassBefore)
        || !wholeNumber(object, phasesPath, "xcbReadyInPass", -1, 1, &taken.xcbReadyInPass)
        || !string(object, phasesPath, "handlingWake", Need::Optional, &taken.handlingWake)
        || !string(object, phasesPath, "waitCause", Need::Optional, &taken.waitCause)
        || !boolean(object, phasesPath, "keyResentByBridge", &taken.keyResentByBridge)
        || !string(object, phasesPath, "readyCause", Need::Optional, &taken.readyCause)
        || !string(object, phasesPath, "readyCallers", Need::Optional, &taken.readyCallers)
        || !offsetMs(object, phasesPath, "inputWakeAfterCheckMs", Need::Optional, &taken.inputWakeAfterCheckMs)
        || !wholeNumber(object, phasesPath, "roundTrips", 0, 1e9, &taken.roundTrips)
        // Absent in reports from before the trace had the waits: none counted.
        || (object.contains(QLatin1String("roundTripWaitMs"))
            && !milliseconds(object, phasesPath, "roundTripWaitMs", Need::Required, &taken.roundTripWaitMs))
        || !string(object, phasesPath, "roundTripRequests", Need::Optional, &taken.roundTripRequests)
        || !wholeNumber(object, phasesPath, "requests", 0, 1e9, &taken.requests)
        || !waylandPhases(object, phasesPath, &taken.wayland)
        || !objectOf(object, phasesPath, "marks", Need::Optional, &marks)
        || !offsetMs(marks, marksPath, "xEventMs", Need::Optional, &taken.xEventMs)
        || !offsetMs(marks, marksPath, "bridgeReplyMs", Need::Optional, &taken.bridgeReplyMs)
        || !offsetMs(marks, marksPath, "handlingBeginMs", Need::Optional, &taken.handlingBeginMs)
        || !offsetMs(marks, marksPath, "handlingEndMs", Need::Optional, &taken.handlingEndMs)
        || !offsetMs(marks, marksPath, "paintBeginMs", Need::Optional, &taken.paintBeginMs)
        || !offsetMs(marks, marksPath, "paintEndMs", Need::Optional, &taken.paintEndMs)
        || !offsetMs(marks, marksPath, "flushEndMs", Need::Optional, &taken.flushEndMs)
        || !offsetMs(marks, marksPath, "damageMs", Need::Optional, &taken.damageMs) || !loopRecords(object, phasesPath, &taken))
        return false;
    *out = taken;
    return true;
}

// Of a Wayland run's sample only.
bool ReportReader::waylandPhases(const QJsonObject &phases, const QString &path, WaylandPhases *out)
{
    // A sample of another platform has no such object, and out keeps its defaults.
    QJsonObject object;
    const QString waylandPath = field(path, "wayland");
    if (!objectOf(phases, path, "wayland", Need::Optional, &object))
        return false;
    if (object.isEmpty())
        return true;
    // Local for the same reason as in phases(): out is set in one go at the end.
    WaylandPhases taken;
    // The times are offsets that may lie before the input was sent. The pass numbers start at -1,
    // so that a step without a pass can be told from one in pass 0.
    if (!offsetMs(object, waylandPath, "readMs", Need::Optional, &taken.readMs)
        || !offsetMs(object, waylandPath, "dispatchMs", Need::Optional, &taken.dispatchMs)
        || !offsetMs(object, waylandPath, "commitMs", Need::Optional, &taken.commitMs)
        || !offsetMs(object, waylandPath, "flushMs", Need::Optional, &taken.flushMs)
        || !wholeNumber(object, waylandPath, "readPass", -1, 1e6, &taken.readPass)
        || !wholeNumber(object, waylandPath, "dispatchPass", -1, 1e6, &taken.dispatchPass)
        || !wholeNumber(object, waylandPath, "commitPass", -1, 1e6, &taken.commitPass)
        || !wholeNumber(object, waylandPath, "flushPass", -1, 1e6, &taken.flushPass)
        || !boolean(object, waylandPath, "flushedByGuiThread", &taken.flushedByGuiThread)
        || !offsetMs(object, waylandPath, "toCommitMs", Need::Optional, &taken.toCommitMs)
        || !offsetMs(object, waylandPath, "toFlushMs", Need::Optional, &taken.toFlushMs)
        || !offsetMs(object, waylandPath, "toFrameMs", Need::Optional, &taken.toFrameMs))
        return false;
    *out = taken;
    return true;
}

// The timeline's records around the input: each an array of its times and,
// for polls and dispatches, a name.
bool ReportReader::loopRecords(const QJsonObject &phases, const QString &path, Phases *out)
{
    // out is the local of phases(), so records appended before a failure are dropped with it. All
    // five arrays are checked to be arrays before the entries of any is read.
    QJsonArray passBegins;
    QJsonArray loadSlots;
    QJsonArray polls;
    QJsonArray xcbReady;
    QJsonArray dispatches;
    if (!arrayOf(phases, path, "passBeginsMs", Need::Optional, &passBegins)
        || !arrayOf(phases, path, "loadSlotsMs", Need::Optional, &loadSlots)
        || !arrayOf(phases, path, "pollsMs", Need::Optional, &polls)
        || !arrayOf(phases, path, "xcbReadyMs", Need::Optional, &xcbReady)
        || !arrayOf(phases, path, "dispatchesMs", Need::Optional, &dispatches))
        return false;
    // Takes entry i of an array of arrays and insists on its exact size, so the positions read
    // afterwards exist. It adds the index to the path itself: a poll of two entries at 4 is
    // reported as "pollsMs[4]: not an array of 3", behind the sample's path.
    const auto entry = [this](const QJsonArray &array, const QString &arrayPath, int i, int size, QJsonArray *out) {
        const QString at = QStringLiteral("%1[%2]").arg(arrayPath).arg(i);
        if (!array.at(i).isArray() || array.at(i).toArray().size() != size)
            return fail(at, QStringLiteral("not an array of %1").arg(size));
        *out = array.at(i).toArray();
        return true;
    };
    // The string beside the times. toString() alone would accept a number as an empty name.
    const auto name = [this](const QJsonValue &value, const QString &at, QString *out) {
        if (!value.isString())
            return fail(at, QStringLiteral("not a string"));
        *out = value.toString();
        return true;
    };
    // The entries are required, so null fails and does not become a NaN among the times. Values
    // may be negative, for passes that began before the input was sent.
    for (int i = 0; i < passBegins.size(); ++i) {
        double ms = 0;
        if (!offsetMs(passBegins.at(i), QStringLiteral("%1.passBeginsMs[%2]").arg(path).arg(i), Need::Required, &ms))
            return false;
        out->passBeginsMs << ms;
    }
    for (int i = 0; i < xcbReady.size(); ++i) {
        double ms = 0;
        if (!offsetMs(xcbReady.at(i), QStringLiteral("%1.xcbReadyMs[%2]").arg(path).arg(i), Need::Required, &ms))
            return false;
        out->xcbReadyMs << ms;
    }
    // Position 0 is the begin and 1 the end, as phasesJson() writes them. entry() comes first in
    // the condition, because slot is empty until it has succeeded.
    for (int i = 0; i < loadSlots.size(); ++i) {
        const QString at = QStringLiteral("%1.loadSlotsMs").arg(path);
        QJsonArray slot;
        TimelineSpan span{0, 0};
        if (!entry(loadSlots, at, i, 2, &slot) || !offsetMs(slot.at(0), at, Need::Required, &span.beginMs)
            || !offsetMs(slot.at(1), at, Need::Required, &span.endMs))
            return false;
        out->loadSlots << span;
    }
    // Begin, end and the name of what woke the poll: [1.5, 4, "timer"] gives a poll from 1.5 to 4
    // ms with the wake "timer".
    for (int i = 0; i < polls.size(); ++i) {
        const QString at = QStringLiteral("%1.pollsMs").arg(path);
        QJsonArray array;
        LoopPoll poll{0, 0, QString()};
        if (!entry(polls, at, i, 3, &array) || !offsetMs(array.at(0), at, Need::Required, &poll.beginMs)
            || !offsetMs(array.at(1), at, Need::Required, &poll.endMs) || !name(array.at(2), at, &poll.wake))
            return false;
        out->polls << poll;
    }
    // The time first, then the source's name, two entries in all.
    for (int i = 0; i < dispatches.size(); ++i) {
        const QString at = QStringLiteral("%1.dispatchesMs").arg(path);
        QJsonArray array;
        LoopDispatch dispatch{0, QString()};
        if (!entry(dispatches, at, i, 2, &array) || !offsetMs(array.at(0), at, Need::Required, &dispatch.ms)
            || !name(array.at(1), at, &dispatch.source))
            return false;
        out->dispatches << dispatch;
    }
    return true;
}

// A traced run's trace: the kept file, and what it must match.
bool ReportReader::trace(const QJsonObject &run, const QString &path, RunResult *out)
{
    // Sets originNs for the times read after it: those of the samples and of the loads. So run()
    // must call this before samples() and load().
    QJsonObject object;
    const QString tracePath = field(path, "trace");
    // Reset for each run, since one reader goes through them all. Without it a run that has no
    // trace would count its times from the origin of the run before.
    originNs = 0;
    // The error and the cost stand beside the trace object, not in it, so that a run whose trace
    // failed can still say why.
    if (!string(run, path, "traceError", Need::Optional, &out->traceError)
        || !number(run, path, "traceCostPerDeliveryNs", Need::Optional, 0, 1e9, &out->traceCostPerDeliveryNs)
        || !objectOf(run, path, "trace", Need::Optional, &object))
        return false;
    // An untraced run: the origin stays 0 and the expectation keeps its defaults.
    if (object.isEmpty())
        return true;
    QString runId;
    QString origin;
    QString file;
    TraceExpectation &expected = out->traceExpectation;
    if (!string(object, tracePath, "runId", Need::Required, &runId)
        || !string(object, tracePath, "originNs", Need::Required, &origin))
        return false;
    // toLongLong() reports through isNumber that text is empty, holds something other than a
    // number or is beyond 64 bits; the 0 it returns then could not be told from a real origin of
    // 0. A negative origin is refused as well, because the clock counts up from the boot.
    bool isNumber = false;
    originNs = origin.toLongLong(&isNumber);
    if (!isNumber || originNs < 0)
        return fail(field(tracePath, "originNs"), QStringLiteral("\"%1\" is no count of nanoseconds").arg(origin));
    // The id was made text with fromLatin1(), so toLatin1() gives the same bytes back.
    expected.runId = runId.toLatin1();
    expected.notBeforeNs = originNs;
    // Comes after originNs is set, as readNs counts from it like the other times.
    if (!clockTime(object, tracePath, "readNs", &expected.notAfterNs))
        return false;
    // Null says that no trace was kept and leaves keptTrace empty. A missing key is undefined and
    // not null, so it goes on to string() and fails there as a required field.
    const QJsonValue fileValue = object.value(QStringLiteral("file"));
    if (!fileValue.isNull() && !string(object, tracePath, "file", Need::Required, &file))
        return false;
    // The name counts from the report's directory: with "/data/out" and "../traces/a.bin" the
    // result is "/data/traces/a.bin", cleanPath() having taken out the "..". A name that is
    // already absolute stays as it is.
    if (!file.isEmpty())
        out->keptTrace = QDir::cleanPath(reportDirectory.absoluteFilePath(file));
    return true;
}

// Reads the outcomes under one run. A report from before the behaviour checks has no such list,
// which leaves out empty and is no failure.
bool ReportReader::behaviours(const QJsonObject &run, const QString &path, QList<BehaviourOutcome> *out)
{
    QJsonArray array;
    if (!arrayOf(run, path, "behaviours", Need::Optional, &array))
        return false;
    for (int i = 0; i < array.size(); ++i) {
        const QString outcomePath = QStringLiteral("%1.behaviours[%2]").arg(path).arg(i);
        if (!array.at(i).isObject())
            return fail(outcomePath, QStringLiteral("not an object"));
        const QJsonObject object = array.at(i).toObject();
        BehaviourOutcome outcome;
        // Set before the condition, because trials serves there as the upper bound of held: with
        // trials 20, held may be 0 to 20, and 21 fails. The two must therefore be read in this
        // order.
        double trials = 0;
        double held = 0;
        if (!string(object, outcomePath, "name", Need::Required, &outcome.name)
            || !number(object, outcomePath, "trials", Need::Required, 0, 1e6, &trials)
            || !number(object, outcomePath, "held", Need::Required, 0, trials, &held))
            return false;
        // Both are required and in range by now, so neither cast can meet NaN or overflow; a
        // fraction is cut off.
        outcome.trials = int(trials);
        outcome.held = int(held);
        QJsonArray notes;
        if (!arrayOf(object, outcomePath, "notes", Need::Optional, &notes))
            return false;
        // The notes are optional as a list, but each one present must be a string.
        for (int j = 0; j < notes.size(); ++j) {
            if (!notes.at(j).isString())
                return fail(QStringLiteral("%1.notes[%2]").arg(outcomePath).arg(j), QStringLiteral("not a string"));
            outcome.notes << notes.at(j).toString();
        }
        *out << outcome;
    }
    return true;
}

// keys: the report's, for a run of a report older than each run's own.
bool ReportReader::run(const QJsonObject &object, const QString &path, Keys keys, RunResult *out)
{
    Configuration &configuration = out->configuration;
    // Set before the configuration is read, so that a run that names its own keys replaces it and
    // one that does not keeps the report's.
    configuration.keys = keys;
    QString problem;
    // Gets the whole run object, as the configuration's keys lie flat among the run's. Its message
    // goes behind the run's path directly and not through fail(), which would put a colon between
    // the two.
    if (!Configuration::fromJson(object, &configuration, &problem)) {
        error = path + QLatin1Char('.') + problem;  // which starts with the key
        return false;
    }
    // Both figures are unknown at -1, which their ranges admit, and are taken as doubles because
    // an optional number may come back as NaN.
    double peakResident = -1;
    double exitStatus = -1;
    QJsonArray reached;
    // Receives the latencies where the samples are not kept. With whole samples it stays empty and
    // is dropped.
    RunLatencies lean;
    const bool whole = !latencies;
    // The trace first: the run's other times count from its origin.
    if (!trace(object, path, out) || !string(object, path, "qtVersion", Need::Optional, &out->qtVersion)
        || !string(object, path, "failedStep", Need::Optional, &out->failedStep)
        || !string(object, path, "error", Need::Optional, &out->error)
        || !arrayOf(object, path, "stepsReached", Need::Optional, &reached)
        || !milliseconds(object, path, "startToMapMs", Need::Optional, &out->startToMapMs)
        || !milliseconds(object, path, "releaseToDialogMapMs", Need::Optional, &out->releaseToDialogMapMs)
        || !milliseconds(object, path, "escapeToUnmapMs", Need::Optional, &out->escapeToUnmapMs)
        || !milliseconds(object, path, "closeToExitMs", Need::Optional, &out->closeToExitMs)
        || !load(object, path, "idle", &out->idle) || !load(object, path, "dialog", &out->dialog)
        || !load(object, path, "wheelStream", &out->wheelStream)
        || !number(object, path, "peakResidentKiB", Need::Optional, -1, 1e12, &peakResident)
        || !number(object, path, "exitStatus", Need::Optional, -1, 255, &exitStatus)
        || !samples(object, path, "keyToPaint", whole ? &out->keySamples : nullptr, &lean.first)
        || !samples(object, path, "wheelToPaint", whole ? &out->wheelSamples : nullptr, &lean.second)
        || !behaviours(object, path, &out->behaviours))
        return false;
    // The steps in the order they were reached, each of which must be a string.
    for (int i = 0; i < reached.size(); ++i) {
        if (!reached.at(i).isString())
            return fail(QStringLiteral("%1.stepsReached[%2]").arg(path).arg(i), QStringLiteral("not a string"));
        out->stepsReached << reached.at(i).toString();
    }
    // NaN for a missing figure becomes -1, the same mark as a written -1, and must not reach the
    // casts.
    out->peakResidentKiB = qIsNaN(peakResident) ? -1 : static_cast<long long>(peakResident);
    out->exitStatus = qIsNaN(exitStatus) ? -1 : int(exitStatus);
    // A comparison needs to know which build a run measured. The message names the run as a whole.
    if (configuration.build.isEmpty())
        return fail(path, QStringLiteral("names no build"));
    // Appended last, after every check, and read() appends the run right after: the pair at index
    // i thus belongs to report->runs at i. lean is not used again, so its lists can be moved.
    if (latencies)
        latencies->append(std::move(lean));
    return true;
}

// First whether this is a report at all, then its version, then the fields of the whole, then the
// runs in order. Until the version has passed, report is left as it was; from there on it is
// overwritten.
bool ReportReader::read(const QJsonObject &json, Report *report)
{
    // Tested before anything else, so that some other JSON file gets a plain message and not one
    // about its first odd field.
    if (json.value(QLatin1String("tool")).toString() != QLatin1String("loadbed-probe")
        || !json.value(QLatin1String("runs")).isArray()) {
        error = QStringLiteral("not a report of loadbed-probe");
        return false;
    }
    // Written before the field existed: version 1.
    const QJsonValue versionValue = json.value(QLatin1String("formatVersion"));
    // A version that is no number counts as 1 and so is refused. One that is no whole number, such
    // as 2.5, gives 0 from toInt() and is refused too. A later version is turned down because its
    // fields may mean something this reader does not know.
    const int version = versionValue.isDouble() ? versionValue.toInt() : 1;
    if (version < oldestReadableFormatVersion || version > reportFormatVersion) {
        error = QStringLiteral("a report of format version %1, and this probe reads versions %2 to %3 only; "
                               "measure again with this probe")
                    .arg(version)
                    .arg(oldestReadableFormatVersion)
                    .arg(reportFormatVersion);
        return false;
    }
    *report = Report();
    // Again doubles first, for the NaN of an absent field. repeats starts at 1, the least its
    // range allows, as a matrix is run at least once.
    double samplesPerMeasure = 0;
    double repeats = 1;
    double seed = 0;
    QJsonObject overhead;
    QJsonArray runs;
    QString keys;
    // The seed may take any value of 32 bits. The lists of round trips are read from overhead and
    // its medians passed over, since those are computed from the lists.
    if (!string(json, QString(), "display", Need::Optional, &report->display)
        || !string(json, QString(), "keys", Need::Optional, &keys)
        || !number(json, QString(), "samplesPerMeasure", Need::Optional, 0, 1e7, &samplesPerMeasure)
        || !number(json, QString(), "repeats", Need::Optional, 1, 1e6, &repeats)
        || !number(json, QString(), "seed", Need::Optional, 0, std::numeric_limits<quint32>::max(), &seed)
        || !boolean(json, QString(), "interrupted", &report->interrupted)
        || !objectOf(json, QString(), "overhead", Need::Optional, &overhead)
        || !millisecondsList(overhead, QStringLiteral("overhead"), "roundTripsMs", &report->roundTripMs)
        || !millisecondsList(overhead, QStringLiteral("overhead"), "waylandRoundTripsMs",
                             &report->waylandRoundTripMs)
        || !arrayOf(json, QString(), "runs", Need::Required, &runs) || !context(json, &report->context))
        return false;
    // Absent fields get their plain defaults here: no sample count, seed 0 and one repeat.
    report->samplesPerMeasure = qIsNaN(samplesPerMeasure) ? 0 : int(samplesPerMeasure);
    // Stands in where neither the report nor a run names its keys. The writer puts "keys" at the
    // top only where the runs have them in common, so its absence is ordinary.
    Keys reportKeys = Keys::Arrows;
    if (!keys.isEmpty() && !fromName(keys, &reportKeys))
        return fail(QStringLiteral("keys"), QStringLiteral("unknown \"%1\"").arg(keys));
    report->seed = qIsNaN(seed) ? 0 : quint32(seed);
    report->repeats = qIsNaN(repeats) ? 1 : int(repeats);
    // One bad run fails the whole report: leaving it out would shift the runs after it and compare
    // fewer runs than the report says it has.
    for (int i = 0; i < runs.size(); ++i) {
        const QString path = QStringLiteral("runs[%1]").arg(i);
        if (!runs.at(i).isObject())
            return fail(path, QStringLiteral("not an object"));
        // New in each round, so nothing from one run carries over to the next.
        RunResult result;
        if (!run(runs.at(i).toObject(), path, reportKeys, &result))
            return false;
        report->runs << result;
    }
    return true;
}

} // namespace

// Keeps the samples whole, so the report can be analysed or written again. error is set only on
// failure, and report must not be used then.
bool fromJson(const QJsonObject &json, Report *report, QString *error, const QString &reportDirectory)
{
    ReportReader reader;
    // An empty directory means the current one, as for toJson(). To find the traces it must be the
    // directory the report was written to.
    reader.reportDirectory = QDir(reportDirectory);
    if (reader.read(json, report))
        return true;
    *error = reader.error;
    return false;
}

// Leaves reader.latencies set, which is what makes run() hand no sample list on. No report
// directory is taken, so the names of kept traces resolve against the current directory here.
bool fromJson(const QJsonObject &json, Report *report, QList<RunLatencies> *latencies, QString *error)
{
    ReportReader reader;
    // Cleared first, because run() appends: pairs left from an earlier report would put the list
    // out of step with report->runs. After a failure it may hold the pairs of the runs before the
    // wrong one.
    latencies->clear();
    reader.latencies = latencies;
    if (reader.read(json, report))
        return true;
    *error = reader.error;
    return false;
}

} // namespace probe

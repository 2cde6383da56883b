// The merge of the traced program's records with the probe's outside times,
// in-process, on synthetic traces whose phases are known.

#include "figures.h"
#include "jsonreport.h"
#include "phases.h"
#include "phasestats.h"
#include "phasetable.h"
#include "trace.h"
#include "tracedload.h"
#include "traceformat.h"
#include "tracemerge.h"

#include <QEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtNumeric>
#include <QtTest>

using probe::InputKind;
using probe::OutsideTimes;
using probe::Phases;
using probe::Trace;
using probe::TraceExpectation;

namespace {

// Times in the synthetic traces are ms after this point of the clock.
const qint64 originNs = 1000000000000;
// The default run of text() and the run that expectation() asks for, so a trace is refused as
// another run's only when a test passes a different name, as "run-0" does.
const char runId[] = "run-1";

// Turns a time of a synthetic trace into clock nanoseconds: nsAt(4) is 1000004000000. Negative
// times are allowed and lie before the origin, which expectation() uses for its lower bound.
qint64 nsAt(double ms)
{
    return originNs + qint64(ms * 1e6);
}

// Writes the trace format as loadbed-traced does, deliveries nested by
// begin() and end().
class TraceText
{
public:
    TraceText &begin(double ms, int type, const char *role = "-", const char *className = "QWidget")
    {
        lines << QByteArray("B ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(depth) + ' '
                + QByteArray::number(type) + ' ' + role + ' ' + className + " -";
        ++depth;
        return *this;
    }
    TraceText &end(double ms)
    {
        --depth;
        lines << QByteArray("E ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(depth);
        return *this;
    }
    TraceText &span(double from, double to, int type, const char *role = "-", const char *className = "QWidget")
    {
        return begin(from, type, role, className).end(to);
    }
    TraceText &slot(double from, double to) { return span(from, to, QEvent::Timer, "load-timer"); }
    // The GLib dispatcher's aboutToBlock(): a pass of the event loop begins.
    TraceText &pass(double ms)
    {
        lines << QByteArray("W ") + QByteArray::number(nsAt(ms));
        return *this;
    }
    // The dispatcher's awake(): under GLib's the end of a pass, under Qt's
    // own its beginning.
    TraceText &awake(double ms)
    {
        lines << QByteArray("A ") + QByteArray::number(nsAt(ms));
        return *this;
    }
    TraceText &x(double ms, int type, int detail, quint32 serverTime)
    {
        lines << QByteArray("X ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(type) + ' '
                + QByteArray::number(detail) + ' ' + QByteArray::number(serverTime);
        return *this;
    }
    // GLib's poll on the GUI thread, from its call to its return.
    TraceText &poll(double from, double to, int timeoutMs, int ready, bool wakeUp)
    {
        return pollFrom(from, timeoutMs).pollTo(to, ready, wakeUp);
    }
    TraceText &pollFrom(double ms, int timeoutMs)
    {
        lines << QByteArray("P ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(timeoutMs);
        return *this;
    }
    TraceText &pollTo(double ms, int ready, bool wakeUp)
    {
        lines << QByteArray("Q ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(ready) + ' '
                + (wakeUp ? '1' : '0');
        return *this;
    }
    // The xcb source's prepare ('p') or check ('c') step and its answer.
    TraceText &xcbReady(double ms, char step, bool ready)
    {
        lines << QByteArray("R ") + QByteArray::number(nsAt(ms)) + ' ' + step + ' ' + (ready ? '1' : '0');
        return *this;
    }
    TraceText &dispatch(double ms, const char *source)
    {
        lines << QByteArray("S ") + QByteArray::number(nsAt(ms)) + ' ' + source;
        return *this;
    }
    // One GLib iteration up to its dispatch: the pass begins, the xcb
    // source answers prepare and check around a poll that returns at once
    // with the wake-up fd ready.
    TraceText &iteration(double ms, bool xcbReadyInIt)
    {
        return pass(ms)
            .xcbReady(ms + 0.01, 'p', xcbReadyInIt)
            .poll(ms + 0.02, ms + 0.03, 0, 1, true)
            .xcbReady(ms + 0.04, 'c', xcbReadyInIt)
            .dispatch(ms + 0.05, "posted")
            .dispatch(ms + 0.06, "timers");
    }
    // What woke the GUI thread's loop: from which thread, for which posted
    // event, by which functions.
    TraceText &wake(double ms, const char *thread, int postedType = -1, const char *receiver = "-",
                    const char *callers = "-")
    {
        lines << QByteArray("K ") + QByteArray::number(nsAt(ms)) + ' ' + thread + ' '
                + QByteArray::number(postedType) + ' ' + receiver + ' ' + callers;
        hasCauses = true;
        return *this;
    }
    // An X event the reader thread read.
    TraceText &read(double ms, int type, int detail = 0)
    {
        lines << QByteArray("Y ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(type) + ' '
                + QByteArray::number(detail);
        hasCauses = true;
        return *this;
    }
    // An X request the GUI thread queued, and its wait for the reply.
    TraceText &request(double ms, int sequence, const char *extension, int opcode)
    {
        lines << QByteArray("T ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(sequence) + ' '
                + extension + ' ' + QByteArray::number(opcode);
        hasCauses = true;
        return *this;
    }
    TraceText &replyWait(double from, double to, int sequence, const char *callers = "-")
    {
        lines << QByteArray("V ") + QByteArray::number(nsAt(to)) + ' ' + QByteArray::number(sequence) + ' '
                + QByteArray::number(nsAt(to) - nsAt(from)) + ' ' + callers;
        hasCauses = true;
        return *this;
    }
    // libwayland-client's read of the socket ('L'), dispatch of events
    // ('D', value: how many) or flush ('F', value: bytes), by the GUI thread
    // or another, from its call to its return.
    TraceText &wayland(char kind, double from, double to, bool onGuiThread, int value)
    {
        lines << kind + (' ' + QByteArray::number(nsAt(from))) + ' ' + QByteArray::number(nsAt(to))
                + (onGuiThread ? " g " : " o ") + QByteArray::number(value);
        return *this;
    }
    // The GUI thread queues a wl_surface.commit.
    TraceText &commit(double ms)
    {
        lines << QByteArray("C ") + QByteArray::number(nsAt(ms)) + " g";
        return *this;
    }
    TraceText &onDispatcher(const QByteArray &name)
    {
        dispatcher = name;
        return *this;
    }
    // The paint of the list's viewport inside the update request that
    // flushes it.
    TraceText &paint(double from, double paintFrom, double paintTo, double to)
    {
        return begin(from, QEvent::UpdateRequest, "dialog")
            .span(paintFrom, paintTo, QEvent::Paint, "viewport")
            .end(to);
    }

    QByteArray text(const QByteArray &run = runId, const QByteArray &clock = tracefmt::clockName) const
    {
        QByteArray out = QByteArray(tracefmt::magic) + ' ' + QByteArray::number(tracefmt::version) + "\nclock " + clock + "\nrun " + run
            + "\ndispatcher " + dispatcher + '\n';
        for (const QByteArray &line : lines)
            out += line + '\n';
        out += "cost 50.0\n";
        if (hasCauses)
            out += "causecost 900.0 80.0 50.0 700.0\n";
        out += "end " + QByteArray::number(lines.size()) + '\n';
        return out;
    }

private:
    QByteArrayList lines;
    int depth = 0;
    bool hasCauses = false;
    QByteArray dispatcher = "QXcbGlibEventDispatcher";
};

// Accepts times within a second on either side of the origin. The synthetic traces stay below 60
// ms or so, and the slot at 5000 ms falls outside.
TraceExpectation expectation()
{
    return TraceExpectation{runId, nsAt(-1000), nsAt(1000)};
}

// For traces that must be readable. A refusal ends the whole test program, because QVERIFY returns
// without a value and so cannot be used in a function that returns a Trace.
Trace traceOf(const TraceText &text)
{
    Trace trace;
    QString error;
    if (!probe::readTrace(text.text(), expectation(), &trace, &error))
        qFatal("a synthetic trace was refused: %s", qPrintable(error));
    return trace;
}

// A report of a real traced run, made by the probe from loadbed-traced,
// and the trace kept beside it.
struct KeptReport
{
    probe::Report report;
    QByteArray json;
    QByteArray trace;
    int tracedRun = -1;
};

KeptReport keptReport()
{
    KeptReport kept;
    QFile json(QStringLiteral(LOADBED_KEPT_REPORT));
    if (!json.open(QIODevice::ReadOnly))
        qFatal("no kept report at %s", LOADBED_KEPT_REPORT);
    kept.json = json.readAll();
    QString error;
    if (!probe::fromJson(QJsonDocument::fromJson(kept.json).object(), &kept.report, &error,
                         QFileInfo(json).absolutePath()))
        qFatal("the kept report was refused: %s", qPrintable(error));
    for (int i = 0; i < kept.report.runs.size(); ++i) {
        if (kept.report.runs.at(i).configuration.program == probe::Program::Traced)
            kept.tracedRun = i;
    }
    QFile trace(kept.report.runs.value(kept.tracedRun).keptTrace);
    if (!trace.open(QIODevice::ReadOnly))
        qFatal("no trace kept beside %s", LOADBED_KEPT_REPORT);
    kept.trace = trace.readAll();
    return kept;
}

QJsonArray runsJson(const probe::Report &report)
{
    return probe::toJson(probe::ReportFigures(report)).value(QStringLiteral("runs")).toArray();
}

const int keyPress = 2;
const int genericEvent = 35;
const int xiButtonPress = 4;
const int xiMotion = 6;

} // namespace

// Lets an InputKind be stored in a test table's column and fetched again. The macro has to stand
// outside every namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(InputKind)

class ProbeTraceTest : public QObject
{
    Q_OBJECT

private slots:
    void splitsASample_data();
    void splitsASample();
    void splitsAWaylandSample_data();
    void splitsAWaylandSample();
    void refusesATrace_data();
    void refusesATrace();
    void keepsTheOutsideFiguresOfAnUnreadableTrace();
    void countsTheXEventsOfThePassBefore();
    void countsPassesAndSlotsInALoadWindow();
    void namesWhyTheSlotsRan_data();
    void namesWhyTheSlotsRan();
    void countsTheCauses();
    void namesWhatWokeTheLoop_data();
    void namesWhatWokeTheLoop();
    void namesTheRoundTripsOfTheHandling();
    void refusesACauseRecord_data();
    void refusesACauseRecord();
    void summarizesThePhases();
    void reportsPhasesAndOverhead();
    void readsAKeptTraceAsWhenMeasured();
    void refusesEveryCutAndFlippedByte();
};

void ProbeTraceTest::splitsASample_data()
{
    QTest::addColumn<QByteArray>("trace");
    QTest::addColumn<InputKind>("kind");
    QTest::addColumn<double>("sentMs");
    QTest::addColumn<double>("damageMs");
    QTest::addColumn<QString>("problem");
    // rest of block, further slots, handling, paint, to damage; NaN: none
    QTest::addColumn<QList<double>>("phases");
    QTest::addColumn<int>("wholeSlots");

    const double nan = qQNaN();
    QTest::newRow("key during a block")
        << TraceText().slot(0, 10).x(10.05, keyPress, 111, 500).span(10.1, 10.4, QEvent::KeyPress, "list")
               .paint(10.5, 10.6, 11.2, 11.5).slot(11.6, 21.6).text()
        << InputKind::Key << 4.0 << 11.4 << QString() << QList<double>{6, 0, 0.4, 0.8, 0.2} << 0;
    QTest::newRow("key just before a block")
        << TraceText().slot(0, 10).slot(10.2, 20.2).x(20.25, keyPress, 111, 500)
               .span(20.3, 20.5, QEvent::KeyPress, "list").paint(20.6, 20.7, 21.5, 21.8).text()
        << InputKind::Key << 10.1 << 21.7 << QString() << QList<double>{0, 10.1, 0.3, 1.0, 0.2} << 1;
    QTest::newRow("two slots before handling")
        << TraceText().slot(0, 10).slot(10, 20).slot(20, 30).x(30.05, keyPress, 111, 500)
               .span(30.1, 30.5, QEvent::KeyPress, "list").paint(30.6, 30.7, 31.5, 32).text()
        << InputKind::Key << 3.0 << 31.9 << QString() << QList<double>{7, 20, 0.5, 1.0, 0.4} << 2;
    QTest::newRow("key of another server time is not the input")
        << TraceText().slot(0, 10).x(10.01, keyPress, 111, 499).span(10.02, 10.04, QEvent::KeyPress, "list")
               .slot(10.1, 20).x(20.05, keyPress, 111, 500).span(20.1, 20.4, QEvent::KeyPress, "list")
               .paint(20.5, 20.6, 21, 21.2).text()
        << InputKind::Key << 5.0 << 21.1 << QString() << QList<double>{5, 10, 0.4, 0.6, 0.1} << 1;
    QTest::newRow("wheel through XInput 2")
        << TraceText().slot(0, 10).slot(10, 20).x(20.02, genericEvent, xiButtonPress, 0)
               .begin(20.1, QEvent::Wheel).span(20.2, 20.6, QEvent::Wheel, "viewport").end(20.7)
               .paint(20.8, 20.9, 22, 22.3).text()
        << InputKind::Wheel << 2.0 << 22.2 << QString() << QList<double>{8, 10, 0.7, 1.3, 0.2} << 1;
    // The scroll bar repaints its pressed arrow inside the press: that paint
    // answers the click, and takes no time of its own from the handling.
    QTest::newRow("click that paints while it is handled")
        << TraceText().slot(0, 10).slot(10, 20).x(20.02, genericEvent, xiButtonPress, 0)
               .begin(20.1, QEvent::MouseButtonPress, "-", "QScrollBar")
               .span(20.3, 20.5, QEvent::Paint, "-", "QScrollBar").end(20.9).text()
        << InputKind::Click << 2.0 << 21.0 << QString() << QList<double>{8, 10, 0.9, 0, 0.1} << 1;
    QTest::newRow("motion with the handle held")
        << TraceText().slot(0, 10).x(10.05, genericEvent, xiMotion, 0)
               .span(10.1, 10.3, QEvent::MouseMove, "-", "QScrollBar").paint(10.4, 10.5, 10.9, 11.1).text()
        << InputKind::Motion << 4.0 << 11.0 << QString() << QList<double>{6, 0, 0.3, 0.6, 0.1} << 0;
    // A press is no motion, and a paint of the scroll bar answers no key.
    QTest::newRow("motion never taken")
        << TraceText().slot(0, 10).x(10.05, genericEvent, xiButtonPress, 0)
               .span(10.1, 10.3, QEvent::MouseButtonPress, "-", "QScrollBar").slot(10.4, 20.4).text()
        << InputKind::Motion << 4.0 << 15.0 << QStringLiteral("took no input event")
        << QList<double>{nan, nan, nan, nan, nan} << 0;
    QTest::newRow("key answered by the scroll bar alone")
        << TraceText().slot(0, 10).x(10.05, keyPress, 111, 500).begin(10.1, QEvent::KeyPress, "list")
               .span(10.2, 10.3, QEvent::Paint, "-", "QScrollBar").end(10.4).slot(10.5, 20.5).text()
        << InputKind::Key << 4.0 << 15.0 << QStringLiteral("no paint of the list's viewport")
        << QList<double>{6, 0, 0.4, nan, nan} << 0;
    QTest::newRow("sample without a paint")
        << TraceText().slot(0, 10).x(10.05, keyPress, 111, 500).span(10.1, 10.4, QEvent::KeyPress, "list")
               .slot(10.5, 20.5).text()
        << InputKind::Key << 4.0 << 15.0 << QStringLiteral("no paint of the list's viewport")
        << QList<double>{6, 0, 0.4, nan, nan} << 0;
    QTest::newRow("key never taken")
        << TraceText().slot(0, 10).slot(10, 20).text() << InputKind::Key << 4.0 << 15.0
        << QStringLiteral("took no key press of server time 500") << QList<double>{nan, nan, nan, nan, nan} << 0;
    QTest::newRow("key taken, never delivered")
        << TraceText().slot(0, 10).x(10.05, keyPress, 111, 500).slot(10.1, 20.1).text() << InputKind::Key << 4.0
        << 15.0 << QStringLiteral("no key event was delivered") << QList<double>{6, nan, nan, nan, nan} << 0;
}

void ProbeTraceTest::splitsASample()
{
    QFETCH(QByteArray, trace);
    QFETCH(InputKind, kind);
    QFETCH(double, sentMs);
    QFETCH(double, damageMs);
    QFETCH(QString, problem);
    QFETCH(QList<double>, phases);
    QFETCH(int, wholeSlots);

    Trace parsed;
    QString error;
    QVERIFY2(probe::readTrace(trace, expectation(), &parsed, &error), qPrintable(error));
    // All key rows use server time 500 for their input; the wheel has none, given as -1.
    const OutsideTimes outside{kind, nsAt(sentMs), nsAt(damageMs), kind == InputKind::Key ? 500 : -1};
    const Phases split = probe::splitPhases(parsed, outside);
    // Traced means that a trace was there to look in. It holds for the rows with a problem too,
    // while isSplit() tells whether all the phases were found.
    QVERIFY(split.traced);
    if (problem.isEmpty())
        QVERIFY2(split.isSplit(), qPrintable(split.problem));
    else
        QVERIFY2(!split.isSplit() && split.problem.contains(problem), qPrintable(split.problem));

    const QList<double> found{split.restOfBlockMs, split.furtherSlotsMs, split.handlingMs, split.paintMs,
                              split.toDamageMs};
    for (int i = 0; i < phases.size(); ++i) {
        // NaN compares unequal to everything, itself included, so an unknown phase needs a check
        // of its own.
        if (qIsNaN(phases.at(i)))
            QVERIFY2(qIsNaN(found.at(i)),
                     qPrintable(QStringLiteral("phase %1 is %2, not unknown").arg(i).arg(found.at(i))));
        else
            QVERIFY2(qAbs(found.at(i) - phases.at(i)) < 1e-6,
                     qPrintable(QStringLiteral("phase %1 is %2, not %3").arg(i).arg(found.at(i)).arg(phases.at(i))));
    }
    QCOMPARE(split.wholeSlotsBeforeHandling, wholeSlots);
    // The phases must cover the time from sending to damage without gap or overlap: 6 + 0 + 0.4 +
    // 0.8 + 0.2 is 7.4, which is 11.4 - 4.
    if (split.isSplit())
        QVERIFY(qAbs(split.totalMs() - (damageMs - sentMs)) < 1e-6);
}

// A key sent 4 ms into a block on Wayland, its frame seen at 32 ms: the
// event thread reads it at once; the GUI thread dispatches it as the block's
// pass ends (GLib's dispatcher) or the next begins (Qt's own), handles it
// after one more slot, paints and commits in the pass after that, and
// flushes as that pass's slot is over; or as changed by what is left out or
// added. Qt's handlers of the dispatcher's signals come before the trace's
// records of them.
struct WaylandKey
{
    bool glib = true;
    int eventsDispatched = 2;
    bool committed = true;
    bool emptyFlushAfterCommit = false;  // a flush with nothing to write
    bool frameThreadFlush = false;       // another thread flushes during the slot
    bool guiThreadFlush = true;          // the GUI thread flushes after the slot
    bool flushReturnsLate = false;       // and its call returns after the frame

    // A pass ends and the next begins at ms.
    void passes(TraceText &trace, double ms) const
    {
        if (glib)
            trace.awake(ms - 0.03).pass(ms);
        else
            trace.awake(ms);
    }

    QByteArray text() const
    {
        TraceText trace;
        trace.onDispatcher(glib ? "QPAEventDispatcherGlib" : "QUnixEventDispatcherQPA");
        passes(trace, 0);
        trace.begin(0, QEvent::Timer, "load-timer")
            .wayland('L', 4.1, 4.2, false, 0)
            .end(10)
            .wayland('D', 10.05, 10.1, true, eventsDispatched)
            .wayland('F', 10.1, 10.11, true, 0);
        passes(trace, 10.2);
        trace.slot(10.3, 20.3).span(20.4, 20.6, QEvent::KeyPress, "list");
        passes(trace, 20.7);
        trace.begin(20.8, QEvent::UpdateRequest, "dialog").span(20.9, 21.2, QEvent::Paint, "viewport");
        if (committed)
            trace.commit(21.25);
        trace.end(21.3);
        if (emptyFlushAfterCommit)
            trace.wayland('F', 21.32, 21.33, true, 0);
        trace.begin(21.4, QEvent::Timer, "load-timer");
        if (frameThreadFlush)
            trace.wayland('F', 25, 25.1, false, 64);
        trace.end(31.4);
        if (guiThreadFlush)
            trace.wayland('F', 31.5, flushReturnsLate ? 32.5 : 31.6, true, 64);
        passes(trace, flushReturnsLate ? 32.6 : 31.7);
        return trace.text();
    }
};

void ProbeTraceTest::splitsAWaylandSample_data()
{
    QTest::addColumn<QByteArray>("trace");
    QTest::addColumn<QString>("problem");
    // rest of block, further slots, handling, paint, to commit, to flush,
    // to frame; NaN: none
    QTest::addColumn<QList<double>>("phases");
    // read, dispatched, committed, flushed; -1: none
    QTest::addColumn<QList<int>>("passes");
    QTest::addColumn<bool>("flushedByGuiThread");

    const double nan = qQNaN();
    const QList<double> asMade{6, 10.3, 0.3, 0.6, 0.05, 10.35, 0.4};
    QTest::newRow("flushed after the slot that follows the commit")
        << WaylandKey().text() << QString() << asMade << QList<int>{0, 0, 2, 2} << true;
    WaylandKey emptyFlush;
    emptyFlush.emptyFlushAfterCommit = true;
    QTest::newRow("a flush with nothing to write sends no commit")
        << emptyFlush.text() << QString() << asMade << QList<int>{0, 0, 2, 2} << true;
    WaylandKey frameThread;
    frameThread.frameThreadFlush = true;
    QTest::newRow("flushed by another thread during the slot")
        << frameThread.text() << QString() << QList<double>{6, 10.3, 0.3, 0.6, 0.05, 3.85, 6.9}
        << QList<int>{0, 0, 2, 2} << false;
    WaylandKey lateReturn;
    lateReturn.flushReturnsLate = true;
    QTest::newRow("a flush whose call returns after the frame had written by then")
        << lateReturn.text() << QString() << QList<double>{6, 10.3, 0.3, 0.6, 0.05, 10.75, 0}
        << QList<int>{0, 0, 2, 2} << true;
    WaylandKey nothingDispatched;
    nothingDispatched.eventsDispatched = 0;
    QTest::newRow("no events dispatched before the handling")
        << nothingDispatched.text() << QStringLiteral("dispatched no Wayland events")
        << QList<double>{6, nan, nan, nan, nan, nan, nan} << QList<int>{-1, -1, -1, -1} << false;
    WaylandKey noCommit;
    noCommit.committed = false;
    QTest::newRow("no commit after the paint")
        << noCommit.text() << QStringLiteral("no commit") << QList<double>{6, 10.3, 0.3, 0.6, nan, nan, nan}
        << QList<int>{0, 0, -1, -1} << false;
    WaylandKey ownDispatcher;
    ownDispatcher.glib = false;
    QTest::newRow("Qt's own dispatcher: dispatched and flushed as a pass begins")
        << ownDispatcher.text() << QString() << asMade << QList<int>{0, 1, 2, 3} << true;
    WaylandKey noFlush;
    noFlush.guiThreadFlush = false;
    QTest::newRow("no flush before the frame")
        << noFlush.text() << QStringLiteral("no flush") << QList<double>{6, 10.3, 0.3, 0.6, 0.05, nan, nan}
        << QList<int>{0, 0, 2, -1} << false;
}

void ProbeTraceTest::splitsAWaylandSample()
{
    QFETCH(QByteArray, trace);
    QFETCH(QString, problem);
    QFETCH(QList<double>, phases);
    QFETCH(QList<int>, passes);
    QFETCH(bool, flushedByGuiThread);

    Trace parsed;
    QString error;
    QVERIFY2(probe::readTrace(trace, expectation(), &parsed, &error), qPrintable(error));
    QVERIFY(parsed.hasWaylandRecords());
    const Phases split = probe::splitPhases(parsed, OutsideTimes{InputKind::Key, nsAt(4), nsAt(32), -1});
    if (problem.isEmpty())
        QVERIFY2(split.isSplit(), qPrintable(split.problem));
    else
        QVERIFY2(!split.isSplit() && split.problem.contains(problem), qPrintable(split.problem));
    const probe::WaylandPhases &wayland = split.wayland;
    const QList<double> found{split.restOfBlockMs, split.furtherSlotsMs, split.handlingMs, split.paintMs,
                              wayland.toCommitMs, wayland.toFlushMs, wayland.toFrameMs};
    for (int i = 0; i < phases.size(); ++i) {
        if (qIsNaN(phases.at(i)))
            QVERIFY2(qIsNaN(found.at(i)),
                     qPrintable(QStringLiteral("phase %1 is %2, not unknown").arg(i).arg(found.at(i))));
        else
            QVERIFY2(qAbs(found.at(i) - phases.at(i)) < 1e-6,
                     qPrintable(QStringLiteral("phase %1 is %2, not %3").arg(i).arg(found.at(i)).arg(phases.at(i))));
    }
    QCOMPARE((QList<int>{wayland.readPass, wayland.dispatchPass, wayland.commitPass, wayland.flushPass}), passes);
    QCOMPARE(wayland.flushedByGuiThread, flushedByGuiThread);
    if (!split.isSplit())
        return;
    // No X event on Wayland: the input's slot is named for the window
    // system's events, which the dispatcher sends after its timers.
    QCOMPARE(split.waitCause, QString(probe::cause::windowSystemAfterTimers));
    QCOMPARE(split.xEventsInPassBefore, -1);
    QVERIFY(qAbs(wayland.toCommitMs + wayland.toFlushMs + wayland.toFrameMs - split.toDamageMs) < 1e-6);
    QVERIFY(qAbs(split.totalMs() - 28) < 1e-6);
}

void ProbeTraceTest::refusesATrace_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    // Where the message places the fault: the line and the byte it begins
    // at; empty where the fault is the trace as a whole.
    QTest::addColumn<QString>("place");

    const TraceText good = TraceText().slot(0, 10).x(10.05, keyPress, 111, 500).span(10.1, 10.4, QEvent::KeyPress);
    const QByteArray whole = good.text();
    const auto at = [&whole](const char *line) {
        const int offset = int(whole.indexOf(QByteArray("\n") + line)) + 1;
        return QStringLiteral("line %1 (byte %2)").arg(whole.left(offset).count('\n') + 1).arg(offset);
    };
    const auto replaced = [&whole](const char *from, const QByteArray &to) { return QByteArray(whole).replace(from, to); };
    QTest::newRow("empty") << QByteArray() << "empty" << QString();
    QTest::newRow("cut in a line") << whole.left(whole.size() - 5) << "truncated" << at("end ");
    QTest::newRow("no end line") << whole.left(whole.indexOf("cost ")) << "no end line"
                                 << QStringLiteral("byte %1").arg(whole.indexOf("cost "));
    QTest::newRow("fewer records than its end says")
        << replaced("end 5", "end 6") << "ends after 5 records, not 6" << at("end ");
    QTest::newRow("a delivery left open")
        << TraceText().begin(1, QEvent::Timer).text() << "unfinished" << QString();
    QTest::newRow("another run") << good.text("run-0") << "another run" << QStringLiteral("line 3 (byte 38)");
    QTest::newRow("another clock by name") << good.text(runId, "CLOCK_REALTIME") << "another clock"
                                           << QStringLiteral("line 2 (byte 16)");
    QTest::newRow("times outside the run") << TraceText().slot(5000, 5010).text() << "outside the run"
                                           << QStringLiteral("line 5");
    QTest::newRow("not a trace") << QByteArray("hello\n") << "not a trace" << QStringLiteral("line 1 (byte 0)");
    const QByteArray header = QByteArray(tracefmt::magic) + ' ' + QByteArray::number(tracefmt::version);
    QTest::newRow("a newer version") << replaced(header.constData(), QByteArray(tracefmt::magic) + " 99")
        << "version 99"
                                     << QStringLiteral("line 1 (byte 0)");
    QTest::newRow("a record of an unknown kind") << replaced("\nX ", "\nZ ") << "unknown kind" << at("X ");
    QTest::newRow("a short record") << replaced(" 111 500", " 111") << "fields" << at("X ");
    QTest::newRow("a long record") << replaced(" 111 500", " 111 500 7") << "fields" << at("X ");
    QTest::newRow("a time of no number") << replaced("\nX 1", "\nX x") << "no number" << at("X ");
    QTest::newRow("a field of no number") << replaced(" 111 500", " 111 5o0") << "server-time" << at("X ");
    QTest::newRow("a role of none") << replaced("load-timer", "load-clock") << "role" << at("B ");
    QTest::newRow("no dispatcher") << replaced("dispatcher ", "") << "no dispatcher" << QStringLiteral("line 4");
    const QByteArray polled = TraceText().poll(1, 2, -1, 1, true).text();
    const QByteArray pollCall = QByteArray("P ") + QByteArray::number(nsAt(1)) + " -1\n";
    const QByteArray pollReturn = QByteArray("Q ") + QByteArray::number(nsAt(2)) + " 1 1\n";
    QTest::newRow("a poll that never returns")
        << QByteArray(polled).replace(pollReturn, "").replace("end 2", "end 1") << "ends inside a poll" << QString();
    QTest::newRow("a return without its poll")
        << QByteArray(polled).replace(pollCall, "").replace("end 2", "end 1") << "a poll that did not begin"
        << QStringLiteral("line 5");
    QTest::newRow("a poll inside a poll")
        << QByteArray(polled).replace(pollReturn, QByteArray("P ") + QByteArray::number(nsAt(2)) + " -1\n")
        << "a poll inside a poll" << QStringLiteral("line 6");
    QTest::newRow("a wake-up flag of neither") << QByteArray(polled).replace(" 1 1\n", " 1 2\n") << "0 or 1"
                                               << QStringLiteral("line 6");
    QTest::newRow("an xcb step of no name")
        << TraceText().xcbReady(1, 'x', true).text() << "step" << QStringLiteral("line 5");
    const QByteArray flushed = TraceText().wayland('F', 1, 2, true, 64).text();
    QTest::newRow("a Wayland call of no thread") << QByteArray(flushed).replace(" g ", " x ") << "thread"
                                                 << QStringLiteral("line 5");
    QTest::newRow("a Wayland call without its result")
        << QByteArray(flushed).replace(" g 64", " g") << "fields" << QStringLiteral("line 5");
    QTest::newRow("a Wayland call that returns before it begins")
        << TraceText().wayland('D', 2, 1, true, 1).text() << "returns before it begins" << QStringLiteral("line 5");
    QTest::newRow("a commit of no thread")
        << QByteArray(TraceText().commit(1).text()).replace(" g\n", "\n") << "fields" << QStringLiteral("line 5");
    const QByteArray woken = TraceText().wake(1, "gui").text();
    // The kinds and lines a version added are not in a trace of the one
    // before.
    const QByteArray firstVersion = QByteArray(tracefmt::magic) + " 1\n";
    const auto asFirstVersion = [&firstVersion](QByteArray text) {
        return text.replace(0, text.indexOf('\n') + 1, firstVersion);
    };
    QTest::newRow("a wake-up in a trace of version 1")
        << asFirstVersion(QByteArray(woken).replace("causecost 900.0 80.0 50.0 700.0\n", "")) << "version 1"
        << QStringLiteral("line 5");
    QTest::newRow("the recording's costs in a trace of version 1")
        << asFirstVersion(TraceText().read(1, 2).text()).replace("\nY ", "\nX ").replace(" 2 0\n", " 2 0 0\n")
        << "version 1" << QStringLiteral("line 7");
    QTest::newRow("a Wayland call in a trace of version 1")
        << asFirstVersion(flushed) << "version 1" << QStringLiteral("line 5");
}

void ProbeTraceTest::refusesATrace()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QFETCH(QString, place);
    Trace trace;
    QString error;
    QVERIFY(!probe::readTrace(text, expectation(), &trace, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(error.startsWith(place), qPrintable(error));
}

void ProbeTraceTest::keepsTheOutsideFiguresOfAnUnreadableTrace()
{
    probe::RunResult run;
    run.configuration.program = probe::Program::Traced;
    probe::Sample sample;
    sample.latencyMs = 7.4;
    sample.sentNs = nsAt(4);
    sample.damageNs = nsAt(11.4);
    run.keySamples << sample;
    const QByteArray whole = TraceText().slot(0, 10).x(10.05, keyPress, 111, 500).text();

    QVERIFY(!probe::mergeTrace(whole.left(whole.size() / 2), expectation(), &run));
    QVERIFY(run.traceError.contains(QLatin1String("truncated")));
    QCOMPARE(run.keySamples.at(0).latencyMs, 7.4);
    QVERIFY(!run.keySamples.at(0).phases.traced);
    QCOMPARE(probe::summarizePhases(run.keySamples).split, 0);

    run.traceError.clear();
    QVERIFY(probe::mergeTrace(whole, expectation(), &run));
    QVERIFY(run.keySamples.at(0).phases.traced);
    QCOMPARE(run.traceCostPerDeliveryNs, 50.0);
}

void ProbeTraceTest::countsTheXEventsOfThePassBefore()
{
    // Passes at 0, 10 and 20 ms; the pass from 0 to 10 took two X events.
    const Trace trace = traceOf(TraceText()
                                    .pass(0).slot(0.1, 9.8).x(9.9, 28, 0, 0).x(9.95, 28, 0, 0)
                                    .pass(10).slot(10.1, 19.8)
                                    .pass(20).slot(20.1, 29.8).x(29.9, keyPress, 111, 7)
                                    .span(29.95, 30.2, QEvent::KeyPress));
    QCOMPARE(trace.passBeginsNs().size(), 3);
    // Sent at 15, the key falls in the pass from 10, and the pass before it took the events at 9.9
    // and 9.95. Sent at 25, the pass before is the one from 10, which took none.
    const auto inPassBefore = [&trace](double sentMs) {
        return probe::splitPhases(trace, OutsideTimes{InputKind::Key, nsAt(sentMs), nsAt(40), 7})
            .xEventsInPassBefore;
    };
    QCOMPARE(inPassBefore(15), 2);
    QCOMPARE(inPassBefore(25), 0);
    QCOMPARE(inPassBefore(5), -1);  // no pass before the first one in the trace
    // The beginnings are given relative to the sending, so earlier passes are negative: 0, 10 and
    // 20 less 15.
    QCOMPARE(probe::splitPhases(trace, OutsideTimes{InputKind::Key, nsAt(15), nsAt(40), 7}).passBeginsMs,
             QList<double>({-15, -5, 5}));
}

void ProbeTraceTest::countsPassesAndSlotsInALoadWindow()
{
    // Four passes, three of them with a slot, and a timer event of another
    // object, which is no slot; the window from 5 to 25 ms holds the passes
    // at 10 and 20 ms and the slot at 10.1, but not the one at 25, where it
    // ends.
    const Trace trace = traceOf(TraceText()
                                    .pass(0).slot(0.1, 9.8)
                                    .pass(10).slot(10.1, 19.8)
                                    .pass(20).span(20.1, 20.2, QEvent::Timer)
                                    .pass(24.9).slot(25, 34.8));
    probe::LoadFigures load;
    load.fromNs = nsAt(5);
    load.toNs = nsAt(25);
    probe::countTracedLoad(trace, &load);
    // The passes at 10, 20 and 24.9 begin within the 20 ms of the window, which makes 150 a
    // second. The slot at 10.1 makes 50; the slot at 0.1 reaches into the window but begins before
    // it.
    QCOMPARE(load.tracedPassesPerSecond, 3 / 0.020);
    QCOMPARE(load.timerSlotsPerSecond, 1 / 0.020);

    // Without a window there is no time to divide by, and the rate has to stay unknown instead of
    // becoming 0.
    probe::LoadFigures unmeasured;
    probe::countTracedLoad(trace, &unmeasured);
    QVERIFY(qIsNaN(unmeasured.timerSlotsPerSecond));
}

void ProbeTraceTest::namesWhyTheSlotsRan_data()
{
    QTest::addColumn<QByteArray>("trace");
    QTest::addColumn<double>("sentMs");
    QTest::addColumn<double>("damageMs");
    QTest::addColumn<int>("wholeSlots");
    // Empty where no whole slot ran before the handling, and also where the trace does not tell
    // why one did.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("wake");
    // 1 for ready, 0 for not ready and -1 where the trace has no answer of the xcb source.
    QTest::addColumn<int>("xcbReady");
    QTest::addColumn<bool>("resent");
    // A time of the trace, like those in its rows; the test subtracts the sending time before it
    // compares.
    QTest::addColumn<double>("handlingBeginMs");

    // The key arrives during the block of a pass in which the xcb source
    // was not ready: the next pass dispatches the timers before it.
    QTest::newRow("X source not ready in the block's pass")
        << TraceText().iteration(0, false).slot(0.1, 10)
               .iteration(10.1, true).slot(10.2, 20.2).dispatch(20.25, "xcb").x(20.3, keyPress, 111, 500)
               .span(20.35, 20.6, QEvent::KeyPress).paint(20.7, 20.8, 21.4, 21.6).text()
        << 4.0 << 21.5 << 1 << QString(probe::cause::xcbNotReady) << QString(probe::wake::wakeUpPending) << 0 << false
        << 20.35;
    // Ready, and dispatched after the block, but the reader thread queued
    // the key after that: the key waits for the next block.
    QTest::newRow("X source ready, the key after its turn")
        << TraceText().iteration(0, true).slot(0.1, 10).dispatch(10.05, "xcb")
               .pass(10.1).xcbReady(10.11, 'p', false).poll(10.12, 10.2, 5, 1, true).xcbReady(10.21, 'c', true)
               .dispatch(10.22, "posted").dispatch(10.23, "timers").slot(10.3, 20.3).dispatch(20.35, "xcb")
               .x(20.4, keyPress, 111, 500).span(20.45, 20.7, QEvent::KeyPress).paint(20.8, 20.9, 21.5, 21.7).text()
        << 9.9 << 21.6 << 1 << QString(probe::cause::xcbTurnPassed) << QString(probe::wake::wakeUp) << 1 << false
        << 20.45;
    // The check step's answer decides here, since prepare said no. The poll could wait and came
    // back with nothing ready and no wake-up, so a timer was due. No whole slot ran, hence no
    // cause.
    QTest::newRow("X source ready: the key right after the block")
        << TraceText().pass(0).xcbReady(0.01, 'p', false).poll(0.02, 0.5, 3, 0, false).xcbReady(0.51, 'c', true)
               .dispatch(0.52, "timers").slot(0.6, 10.6).dispatch(10.65, "xcb").x(10.7, keyPress, 111, 500)
               .span(10.75, 11, QEvent::KeyPress).paint(11.1, 11.2, 11.8, 12).text()
        << 4.0 << 11.9 << 0 << QString() << QString(probe::wake::timerDue) << 1 << false << 10.75;
    // A poll with timeout 0 cannot wait, which sets this apart from the row above. Prepare's
    // answer alone is enough to call the source ready.
    QTest::newRow("a zero timer due, nothing woke the loop")
        << TraceText().pass(0).xcbReady(0.01, 'p', true).poll(0.02, 0.03, 0, 0, false)
               .dispatch(0.04, "timers").slot(0.1, 10.1).dispatch(10.15, "xcb").x(10.2, keyPress, 111, 500)
               .span(10.25, 10.5, QEvent::KeyPress).paint(10.6, 10.7, 11.2, 11.4).text()
        << 4.0 << 11.3 << 0 << QString() << QString(probe::wake::noWait) << 1 << false << 10.25;
    // The bridge's filter takes the key, its reply comes two blocks later
    // and posts the key again.
    QTest::newRow("the bridge's reply")
        << TraceText().iteration(0, true).slot(0.1, 10).dispatch(10.05, "xcb").x(10.1, keyPress, 111, 500)
               .span(10.15, 10.2, QEvent::KeyPress, "-", "QWidgetWindow")
               .iteration(10.3, false).slot(10.4, 20.4).pass(20.5).poll(20.6, 20.7, 0, 1, true)
               .span(20.8, 20.9, QEvent::MetaCall, "-", "QSpiApplicationAdaptor").slot(21, 31)
               .span(31.1, 31.4, QEvent::KeyPress, "-", "QWidgetWindow").paint(31.5, 31.6, 32.2, 32.4).text()
        << 4.0 << 32.3 << 2 << QString(probe::cause::bridgeReply) << QString(probe::wake::wakeUpPending) << 1 << true
        << 31.1;
    // A Qt whose sources have no names the traced program knows: its
    // polls, and no answer of the xcb source.
    QTest::newRow("polls without the xcb source's answers")
        << TraceText().pass(0).poll(0.02, 0.03, 0, 1, true).slot(0.1, 10)
               .pass(10.1).poll(10.12, 10.13, 0, 1, true).slot(10.2, 20.2).x(20.3, keyPress, 111, 500)
               .span(20.35, 20.6, QEvent::KeyPress).paint(20.7, 20.8, 21.4, 21.6).text()
        << 4.0 << 21.5 << 1 << QString() << QString(probe::wake::wakeUpPending) << -1 << false << 20.35;
    // There are no polls and no xcb answers under this dispatcher, so the wake is empty and the
    // readiness -1; the cause comes from the dispatcher's name in the header. The X event at 10.05
    // is not the key.
    QTest::newRow("Qt's own dispatcher runs its timers first")
        << TraceText().onDispatcher("QXcbUnixEventDispatcher").slot(0, 10).x(10.05, 28, 0, 0).slot(10.2, 20.2)
               .x(20.25, keyPress, 111, 500).span(20.3, 20.5, QEvent::KeyPress).paint(20.6, 20.7, 21.5, 21.8).text()
        << 10.1 << 21.7 << 1 << QString(probe::cause::timerFirst) << QString() << -1 << false << 20.3;
}

void ProbeTraceTest::namesWhyTheSlotsRan()
{
    QFETCH(QByteArray, trace);
    QFETCH(double, sentMs);
    QFETCH(double, damageMs);
    QFETCH(int, wholeSlots);
    QFETCH(QString, cause);
    QFETCH(QString, wake);
    QFETCH(int, xcbReady);
    QFETCH(bool, resent);
    QFETCH(double, handlingBeginMs);

    Trace parsed;
    QString error;
    QVERIFY2(probe::readTrace(trace, expectation(), &parsed, &error), qPrintable(error));
    // The server time is fixed, so each row's trace has to give its key the time 500.
    const Phases split = probe::splitPhases(parsed, OutsideTimes{InputKind::Key, nsAt(sentMs), nsAt(damageMs), 500});
    QVERIFY2(split.isSplit(), qPrintable(split.problem));
    QCOMPARE(split.wholeSlotsBeforeHandling, wholeSlots);
    QCOMPARE(split.waitCause, cause);
    QCOMPARE(split.handlingWake, wake);
    QCOMPARE(split.xcbReadyInPass, xcbReady);
    QCOMPARE(split.keyResentByBridge, resent);
    // Counted from the sending: in the first row 20.35 - 4 is 16.35.
    QVERIFY2(qAbs(split.handlingBeginMs - (handlingBeginMs - sentMs)) < 1e-6,
             qPrintable(QString::number(split.handlingBeginMs)));
    QVERIFY(qAbs(split.totalMs() - (damageMs - sentMs)) < 1e-6);
}

// What made the xcb source ready in the pass the key was sent in is the
// first wake-up of the loop after the posted events of the pass before, up
// to the source's answer; without one the key waits for a further slot.
// Under Qt's own dispatcher it is what that pass's poll found.
void ProbeTraceTest::namesWhatWokeTheLoop_data()
{
    QTest::addColumn<QByteArray>("trace");
    QTest::addColumn<QString>("readyCause");
    QTest::addColumn<QString>("readyCallers");
    QTest::addColumn<int>("wholeSlots");
    QTest::addColumn<double>("inputWakeAfterCheckMs");
    QTest::addColumn<int>("xcbReady");

    // The pass before: posted events at 0.05, the slot, the xcb source's
    // turn; the key is sent at 14 into the slot of the pass at 10.1 and read
    // by the reader thread at 14.1. What lies between 0.05 and that pass's
    // answer at 10.11 decides.
    const auto keyThrough = [](TraceText text) {
        return text.pass(10.1).xcbReady(10.11, 'p', true).poll(10.111, 10.115, 0, 1, true).dispatch(10.12, "posted").dispatch(10.13, "idle-timers")
            .begin(10.2, QEvent::Timer, "load-timer").read(14.1, keyPress, 111).wake(14.12, "QXcbEventQueue").end(20.2)
            .dispatch(20.25, "xcb")
            .x(20.3, keyPress, 111, 500).span(20.35, 20.6, QEvent::KeyPress).paint(20.7, 20.8, 21.4, 21.6).text();
    };
    const auto before = [] { return TraceText().pass(0).xcbReady(0.01, 'p', true).dispatch(0.05, "posted"); };
    QTest::newRow("the reader thread, for a PropertyNotify")
        << keyThrough(before().read(0.3, 28, 285).wake(0.31, "QXcbEventQueue", -1, "-", "QXcbEventQueue%3A%3Arun")
                          .slot(0.4, 10))
        << "X reader: PropertyNotify" << "QXcbEventQueue::run" << 0 << 4.01 << 1;
    QTest::newRow("the reader thread, for a batch of two kinds")
        << keyThrough(before().read(0.3, 28, 285).read(0.3, 3, 111).read(0.3, 28, 285).wake(0.31, "QXcbEventQueue")
                          .slot(0.4, 10))
        << "X reader: PropertyNotify+KeyRelease" << QString() << 0 << 4.01 << 1;
    QTest::newRow("an event posted by the GUI thread")
        << keyThrough(before().wake(0.2, "gui", QEvent::UpdateRequest, "TestDialog",
                                    "QWidgetRepaintManager%3A%3AmarkDirty,QWidget%3A%3Aupdate")
                          .slot(0.4, 10))
        << "gui posted UpdateRequest to TestDialog" << "QWidgetRepaintManager::markDirty < QWidget::update" << 0
        << 4.01 << 1;
    QTest::newRow("a reply from the bus")
        << keyThrough(before().slot(0.1, 5).wake(5.2, "QDBusConnection", QEvent::MetaCall, "QDBusConnectionPrivate")
                          .slot(5.3, 10))
        << "QDBusConnection posted MetaCall to QDBusConnectionPrivate" << QString() << 0 << 4.01 << 1;
    QTest::newRow("a wake-up of the GUI thread not for a posting")
        << keyThrough(before().wake(0.2, "gui", -1, "-", "QWindowSystemInterface%3A%3AhandleExtendedKeyEvent")
                          .slot(0.4, 10))
        << "gui: QWindowSystemInterface::handleExtendedKeyEvent" << "QWindowSystemInterface::handleExtendedKeyEvent"
        << 0 << 4.01 << 1;
    // A wake-up before the posted events' dispatch took the serial number
    // does not make the next pass ready; nothing after it did.
    const QByteArray notReady =
        TraceText().pass(0).wake(0.02, "QXcbEventQueue").xcbReady(0.03, 'p', true).dispatch(0.05, "posted")
            .slot(0.4, 10).dispatch(10.05, "xcb").pass(10.1).xcbReady(10.11, 'p', false)
            .poll(10.12, 10.13, 0, 0, false).xcbReady(10.14, 'c', false).dispatch(10.15, "idle-timers")
            .begin(10.2, QEvent::Timer, "load-timer").read(14.1, keyPress, 111).wake(14.12, "QXcbEventQueue").end(20.2)
            .pass(20.3)
            .xcbReady(20.31, 'p', true).dispatch(20.32, "posted").dispatch(20.33, "idle-timers").slot(20.4, 30.4)
            .dispatch(30.45, "xcb").x(30.5, keyPress, 111, 500).span(30.55, 30.8, QEvent::KeyPress)
            .paint(30.9, 31, 31.6, 31.8).text();
    // The loop sleeps in its poll when the key comes: the key's own wake-up
    // makes the source ready at the check step, and no slot runs first.
    const QByteArray ownWakeUp =
        TraceText().pass(0).xcbReady(0.01, 'p', true).dispatch(0.05, "posted").slot(0.1, 10).dispatch(10.05, "xcb")
            .pass(10.1).xcbReady(10.11, 'p', false).pollFrom(10.12, 5).read(14.1, keyPress, 111)
            .wake(14.12, "QXcbEventQueue").pollTo(14.15, 1, true).xcbReady(14.16, 'c', true)
            .dispatch(14.17, "posted").dispatch(14.18, "xcb").x(14.2, keyPress, 111, 500)
            .span(14.25, 14.5, QEvent::KeyPress).paint(14.6, 14.7, 15.3, 15.5).text();
    QTest::newRow("the key's own wake-up before the check step")
        << ownWakeUp << "X reader: KeyPress" << QString() << 0 << -0.04 << 1;
    QTest::newRow("nothing after the posted events") << notReady << QString(probe::cause::nothingWoke) << QString()
                                                     << 1 << 3.98 << 0;

    // Qt's own dispatcher: a pass is awake(), the posted events,
    // aboutToBlock() and the poll, the slot, the X events. The pipe is
    // written for the first wakeUp() since a poll found it ready, so what
    // the poll of the key's pass (at 10.1) found is the one wake-up between
    // the pass before's poll (at 0.05) and it; the reader thread's wake-up
    // for the key comes after, for the pass after.
    const auto onQtsOwn = [] { return TraceText().onDispatcher("QXcbUnixEventDispatcher").awake(0).pass(0.05); };
    // The key's pass from its slot on, the key read during the slot.
    const auto keyTaken = [](TraceText text, bool ownWakeUp) {
        text.begin(10.2, QEvent::Timer, "load-timer").read(14.1, keyPress, 111);
        if (ownWakeUp)
            text.wake(14.12, "QXcbEventQueue");
        return text.end(20.2).x(20.25, keyPress, 111, 500).span(20.3, 20.5, QEvent::KeyPress)
            .paint(20.6, 20.7, 21.3, 21.4).text();
    };
    QTest::newRow("Qt's own dispatcher: the reader thread, for a PropertyNotify")
        << keyTaken(onQtsOwn().read(0.3, 28, 285).wake(0.31, "QXcbEventQueue", -1, "-", "QXcbEventQueue%3A%3Arun")
                        .slot(0.4, 10).awake(10.05).pass(10.1),
                    true)
        << "X reader: PropertyNotify" << "QXcbEventQueue::run" << 0 << 4.02 << -1;
    // A PropertyNotify read while the pipe was written wrote nothing; the
    // GUI thread took it before the reader thread's next wake-up.
    QTest::newRow("Qt's own dispatcher: the reader thread's batch after an event taken")
        << keyTaken(onQtsOwn().read(0.2, 28, 285).slot(0.3, 5).x(5.05, 28, 285, 0).read(6, 3, 111)
                        .wake(6.01, "QXcbEventQueue").awake(10.05).pass(10.1),
                    true)
        << "X reader: KeyRelease" << QString() << 0 << 4.02 << -1;
    QTest::newRow("Qt's own dispatcher: a wake-up the pass before's poll found")
        << keyTaken(TraceText().onDispatcher("QXcbUnixEventDispatcher").awake(0).wake(0.02, "QXcbEventQueue").pass(0.05)
                        .slot(0.4, 10).awake(10.05).pass(10.1),
                    true)
        << QString(probe::cause::nothingWoke) << QString() << 0 << 4.02 << -1;
    // A pass with posted events left cannot block: no aboutToBlock(), and
    // its poll comes before its slot.
    QTest::newRow("Qt's own dispatcher: a posting in a pass that cannot block")
        << keyTaken(onQtsOwn().slot(0.4, 10).awake(10.05).wake(10.07, "gui", QEvent::UpdateRequest, "TestDialog",
                                                                 "QWidget%3A%3Aupdate"),
                    true)
        << "gui posted UpdateRequest to TestDialog" << "QWidget::update" << 0 << 3.92 << -1;
    // A wake-up after the pass's poll leaves the pipe written: the reader
    // thread's wakeUp() for the key writes nothing.
    QTest::newRow("Qt's own dispatcher: the key's wake-up taken by one before")
        << keyTaken(onQtsOwn().read(0.3, 28, 285).wake(0.31, "QXcbEventQueue").slot(0.4, 10).awake(10.05).pass(10.1)
                        .wake(10.15, "QDBusConnection", QEvent::MetaCall, "QDBusConnectionPrivate"),
                    false)
        << "X reader: PropertyNotify" << QString() << 0 << qQNaN() << -1;
}

void ProbeTraceTest::namesWhatWokeTheLoop()
{
    QFETCH(QByteArray, trace);
    QFETCH(QString, readyCause);
    QFETCH(QString, readyCallers);
    QFETCH(int, wholeSlots);
    QFETCH(double, inputWakeAfterCheckMs);
    QFETCH(int, xcbReady);

    Trace parsed;
    QString error;
    QVERIFY2(probe::readTrace(trace, expectation(), &parsed, &error), qPrintable(error));
    QVERIFY(parsed.causes.hasWakeUps());
    const Phases split = probe::splitPhases(parsed, OutsideTimes{InputKind::Key, nsAt(14), nsAt(32), 500});
    QVERIFY2(split.isSplit(), qPrintable(split.problem));
    QCOMPARE(split.readyCause, readyCause);
    QCOMPARE(split.readyCallers, readyCallers);
    QCOMPARE(split.wholeSlotsBeforeHandling, wholeSlots);
    QCOMPARE(split.xcbReadyInPass, xcbReady);
    if (qIsNaN(inputWakeAfterCheckMs))
        QVERIFY2(qIsNaN(split.inputWakeAfterCheckMs), qPrintable(QString::number(split.inputWakeAfterCheckMs)));
    else
        QVERIFY2(qAbs(split.inputWakeAfterCheckMs - inputWakeAfterCheckMs) < 1e-6,
                 qPrintable(QString::number(split.inputWakeAfterCheckMs)));
}

// The waits for replies from taking the input's X event to the end of its
// handling, with the requests they answer; those before and after are not
// the handling's.
void ProbeTraceTest::namesTheRoundTripsOfTheHandling()
{
    const QByteArray text =
        TraceText().pass(0).xcbReady(0.01, 'p', true).dispatch(0.05, "posted").request(0.06, 40, "-", 43)
            .replyWait(0.06, 0.1, 40).slot(0.2, 10).dispatch(10.05, "xcb").x(10.1, genericEvent, xiButtonPress, 500)
            .request(10.12, 41, "-", 18).begin(10.15, QEvent::Wheel).request(10.2, 42, "-", 38)
            .replyWait(10.2, 10.45, 42, "QCursor%3A%3Apos,QAbstractItemView%3A%3AverticalScrollbarValueChanged")
            .request(10.5, 43, "MIT-SHM", 3).end(10.6).paint(10.7, 10.8, 11.2, 11.4).request(11.41, 44, "-", 43)
            .replyWait(11.41, 11.45, 44).text();
    Trace parsed;
    QString error;
    QVERIFY2(probe::readTrace(text, expectation(), &parsed, &error), qPrintable(error));
    QCOMPARE(parsed.causes.requests.size(), 5);
    QCOMPARE(parsed.causes.replyWaits.size(), 3);
    const Phases split = probe::splitPhases(parsed, OutsideTimes{InputKind::Wheel, nsAt(5), nsAt(11.5), -1});
    QVERIFY2(split.isSplit(), qPrintable(split.problem));
    QCOMPARE(split.requests, 3);
    QCOMPARE(split.roundTrips, 1);
    QVERIFY(qAbs(split.roundTripWaitMs - 0.25) < 1e-6);
    QCOMPARE(split.roundTripRequests,
             QStringLiteral("QueryPointer 0.250 (QCursor::pos < QAbstractItemView::verticalScrollbarValueChanged)"));
    QCOMPARE(probe::requestName(QString(), 18), QStringLiteral("ChangeProperty"));
    QCOMPARE(probe::requestName(QStringLiteral("MIT-SHM"), 3), QStringLiteral("MIT-SHM 3"));
}

void ProbeTraceTest::refusesACauseRecord_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("place");

    const QByteArray good = TraceText().wake(1, "gui").read(2, 28, 285).request(3, 7, "-", 18).replyWait(3, 4, 7).text();
    const QByteArray at = QByteArray::number(nsAt(1));
    QTest::newRow("a wake-up short of a field")
        << QByteArray(good).replace("K " + at + " gui -1 - -", "K " + at + " gui -1 -") << "a record K has 5 fields after its tag, not 4"
        << QStringLiteral("line 5 (byte");
    QTest::newRow("a posted type that is no number")
        << QByteArray(good).replace("K " + at + " gui -1", "K " + at + " gui x1") << "event-type of a record K is not a number"
        << QStringLiteral("line 5 (byte");
    QTest::newRow("a sequence that is no number")
        << QByteArray(good).replace(" 7 - 18", " seven - 18") << "sequence of a record T is not a number"
        << QStringLiteral("line 7 (byte");
    QTest::newRow("costs short of a figure")
        << QByteArray(good).replace("causecost 900.0 80.0 50.0 700.0", "causecost 900.0 80.0 50.0")
        << "need 4 figures" << QStringLiteral("line 10 (byte");
    QTest::newRow("a cost that is no number")
        << QByteArray(good).replace("causecost 900.0", "causecost many") << "not a cost" << QStringLiteral("line 10 (byte");
}

void ProbeTraceTest::refusesACauseRecord()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QFETCH(QString, place);
    Trace trace;
    QString error;
    QVERIFY(!probe::readTrace(text, expectation(), &trace, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(error.startsWith(place), qPrintable(error));
}

// The causes of the whole slots and the readiness of the xcb source are
// counted over the split samples and named in the report.
void ProbeTraceTest::countsTheCauses()
{
    const Trace trace = traceOf(TraceText()
                                    .iteration(0, false).slot(0.1, 10)
                                    .iteration(10.1, true).slot(10.2, 20.2).dispatch(20.25, "xcb")
                                    .x(20.3, keyPress, 111, 1).span(20.35, 20.6, QEvent::KeyPress)
                                    .paint(20.7, 20.8, 21.4, 21.6)
                                    .iteration(30, true).slot(30.1, 40).dispatch(40.05, "xcb")
                                    .x(40.1, keyPress, 111, 2).span(40.15, 40.4, QEvent::KeyPress)
                                    .paint(40.5, 40.6, 41, 41.2));
    probe::RunResult run;
    run.configuration.build = QStringLiteral("qt6");
    run.configuration.program = probe::Program::Traced;
    run.configuration.executable = QStringLiteral("/bin/x");
    for (const auto &[sent, damage, time] : {std::tuple{4.0, 21.5, 1}, {35.0, 41.1, 2}}) {
        probe::Sample sample;
        sample.phases = probe::splitPhases(trace, OutsideTimes{InputKind::Key, nsAt(sent), nsAt(damage), time});
        run.keySamples << sample;
    }
    const probe::PhaseSummary summary = probe::summarizePhases(run.keySamples);
    QCOMPARE(summary.waitCauses, (QMap<QString, int>{{probe::cause::xcbNotReady, 1}}));
    QCOMPARE(summary.xcbNotReady, 1);
    QCOMPARE(summary.xcbNotReadyWithSlot, 1);
    QCOMPARE(summary.xcbReady, 1);
    QCOMPARE(summary.xcbReadyWithSlot, 0);
    QCOMPARE(summary.handlingWakes, (QMap<QString, int>{{probe::wake::wakeUpPending, 2}}));

    probe::Report report;
    report.runs << run;
    const QString text = probe::formatPhaseReport(report);
    QVERIFY2(text.contains(QLatin1String("qt6 default traced key: X source not ready 1; waited when ready 0/1, "
                                         "when not ready 1/1; handling no wait (wake-up pending) 2; resent 0")),
             qPrintable(text));
}

void ProbeTraceTest::summarizesThePhases()
{
    // Three samples split, one with a whole slot before its handling, and
    // one that could not be split, which counts in no figure.
    const Trace trace = traceOf(TraceText()
                                    .slot(0, 10).x(10.05, keyPress, 111, 1).span(10.1, 10.4, QEvent::KeyPress)
                                    .paint(10.5, 10.6, 11.2, 11.5)
                                    .slot(20, 30).slot(30, 40).x(40.05, keyPress, 111, 2)
                                    .span(40.1, 40.4, QEvent::KeyPress).paint(40.5, 40.6, 41.2, 41.5)
                                    .slot(50, 60).x(60.05, keyPress, 111, 3).span(60.1, 60.4, QEvent::KeyPress)
                                    .paint(60.5, 60.6, 61.2, 61.5));
    QList<probe::Sample> samples;
    // No key in the trace has server time 4, which leaves the last sample without a split.
    for (const auto &[sent, damage, time] : {std::tuple{4.0, 11.4, 1}, {25.0, 41.4, 2}, {52.0, 61.4, 3},
                                             {70.0, 75.0, 4}}) {
        probe::Sample sample;
        sample.phases = probe::splitPhases(trace, OutsideTimes{InputKind::Key, nsAt(sent), nsAt(damage), time});
        samples << sample;
    }
    const probe::PhaseSummary summary = probe::summarizePhases(samples);
    QCOMPARE(summary.samples, 4);
    QCOMPARE(summary.split, 3);
    QVERIFY(qAbs(summary.restOfBlockP50 - 6) < 1e-6);  // rests of 6, 5 and 8
    // Only the key sent at 25 has a whole slot, from 30 to 40, before its handling. The share is
    // taken over the three split samples and not over all four.
    QVERIFY(qAbs(summary.wholeSlotShare - 1.0 / 3) < 1e-9);
    QCOMPARE(summary.slotBeforePaintShare, 0.0);
}

void ProbeTraceTest::reportsPhasesAndOverhead()
{
    // The traced run's keys took 0.1 ms more than the untraced run's at the
    // same places in the block, which its load, measured a fifth longer,
    // spread over longer waits in the same order; a traced run without a
    // trace gets a line of its own.
    probe::Report report;
    for (const char *program : {"loadbed", "traced"}) {
        probe::RunResult run;
        run.configuration.build = QStringLiteral("qt6");
        QVERIFY(probe::fromName(QString::fromLatin1(program), &run.configuration.program));
        run.configuration.executable = QStringLiteral("/bin/x");
        const bool traced = run.configuration.program == probe::Program::Traced;
        for (int place : {3, 0, 4, 1, 2}) {
            probe::Sample sample;
            sample.waitMs = place * (traced ? 1.2 : 1.0);
            sample.latencyMs = 10 + place * 2 + (traced ? 0.1 : 0);
            run.keySamples << sample;
        }
        report.runs << run;
    }
    probe::RunResult broken = report.runs.last();
    broken.configuration.dispatcher = probe::Dispatcher::NoGlib;
    broken.traceError = QStringLiteral("the trace is truncated");
    broken.failedStep = QStringLiteral("read-trace");
    report.runs << broken;

    const QList<probe::TraceOverhead> overheads = probe::traceOverheads(report);
    QCOMPARE(overheads.size(), 2);
    QCOMPARE(overheads.at(0).pairs, 5);
    QVERIFY(qAbs(overheads.at(0).pairedMedianDifferenceMs - 0.1) < 1e-9);
    QVERIFY(qAbs(overheads.at(0).p50DifferenceMs - 0.1) < 1e-9);
    QVERIFY(!overheads.at(1).untraced);

    const QString text = probe::formatPhaseReport(report);
    QVERIFY2(text.contains(QLatin1String("qt6 default traced    key    0/5")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("NO PHASES for qt6 no-glib traced (failed at step read-trace): "
                                         "the trace is truncated")),
             qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("qt6 default traced: paired +0.10 ms (median of 5): within; "
                                         "p50 14.10 against 14.00 (+0.10)")),
             qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("qt6 no-glib traced: no untraced run to compare with")), qPrintable(text));
    QVERIFY(probe::formatPhaseReport(probe::Report()).isEmpty());
}

// A trace of this format as loadbed-traced writes it reads, and the
// probe's split of it again is the one it made while measuring.
void ProbeTraceTest::readsAKeptTraceAsWhenMeasured()
{
    const KeptReport kept = keptReport();
    QVERIFY(kept.tracedRun >= 0);
    const probe::RunResult &measured = kept.report.runs.at(kept.tracedRun);
    Trace trace;
    QString error;
    QVERIFY2(probe::readTrace(kept.trace, measured.traceExpectation, &trace, &error), qPrintable(error));
    QCOMPARE(trace.dispatcher, QStringLiteral("QXcbGlibEventDispatcher"));
    QVERIFY(!trace.spans.isEmpty() && !trace.xEvents.isEmpty() && !trace.polls.isEmpty()
            && !trace.xcbReadiness.isEmpty() && !trace.dispatches.isEmpty() && !trace.aboutToBlockNs.isEmpty());

    probe::Report again = kept.report;
    probe::RunResult &run = again.runs[kept.tracedRun];
    for (const probe::Sample &sample : run.keySamples + run.wheelSamples)
        QVERIFY(sample.phases.traced);
    for (QList<probe::Sample> *samples : {&run.keySamples, &run.wheelSamples}) {
        for (probe::Sample &sample : *samples)
            sample.phases = Phases();
    }
    run.idle.timerSlotsPerSecond = qQNaN();
    QVERIFY(probe::mergeTrace(kept.trace, run.traceExpectation, &run));
    QCOMPARE(runsJson(again), runsJson(kept.report));
}

// Whatever a trace is cut to or wherever a byte of it flips, the reader
// either takes it or names where it fails; it never crashes or takes half
// of it. Deterministic: one seed.
void ProbeTraceTest::refusesEveryCutAndFlippedByte()
{
    const KeptReport kept = keptReport();
    const probe::TraceExpectation expected = kept.report.runs.value(kept.tracedRun).traceExpectation;
    const QByteArray &whole = kept.trace;
    static const QRegularExpression placed(
        QStringLiteral("^(line \\d+ \\(byte \\d+\\)|byte \\d+) of the trace: |^the trace ends "));
    QRandomGenerator random(20270103);
    for (int i = 0; i < 400; ++i) {
        const int cut = i == 0 ? 0 : int(random.bounded(whole.size()));
        Trace trace;
        QString error;
        QVERIFY2(!probe::readTrace(whole.left(cut), expected, &trace, &error), qPrintable(QString::number(cut)));
        QVERIFY2(cut == 0 || placed.match(error).hasMatch(), qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(error)));
        QVERIFY(trace.spans.isEmpty());
    }
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        QByteArray flipped = whole;
        const int at = int(random.bounded(whole.size()));
        flipped[at] = char(flipped.at(at) ^ (1 << random.bounded(8)));
        Trace trace;
        QString error;
        if (probe::readTrace(flipped, expected, &trace, &error))
            continue;
        ++refused;
        QVERIFY2(placed.match(error).hasMatch(), qPrintable(QStringLiteral("byte %1 flipped: %2").arg(at).arg(error)));
        QVERIFY(trace.spans.isEmpty());
    }
    // Most bytes are digits, tags and separators: few flips leave a trace.
    QVERIFY2(refused > 200, qPrintable(QString::number(refused)));
}

// Runs the tests under a QCoreApplication, so they need no display; the QEvent types are used only
// as numbers.
QTEST_GUILESS_MAIN(ProbeTraceTest)
#include "tst_probetrace.moc"

// The merge of the traced program's records with the probe's outside times,
// in-process, on synthetic traces whose phases are known.

#include "phases.h"
#include "phasestats.h"
#include "phasetable.h"
#include "trace.h"
#include "tracedload.h"
#include "traceformat.h"
#include "tracemerge.h"

#include <QEvent>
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
const char runId[] = "run-1";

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
    TraceText &x(double ms, int type, int detail, quint32 serverTime)
    {
        lines << QByteArray("X ") + QByteArray::number(nsAt(ms)) + ' ' + QByteArray::number(type) + ' '
                + QByteArray::number(detail) + ' ' + QByteArray::number(serverTime);
        return *this;
    }
    // GLib's poll on the GUI thread, from its call to its return.
    TraceText &poll(double from, double to, int timeoutMs, int ready, bool wakeUp)
    {
        lines << QByteArray("P ") + QByteArray::number(nsAt(from)) + ' ' + QByteArray::number(timeoutMs);
        lines << QByteArray("Q ") + QByteArray::number(nsAt(to)) + ' ' + QByteArray::number(ready) + ' '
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
        QByteArray out = QByteArray(tracefmt::magic) + "\nclock " + clock + "\nrun " + run
            + "\ndispatcher " + dispatcher + '\n';
        for (const QByteArray &line : lines)
            out += line + '\n';
        out += "cost 50.0\nend " + QByteArray::number(lines.size()) + '\n';
        return out;
    }

private:
    QByteArrayList lines;
    int depth = 0;
    QByteArray dispatcher = "QXcbGlibEventDispatcher";
};

TraceExpectation expectation()
{
    return TraceExpectation{runId, nsAt(-1000), nsAt(1000)};
}

Trace traceOf(const TraceText &text)
{
    Trace trace;
    QString error;
    if (!probe::readTrace(text.text(), expectation(), &trace, &error))
        qFatal("a synthetic trace was refused: %s", qPrintable(error));
    return trace;
}

const int keyPress = 2;
const int genericEvent = 35;
const int xiButtonPress = 4;

} // namespace

Q_DECLARE_METATYPE(InputKind)

class ProbeTraceTest : public QObject
{
    Q_OBJECT

private slots:
    void splitsASample_data();
    void splitsASample();
    void refusesATrace_data();
    void refusesATrace();
    void keepsTheOutsideFiguresOfAnUnreadableTrace();
    void countsTheXEventsOfThePassBefore();
    void countsPassesAndSlotsInALoadWindow();
    void namesWhyTheSlotsRan_data();
    void namesWhyTheSlotsRan();
    void countsTheCauses();
    void summarizesThePhases();
    void reportsPhasesAndOverhead();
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
    const OutsideTimes outside{kind, nsAt(sentMs), nsAt(damageMs), kind == InputKind::Key ? 500 : -1};
    const Phases split = probe::splitPhases(parsed, outside);
    QVERIFY(split.traced);
    if (problem.isEmpty())
        QVERIFY2(split.isSplit(), qPrintable(split.problem));
    else
        QVERIFY2(!split.isSplit() && split.problem.contains(problem), qPrintable(split.problem));

    const QList<double> found{split.restOfBlockMs, split.furtherSlotsMs, split.handlingMs, split.paintMs,
                              split.toDamageMs};
    for (int i = 0; i < phases.size(); ++i) {
        if (qIsNaN(phases.at(i)))
            QVERIFY2(qIsNaN(found.at(i)),
                     qPrintable(QStringLiteral("phase %1 is %2, not unknown").arg(i).arg(found.at(i))));
        else
            QVERIFY2(qAbs(found.at(i) - phases.at(i)) < 1e-6,
                     qPrintable(QStringLiteral("phase %1 is %2, not %3").arg(i).arg(found.at(i)).arg(phases.at(i))));
    }
    QCOMPARE(split.wholeSlotsBeforeHandling, wholeSlots);
    if (split.isSplit())
        QVERIFY(qAbs(split.totalMs() - (damageMs - sentMs)) < 1e-6);
}

void ProbeTraceTest::refusesATrace_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");

    const TraceText good = TraceText().slot(0, 10).x(10.05, keyPress, 111, 500).span(10.1, 10.4, QEvent::KeyPress);
    const QByteArray whole = good.text();
    QTest::newRow("empty") << QByteArray() << "empty";
    QTest::newRow("cut in a line") << whole.left(whole.size() - 5) << "truncated";
    QTest::newRow("no end line") << whole.left(whole.indexOf("cost ")) << "no end line";
    QTest::newRow("fewer records than its end says")
        << QByteArray(whole).replace("end 5", "end 6") << "ends after 5 records, not 6";
    QTest::newRow("a delivery left open")
        << TraceText().begin(1, QEvent::Timer).text() << "unfinished";
    QTest::newRow("another run") << good.text("run-0") << "another run";
    QTest::newRow("another clock by name") << good.text(runId, "CLOCK_REALTIME") << "another clock";
    QTest::newRow("times outside the run") << TraceText().slot(5000, 5010).text() << "outside the run";
    QTest::newRow("not a trace") << QByteArray("hello\n") << "not a trace";
    QTest::newRow("a malformed record") << QByteArray(whole).replace("X ", "Y ") << "not a record";
    QTest::newRow("no dispatcher") << QByteArray(whole).replace("dispatcher ", "") << "no dispatcher";
    const QByteArray polled = TraceText().poll(1, 2, -1, 1, true).text();
    const QByteArray pollCall = QByteArray("P ") + QByteArray::number(nsAt(1)) + " -1\n";
    const QByteArray pollReturn = QByteArray("Q ") + QByteArray::number(nsAt(2)) + " 1 1\n";
    QTest::newRow("a poll that never returns")
        << QByteArray(polled).replace(pollReturn, "").replace("end 2", "end 1") << "ends inside a poll";
    QTest::newRow("a return without its poll")
        << QByteArray(polled).replace(pollCall, "").replace("end 2", "end 1") << "a poll that did not begin";
    QTest::newRow("a poll inside a poll")
        << QByteArray(polled).replace(pollReturn, QByteArray("P ") + QByteArray::number(nsAt(2)) + " -1\n")
        << "a poll inside a poll";
    QTest::newRow("an xcb step of no name")
        << TraceText().xcbReady(1, 'x', true).text() << "not a record";
}

void ProbeTraceTest::refusesATrace()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    Trace trace;
    QString error;
    QVERIFY(!probe::readTrace(text, expectation(), &trace, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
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
    const auto inPassBefore = [&trace](double sentMs) {
        return probe::splitPhases(trace, OutsideTimes{InputKind::Key, nsAt(sentMs), nsAt(40), 7})
            .xEventsInPassBefore;
    };
    QCOMPARE(inPassBefore(15), 2);
    QCOMPARE(inPassBefore(25), 0);
    QCOMPARE(inPassBefore(5), -1);  // no pass before the first one in the trace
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
    QCOMPARE(load.tracedPassesPerSecond, 3 / 0.020);
    QCOMPARE(load.timerSlotsPerSecond, 1 / 0.020);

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
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("wake");
    QTest::addColumn<int>("xcbReady");
    QTest::addColumn<bool>("resent");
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
    QTest::newRow("X source ready: the key right after the block")
        << TraceText().pass(0).xcbReady(0.01, 'p', false).poll(0.02, 0.5, 3, 0, false).xcbReady(0.51, 'c', true)
               .dispatch(0.52, "timers").slot(0.6, 10.6).dispatch(10.65, "xcb").x(10.7, keyPress, 111, 500)
               .span(10.75, 11, QEvent::KeyPress).paint(11.1, 11.2, 11.8, 12).text()
        << 4.0 << 11.9 << 0 << QString() << QString(probe::wake::timerDue) << 1 << false << 10.75;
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
    const Phases split = probe::splitPhases(parsed, OutsideTimes{InputKind::Key, nsAt(sentMs), nsAt(damageMs), 500});
    QVERIFY2(split.isSplit(), qPrintable(split.problem));
    QCOMPARE(split.wholeSlotsBeforeHandling, wholeSlots);
    QCOMPARE(split.waitCause, cause);
    QCOMPARE(split.handlingWake, wake);
    QCOMPARE(split.xcbReadyInPass, xcbReady);
    QCOMPARE(split.keyResentByBridge, resent);
    QVERIFY2(qAbs(split.handlingBeginMs - (handlingBeginMs - sentMs)) < 1e-6,
             qPrintable(QString::number(split.handlingBeginMs)));
    QVERIFY(qAbs(split.totalMs() - (damageMs - sentMs)) < 1e-6);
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

QTEST_GUILESS_MAIN(ProbeTraceTest)
#include "tst_probetrace.moc"

/*
 * Takes one program under test through its steps on a desktop and writes what it measures into a
 * RunResult. begin() names the current step, reached() files it as done, and whatever goes wrong
 * in between is thrown as a StepFailure, which run() turns into the result's failed step and
 * error. The waits and loops call checkAlive(), so that a program or desktop that has ended is
 * reported as such and not as a timeout. measureLoad() compares two readings around a window of
 * time, while timeInputs() collects latency samples through a PaintTimer; both take their pacing
 * from measuredExpectation().
 */
#include "runcontext.h"

#include "abstractdesktop.h"
#include "interruption.h"
#include "listinputs.h"
#include "loadcounters.h"
#include "ownqt.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <random>

namespace probe {

namespace {

using std::chrono::milliseconds;

// A paint that comes before its key was reported is retaken this often.
const int strayRetries = 3;

// A server killed under a step closes its sockets a moment before its
// parent can see that it has ended.
const milliseconds desktopEndGrace(1000);

// One snapshot of running totals; the load figures are differences between two of these. The
// counts stay out of isValid() because a program may be run without load counters.
struct LoadReading
{
    long long voluntarySwitches = -1;
    long long cpuNs = -1;
    LoadCounters::Reading counts;
    Clock::time_point at;

    bool isValid() const { return voluntarySwitches >= 0 && cpuNs >= 0; }
};

LoadReading readLoad(const drive::Program &program, const LoadCounters *counters)
{
    LoadReading reading;
    reading.voluntarySwitches = program.voluntaryContextSwitches();
    reading.cpuNs = program.cpuTimeNs();
    if (counters)
        reading.counts = counters->read();
    // Taken after the figures in both readings, so that the time the reading itself costs shifts
    // both ends of the window alike.
    reading.at = Clock::now();
    return reading;
}

// The waits after the quiet time before each of the samples of a measure:
// they set the inputs' phases within the load's period, spread evenly over
// a little more than a period (LoadExpectation::phaseSpanMs), in an order
// drawn from the seed and the salt.
QList<double> phaseWaits(const SessionOptions &options, const LoadExpectation &expected, int salt)
{
    // Each wait is the middle of an equal slice of the span: 4 samples over 40 ms give 5, 15, 25
    // and 35 ms before the shuffle.
    QList<double> waits;
    for (int i = 0; i < options.samples; ++i)
        waits << expected.phaseSpanMs() * (i + 0.5) / options.samples;
    // The factor keeps seed and salt from merely adding up, or seed 1 with salt 2 would draw the
    // same order as seed 2 with salt 1.
    std::mt19937 generator(options.seed * 2654435761u + quint32(salt));
    std::shuffle(waits.begin(), waits.end(), generator);
    return waits;
}

} // namespace

// Nanoseconds on the steady clock: good for comparing with other values from here, not as a date.
qint64 clockNs(Clock::time_point at)
{
    return at.time_since_epoch() / std::chrono::nanoseconds(1);
}

RunContext::RunContext(RunResult &result, const SessionOptions &options, const Progress &progress,
                       drive::AbstractDesktop &desktop)
    : result(result),
      options(options),
      progress(progress),
      desktop(desktop),
      driver(desktop.driver())
{
}

RunContext::~RunContext() = default;

// The failure's own step is recorded. Its message gives way to the part of the desktop that ended,
// if one did, because a dying server tends to show first as some lesser error. After a signal that
// search is skipped and the message kept. Exceptions of other types pass through.
void RunContext::run(const std::function<void()> &takeSteps)
{
    try {
        takeSteps();
    } catch (const StepFailure &failure) {
        result.failedStep = stepName(failure.step);
        const QString ended = cli::interruptionSignal() ? QString() : endedPartOfDesktop();
        result.error = ended.isEmpty() ? failure.message : ended;
    }
}

QString RunContext::endedPartOfDesktop() const
{
    return desktop.partThatEndedWithin(desktopEndGrace);
}

// Ends the program without closing its window, unlike closeToExit(), and records neither an exit
// status nor a failure.
void RunContext::endProgram()
{
    cli::setProgramUnderTest(-1);
    program.kill();
    program.waitForExit(milliseconds(5000));
}

// Call it before the step's work: checkAlive() and the other checks put the step set here into
// their failures.
void RunContext::begin(Step next)
{
    step = next;
    progress(QStringLiteral("%1: %2").arg(result.configuration.label(), stepName(step)));
}

void RunContext::reached()
{
    result.stepsReached << stepName(step);
}

// Works on its own copy of the environment. A setting is split at its first equals sign, so
// "A=b=c" sets A to "b=c".
QProcessEnvironment RunContext::programEnvironment(QProcessEnvironment environment,
                                                   const QStringList &userSettings) const
{
    // The user's first: the axes' own variables are refused on the command
    // line, and would be set over them here all the same.
    for (const QString &setting : userSettings)
        environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    // Both cases are set outright: a QT_NO_GLIB inherited from the caller's shell would otherwise
    // turn a GLib run into one without it.
    if (result.configuration.dispatcher == Dispatcher::NoGlib)
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("QT_NO_GLIB"));
    if (result.configuration.qt.isSet())
        runOnOwnQt(result.configuration.qt, result.configuration.root, &environment);
    return environment;
}

// Searches the program's standard error for Qt's message, and returns an empty string when it is
// not there, which endedMessage() takes as some other cause.
QString RunContext::missingPlatformPlugin()
{
    // Qt names the platform plugin it could not find, then goes on about
    // reinstalling and the plugins it has: the name is what tells.
    static const QRegularExpression missingPlugin(QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    const QRegularExpressionMatch missing = missingPlugin.match(QString::fromLocal8Bit(program.standardError()));
    if (!missing.hasMatch())
        return QString();
    const QString &root = result.configuration.root;
    const QString plugin = missing.captured(1);
    QString where = root.isEmpty() ? QString() : QStringLiteral(" in the root %1").arg(root);
    if (plugin == QLatin1String("wayland"))
        where += root.isEmpty() ? QStringLiteral(" (Debian's qt6-wayland or qtwayland5)")
                                : QStringLiteral(" (Debian's qt6-wayland or qtwayland5, which "
                                                 "tools/roots/roots.sh build adds to a root that lacks it)");
    return QStringLiteral("Qt found no platform plugin \"%1\"%2").arg(plugin, where);
}

// For a crash, exitCode() is read as the signal number. A missing platform plugin is the most
// telling cause and goes first; failing that, the last line of standard error is quoted, and
// nothing is added if that is empty.
QString RunContext::endedMessage()
{
    const QString how = program.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("crashed (signal %1)").arg(program.exitCode())
        : QStringLiteral("exited with status %1").arg(program.exitCode());
    const QString plugin = missingPlatformPlugin();
    if (!plugin.isEmpty())
        return QStringLiteral("the program %1 during this step: %2").arg(how, plugin);
    const QByteArray output = program.standardError();
    const QList<QByteArray> lines = output.trimmed().split('\n');
    const QString last = QString::fromLocal8Bit(lines.last()).trimmed();
    return QStringLiteral("the program %1 during this step%2")
        .arg(how, last.isEmpty() ? QString() : QStringLiteral("; it said: ") + last);
}

// The order runs from cause to consequence. A program loses its display when the server ends and
// soon exits itself, so checking the program first would blame it for the desktop's end. Do not
// call this where the program is allowed to have exited, as it throws then.
void RunContext::checkAlive()
{
    if (const int signal = cli::interruptionSignal())
        throw StepFailure{step, QStringLiteral("interrupted by signal %1").arg(signal)};
    const QString ended = desktop.partThatEnded();
    if (!ended.isEmpty())
        throw StepFailure{step, ended};
    // A display of someone else's has no parts of the desktop's own.
    if (!driver.isServerRunning())
        throw StepFailure{step, QStringLiteral("%1 ended").arg(driver.serverName())};
    if (!program.isRunning())
        throw StepFailure{step, endedMessage()};
}

// Sleeps in slices of at most 20 ms, so that an end or a signal cuts the wait short: 50 ms becomes
// about 20, 20 and 10. The last slice is what remains, which keeps the overshoot small.
void RunContext::sleepFor(milliseconds duration)
{
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
        checkAlive();
        std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(20), end - Clock::now()));
    }
}

// Without an input function the program is left alone for the window; with one, the input is
// repeated at the expected spacing. The figures are rates over the time between the two readings.
void RunContext::measureLoad(LoadFigures *figures, const std::function<void()> &input)
{
    checkAlive();
    const LoadReading before = readLoad(program, loadCounters.get());
    if (input) {
        const std::chrono::microseconds spacing = measuredExpectation().streamSpacing();
        const Clock::time_point end = Clock::now() + options.loadWindow;
        // Each turn is counted from the one before, not from when input() returned, so its cost
        // does not add up: at a spacing of 16 ms, an input that takes 3 ms is followed by a sleep
        // of 13. After a slow input the sleep returns at once and the loop catches up.
        for (Clock::time_point next = Clock::now(); next < end; next += spacing) {
            checkAlive();
            input();
            std::this_thread::sleep_until(next + spacing);
        }
    } else {
        sleepFor(options.loadWindow);
    }
    const LoadReading after = readLoad(program, loadCounters.get());
    if (!before.isValid() || !after.isValid()) {
        // The /proc entries vanish with the program, so its exit is looked for before the reading
        // is blamed.
        checkAlive();
        throw StepFailure{step, QStringLiteral("cannot read the program's /proc figures")};
    }
    // The measured time is the divisor, not loadWindow, because sleeps and inputs run past the
    // window's end.
    const double seconds = msBetween(before.at, after.at) / 1000.0;
    figures->fromNs = clockNs(before.at);
    figures->toNs = clockNs(after.at);
    // A thread that blocks to wait for events makes a voluntary context switch, which is what
    // stands for a pass here.
    figures->passesPerSecond = double(after.voluntarySwitches - before.voluntarySwitches) / seconds;
    // Nanoseconds over 1e9 times 100 is a division by 1e7: 500,000,000 ns in 2 s give 50 / 2 = 25
    // percent.
    figures->cpuPercent = double(after.cpuNs - before.cpuNs) / 1e7 / seconds;
    // Without counters the two traced figures below keep the values the caller gave them.
    if (!loadCounters)
        return;
    // The program maps its counters before it shows its window.
    if (!before.counts.taken)
        throw StepFailure{step, QStringLiteral("the program took up no load counters")};
    figures->tracedPassesPerSecond = double(after.counts.passes - before.counts.passes) / seconds;
    figures->timerSlotsPerSecond = double(after.counts.timerSlots - before.counts.timerSlots) / seconds;
}

// Reads result.dialog as it stands at the call, so the dialog's figures must be in the result
// before load or inputs are measured.
LoadExpectation RunContext::measuredExpectation() const
{
    return LoadExpectation(LoadExpectation::asMeasured(result.configuration.load, result.dialog));
}

// With windowClosedBefore set, the program may already have exited, which checkAlive() would
// report as a failure; the close is then left out and the exit is judged below. If it still runs,
// close() is called all the same.
void RunContext::closeToExit(const std::function<void()> &close, bool windowClosedBefore)
{
    // Started before the close is sent, so closeToExitMs includes the sending.
    const Clock::time_point closed = Clock::now();
    if (!windowClosedBefore || program.isRunning()) {
        checkAlive();
        close();
    }
    if (!program.waitForExit(options.stepTimeout)) {
        checkAlive();
        throw StepFailure{step, QStringLiteral("the program did not exit within %1 ms of the "
                                               "window's close").arg(options.stepTimeout.count())};
    }
    result.closeToExitMs = msBetween(closed, Clock::now());
    // The signal is asked for directly, since checkAlive() would throw for the program that has
    // just exited as wanted.
    if (const int signal = cli::interruptionSignal())
        throw StepFailure{step, QStringLiteral("interrupted by signal %1").arg(signal)};
    cli::setProgramUnderTest(-1);
    if (program.exitStatus() == QProcess::CrashExit)
        throw StepFailure{step, endedMessage()};
    // Recorded for a normal exit alone; a status other than 0 is kept in the result and fails the
    // step as well.
    result.exitStatus = program.exitCode();
    if (result.exitStatus != 0)
        throw StepFailure{step, endedMessage()};
}

// Takes options.samples timings, from keyInputs or, when that is null, from wheel steps. Samples
// are appended as they come, so those taken before a failure stay in the list.
void timeInputs(RunContext &context, PaintTimer &timer, const ListInputs *keyInputs, QList<Sample> *samples)
{
    const Step step = context.step;
    const SessionOptions &options = context.options;
    const QString label = context.result.configuration.label();
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{step, QStringLiteral("the dialog kept painting without input")};
    // An input can bring more than one paint: under load a second one
    // follows a pass after the first, so the next input waits for a quiet
    // longer than a pass, or its "next paint" would be that second one.
    const LoadExpectation expected = context.measuredExpectation();
    const std::chrono::milliseconds quietBetweenInputs = expected.quietBetweenInputs();
    // The step is the salt, so that each step draws an order of its own from the same seed.
    const QList<double> waits = phaseWaits(options, expected, int(step));
    for (int i = 0; i < options.samples; ++i) {
        context.progress(QStringLiteral("%1: %2 %3/%4").arg(label, stepName(step)).arg(i + 1).arg(options.samples));
        PaintTimer::Timing timing;
        // Up to four tries: the first and three more after stray paints. Each goes through the
        // pause, the quiet and the phase wait again.
        for (int attempt = 0; attempt <= strayRetries; ++attempt) {
            context.checkAlive();
            if (keyInputs) {
                context.sleepFor(keyInputs->pauseBefore(i));
                const std::optional<QPoint> pointer = keyInputs->pointerBefore(i);
                if (pointer && !context.driver.pointerMotion(*pointer))
                    throw StepFailure{step, context.driver.lastError()};
            }
            if (!timer.waitForQuiet(quietBetweenInputs, options.stepTimeout))
                throw StepFailure{step, QStringLiteral("the dialog kept painting after input %1").arg(i)};
            // Comes straight after the quiet, since it places the input within the load's period;
            // anything slow put between the two would shift the phase.
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waits.at(i)));
            // Wheel up and down in turn keep the list moving between two
            // positions, as the key inputs do, so that every step changes
            // the view.
            if (keyInputs)
                timing = keyInputs->time(i, timer, options.paintTimeout);
            else
                timing = timer.timeWheel(i % 2 == 0 ? -1 : 1, options.paintTimeout);
            // No paint at all ends the tries too, as it has already used up the whole
            // paintTimeout; a stray one is worth another try.
            if (!timing.painted || !timing.stray)
                break;
        }
        if (!timing.painted || timing.stray) {
            // A program or desktop that ended is the better explanation, so it is looked for
            // before the missing paint is reported.
            context.checkAlive();
            throw StepFailure{step, QStringLiteral("input %1 of %2 brought no %3 of the dialog within %4 ms")
                                        .arg(i + 1)
                                        .arg(options.samples)
                                        .arg(timer.answer())
                                        .arg(options.paintTimeout.count())};
        }
        Sample sample;
        sample.waitMs = waits.at(i);
        sample.latencyMs = timing.latencyMs;
        // A negative value means not reported; the sample's field is then left untouched, so that
        // -1 does not pass for a time.
        if (timing.echoMs >= 0)
            sample.echoMs = timing.echoMs;
        if (timing.serverLatencyMs >= 0)
            sample.serverLatencyMs = timing.serverLatencyMs;
        // On the same clock as the fromNs and toNs of measureLoad(), so samples and load windows
        // can be laid on one time line.
        sample.sentNs = clockNs(timing.sentAt);
        sample.damageNs = clockNs(timing.paintedAt);
        sample.serverTime = timing.inputServerTime;
        samples->append(sample);
    }
}

} // namespace probe

#ifndef LOADBED_PROBE_RUNCONTEXT_H
#define LOADBED_PROBE_RUNCONTEXT_H

#include "loadexpectation.h"
#include "painttimer.h"
#include "program.h"
#include "result.h"
#include "sessionoptions.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace drive {
class AbstractDesktop;
}

namespace probe {

class ListInputs;

class LoadCounters;

// Paints that follow a map or a pointer move have settled once the window
// has been quiet this long.
constexpr std::chrono::milliseconds settleQuiet(150);

// The clock's own reading, CLOCK_MONOTONIC in ns, as the traced program
// stamps its records.
qint64 clockNs(Clock::time_point at);

struct StepFailure
{
    Step step;
    QString message;
};

// One run of one program: the program, the step it is at, and every wait
// of a step, which gives up with a StepFailure as soon as the program or
// a part of the desktop is gone. A step that fails while a part of the
// desktop has ended fails with that part named: the program's end, or its
// silence, follows from it.
struct RunContext
{
    RunContext(RunResult &result, const SessionOptions &options, const Progress &progress,
               drive::AbstractDesktop &desktop);
    ~RunContext();
    RunContext(const RunContext &) = delete;
    RunContext &operator=(const RunContext &) = delete;

    // Calls takeSteps; the step that fails, if one does, goes into the
    // result with its reason.
    void run(const std::function<void()> &takeSteps);
    // Kills what is left of the program, which a run leaves to nobody.
    void endProgram();

    void begin(Step next);
    void reached();

    // The desktop's environment with the run's event dispatcher and, where
    // the build has one, its own Qt.
    QProcessEnvironment programEnvironment(QProcessEnvironment environment, const QStringList &userSettings) const;

    // Why the program is gone, for a step that needed it.
    QString endedMessage();
    // Why Qt could not start the program, when it names a platform plugin
    // it lacks; empty otherwise.
    QString missingPlatformPlugin();
    void checkAlive();
    // The part of the desktop that has ended, if one has, given the moment
    // its parent needs to see what its closed sockets already told.
    QString endedPartOfDesktop() const;

    // Polls condition until it holds; returns when it was first seen to hold
    // or, where the program's end is awaited too, once it has ended.
    template<typename Condition>
    Clock::time_point pollUntil(Condition condition, std::chrono::milliseconds timeout, const QString &failure,
                                bool orProgramEnd = false)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            if (orProgramEnd && !program.isRunning())
                return Clock::now();
            checkAlive();
            if (condition())
                return Clock::now();
            if (Clock::now() >= deadline)
                throw StepFailure{step, failure.arg(timeout.count())};
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void sleepFor(std::chrono::milliseconds duration);
    // Counts over options.loadWindow; with input, calls it two times a
    // period of the run's load meanwhile (LoadExpectation::streamSpacing:
    // more than a wheel turned fast), as a stream of input that the loop
    // must take along. Where the program counts its own passes and slots,
    // they are read too.
    void measureLoad(LoadFigures *figures, const std::function<void()> &input = {});
    // What the run's load lets one expect, its block as measured at rest
    // with the dialog open where that step has been taken: the inputs are
    // timed by the period the program really has, so that one that blocks
    // longer than its load says is met at every phase of its block as the
    // others are, not at the phases of a block it does not have.
    LoadExpectation measuredExpectation() const;
    // Times from close, which asks the program's window to close, to the
    // program's exit, which must be a clean one. A program whose window was
    // closed before may have ended already: then it is only judged.
    void closeToExit(const std::function<void()> &close, bool windowClosedBefore = false);

    RunResult &result;
    const SessionOptions &options;
    const Progress &progress;
    const drive::AbstractDesktop &desktop;
    drive::DesktopDriver &driver;
    drive::Program program;
    // The load variant's own counts; none for the other programs.
    std::unique_ptr<LoadCounters> loadCounters;
    Step step = Step::StartToMap;
};

// The samples of the key measure, each input as keyInputs says, or, without
// them, of the wheel measure, down and up in turn.
void timeInputs(RunContext &context, PaintTimer &timer, const ListInputs *keyInputs, QList<Sample> *samples);

} // namespace probe

#endif // LOADBED_PROBE_RUNCONTEXT_H

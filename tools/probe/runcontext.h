#ifndef LOADBED_PROBE_RUNCONTEXT_H
#define LOADBED_PROBE_RUNCONTEXT_H

#include "inputtimer.h"
#include "program.h"
#include "result.h"
#include "session.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <thread>

namespace probe {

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

// The key and wheel inputs of the measures in a desktop's own codes, and
// what answers an input there, for the failure that none came.
struct MeasuredInputs
{
    quint32 keyUp;
    quint32 keyDown;
    int wheelUp;
    int wheelDown;
    QString answer;
};

// One run of one program as either desktop takes its steps: the program,
// the step it is at, and every wait of a step, which gives up with a
// StepFailure as soon as the program or the desktop is gone.
struct RunContext
{
    RunContext(RunResult &result, const SessionOptions &options, const Session::Progress &progress);
    virtual ~RunContext();
    RunContext(const RunContext &) = delete;
    RunContext &operator=(const RunContext &) = delete;

    // Calls takeSteps; the step that fails, if one does, goes into the
    // result with its reason.
    void run(const std::function<void()> &takeSteps);
    // Kills what is left of the program, which a run leaves to nobody.
    void endProgram();

    void begin(Step next);
    void reached();

    // The desktop's environment with the run's event dispatcher.
    QProcessEnvironment programEnvironment(QProcessEnvironment environment) const;

    // Why the program is gone, for a step that needed it.
    QString endedMessage();
    void checkAlive();

    // Polls condition until it holds; returns when it was first seen to hold.
    template<typename Condition>
    Clock::time_point pollUntil(Condition condition, std::chrono::milliseconds timeout, const QString &failure)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            checkAlive();
            if (condition())
                return Clock::now();
            if (Clock::now() >= deadline)
                throw StepFailure{step, failure.arg(timeout.count())};
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void sleepFor(std::chrono::milliseconds duration);
    void measureLoad(LoadFigures *figures);
    // Times from close, which asks the program's window to close, to the
    // program's exit, which must be a clean one.
    void closeToExit(const std::function<void()> &close);

    RunResult &result;
    const SessionOptions &options;
    const Session::Progress &progress;
    xdrive::Program program;
    Step step = Step::StartToMap;

protected:
    // Throws where the desktop itself has ended under the run.
    virtual void checkDesktop();
};

// The samples of the key or wheel measure, whichever context.step is, taken
// with InputTimer on X11 or FrameTimer on Wayland.
template<typename Timer>
void timeInputs(RunContext &context, Timer &timer, const MeasuredInputs &inputs, QList<Sample> *samples);

} // namespace probe

#endif // LOADBED_PROBE_RUNCONTEXT_H

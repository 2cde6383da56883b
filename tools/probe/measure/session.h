#ifndef LOADBED_PROBE_SESSION_H
#define LOADBED_PROBE_SESSION_H

#include "result.h"
#include "sessionoptions.h"

namespace drive {
class AbstractDesktop;
}

namespace probe {

class PaintTimer;
struct RunContext;

// One run of one program on a desktop that the caller set up, X11 or
// Wayland: start it, take every step of the typical event with real input,
// and end it. Each figure is measured the same way on both: map and unmap
// as the desktop shows them, input to the answering paint by the desktop's
// paint timer. A step that fails ends the run with the step's name and the
// reason; the program is killed then, so nothing of it outlives the call.
class Session
{
public:
    using Progress = probe::Progress;

    Session(drive::AbstractDesktop &desktop, PaintTimer &timer, const SessionOptions &options, Progress progress);

    RunResult run(const Configuration &configuration);

private:
    struct Trace;
    void takeSteps(RunContext &context, Trace &trace);
    void startProgram(RunContext &context, Trace &trace);
    void checkQtOfRoot(RunContext &context);
    void checkBridgeOfRoot(RunContext &context);
    void checkOwnQt(RunContext &context);
    void checkQtLoadedFrom(RunContext &context, const QStringList &directories, const QString &whose);
    void waitForAccessibilityBridge(RunContext &context);
    void collectTrace(RunContext &context, Trace &trace);

    drive::AbstractDesktop &desktop;
    PaintTimer &timer;
    SessionOptions options;
    Progress progress;
};

} // namespace probe

#endif // LOADBED_PROBE_SESSION_H

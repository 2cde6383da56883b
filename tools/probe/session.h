#ifndef LOADBED_PROBE_SESSION_H
#define LOADBED_PROBE_SESSION_H

#include "result.h"

#include <QString>

#include <chrono>
#include <functional>

namespace xdrive {
class Desktop;
}

namespace probe {

class InputTimer;

struct SessionOptions
{
    int samples = 60;
    quint32 seed = 1;
    std::chrono::milliseconds stepTimeout{10000};
    std::chrono::milliseconds paintTimeout{2000};
    std::chrono::milliseconds loadWindow{1000};
    // scripts/enter-root.sh as the build installs it beside the probe: how
    // a program of a root is started.
    QString enterRoot;
    // Where the traced program writes its trace, one file per run.
    QString traceDirectory;
};

// One run of one program on a desktop that the caller set up: start it, take
// every step of the typical event with real input, and end it. A step that
// fails ends the run with the step's name and the reason; the program is
// killed then, so nothing of it outlives the call.
class Session
{
public:
    using Progress = std::function<void(const QString &)>;

    Session(xdrive::Desktop &desktop, InputTimer &timer, const SessionOptions &options, Progress progress);

    RunResult run(const Configuration &configuration);

private:
    struct Context;
    void takeSteps(Context &context);
    void waitForAccessibilityBridge(Context &context);
    void collectTrace(Context &context);

    xdrive::Desktop &desktop;
    InputTimer &timer;
    SessionOptions options;
    Progress progress;
};

} // namespace probe

#endif // LOADBED_PROBE_SESSION_H

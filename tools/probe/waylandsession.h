#ifndef LOADBED_PROBE_WAYLANDSESSION_H
#define LOADBED_PROBE_WAYLANDSESSION_H

#include "result.h"
#include "session.h"

namespace wdrive {
class WaylandDesktop;
}

namespace probe {

class FrameTimer;

// One run of one program on the Wayland desktop, with the steps and figures
// of Session on X11, each measured the same way: map and unmap as the
// compositor's tree shows them, real input through its virtual devices, the
// dialog's next changed frame through screencopy.
class WaylandSession
{
public:
    WaylandSession(wdrive::WaylandDesktop &desktop, FrameTimer &timer, const SessionOptions &options,
                   Session::Progress progress);

    RunResult run(const Configuration &configuration);

private:
    struct Context;
    void takeSteps(Context &context);

    wdrive::WaylandDesktop &desktop;
    FrameTimer &timer;
    SessionOptions options;
    Session::Progress progress;
};

} // namespace probe

#endif // LOADBED_PROBE_WAYLANDSESSION_H

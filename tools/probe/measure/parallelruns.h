#ifndef LOADBED_PROBE_PARALLELRUNS_H
#define LOADBED_PROBE_PARALLELRUNS_H

#include "progressline.h"
#include "report.h"
#include "sessionoptions.h"

#include <QList>
#include <QString>

namespace probe {

// The runs of a matrix, each in a probe of its own on a private desktop of
// its own (Xvfb for an X11 run, a headless sway for a Wayland one), up to
// jobs at a time: the probe runs itself with --run, the run's configuration
// and the session's options in one JSON text. Their reports are merged in
// the matrix's order, so the result reads as that of one probe. The runs'
// probes die with this one, and their desktops with them. The progress
// counts the runs as they finish, and tells the time left from the pace at
// which they do.
class ParallelRuns
{
public:
    ParallelRuns(const SessionOptions &session, bool windowManager, int jobs, ProgressLine &progress);

    // False when a run's probe could not measure at all (its message goes
    // to error) or on a signal; every probe started has ended either way.
    bool run(const QList<Configuration> &configurations, Report *report, QString *error);

private:
    SessionOptions session;
    bool windowManager;
    int jobs;
    ProgressLine &progress;
};

} // namespace probe

#endif // LOADBED_PROBE_PARALLELRUNS_H

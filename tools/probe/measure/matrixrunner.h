#ifndef LOADBED_PROBE_MATRIXRUNNER_H
#define LOADBED_PROBE_MATRIXRUNNER_H

#include "report.h"
#include "sessionoptions.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace drive {
class AbstractDesktop;
}

namespace probe {

class PaintTimer;
class ProgressLine;

// The runs of a matrix: on one private X desktop (or --display) one after
// the other, then those on Wayland on a headless compositor of their own;
// or, with more than one job, each run, X11 or Wayland, in a probe of its
// own that starts the one desktop its run needs.
class MatrixRunner
{
public:
    struct Settings
    {
        SessionOptions session;
        // Runs at a time; fitTheMachine: a quarter of the cores, at most
        // the runs.
        static constexpr int fitTheMachine = 0;
        int jobs = 1;
        QString existingDisplay;
        bool windowManager = true;
    };

    MatrixRunner(const Settings &settings, ProgressLine &progress);

    // Returns Done, with the runs in report and what they left running on
    // the desktops in left, or the status to exit with when a desktop could
    // not be set up or a signal came; its message is written then.
    int run(const QList<Configuration> &x11, const QList<Configuration> &wayland, Report *report,
            QStringList *left);

private:
    int runInParallel(const QList<Configuration> &configurations, Report *report);
    int runSerially(const QList<Configuration> &x11, const QList<Configuration> &wayland, Report *report,
                    QStringList *left);
    int runOnX11(const QList<Configuration> &configurations, Report *report, QStringList *left);
    int runOnWayland(const QList<Configuration> &configurations, Report *report, QStringList *left);
    // Takes the run of configurations[index] on desktop. False where the
    // matrix stops on that desktop: a signal came (status is then the one
    // to exit with), or a part of the desktop ended (the configurations
    // after it are reported as not run).
    bool takeRun(drive::AbstractDesktop &desktop, PaintTimer &timer, const QList<Configuration> &configurations,
                 int index, Report *report, int *status);

    Settings settings;
    ProgressLine &progress;
};

} // namespace probe

#endif // LOADBED_PROBE_MATRIXRUNNER_H

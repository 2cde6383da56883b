#ifndef LOADBED_WAYLANDTOUR_H
#define LOADBED_WAYLANDTOUR_H

#include "tour.h"
#include "waylanddesktop.h"

// The typical event of the test bed on Qt's native Wayland platform, played
// with real input (the compositor's virtual keyboard and pointer) on a
// private headless sway: the button, the list under the wheel and the arrow
// keys, Escape, and the close the compositor sends. It leaves a screenshot
// of the window with the open dialog, taken through the screencopy
// protocol, and nothing running.
class WaylandTour
{
public:
    explicit WaylandTour(const Tour::Settings &settings);

    // The exit status of the tour: 0 when every step worked and the program
    // ended with 0.
    int run();

private:
    bool startDesktop(QString *detail);
    bool startProgram(QString *detail);
    bool openDialog(QString *detail);
    bool moveDialogAside(QString *detail);
    bool scrollWithWheel(QString *detail);
    bool scrollWithKeys(QString *detail);
    bool watchLoad(QString *detail);
    bool saveScreenshot(QString *detail);
    bool closeDialog(QString *detail);
    bool closeWindow(QString *detail);
    bool stopDesktop(QString *detail);

    bool listChangesAfter(const std::function<bool()> &input, QString *detail, const char *what);
    bool parkPointer();
    bool hasCompositorEnded();
    // The windows' places once the compositor has them.
    bool refreshGeometry(QString *detail);

    Tour::Settings settings;
    QString screenshotPath;

    // Declared in start order, so they stop in the reverse order.
    wdrive::WaylandDesktop desktop;
    xdrive::Program program;

    wdrive::SwayWindow window;
    wdrive::SwayWindow dialog;
};

#endif // LOADBED_WAYLANDTOUR_H

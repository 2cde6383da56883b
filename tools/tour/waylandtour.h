#ifndef LOADBED_WAYLANDTOUR_H
#define LOADBED_WAYLANDTOUR_H

#include "abstracttour.h"
#include "waylanddesktop.h"

#include <functional>

// The typical event of the test bed on Qt's native Wayland platform, played
// with real input (the compositor's virtual keyboard and pointer) on a
// private headless sway: the button, the list under the wheel and the arrow
// keys, Escape, and the close the compositor sends. It leaves a screenshot
// of the window with the open dialog, taken through the screencopy
// protocol, and nothing running.
class WaylandTour : public AbstractTour
{
public:
    explicit WaylandTour(const Settings &settings);

private:
    QString heading() const override;
    QList<TourStep> steps() override;

    bool startDesktop(QString *detail);
    bool startProgram(QString *detail);
    bool openDialog(QString *detail);
    bool moveDialogAside(QString *detail);
    bool scrollWithWheel(QString *detail);
    bool scrollWithKeys(QString *detail);
    bool saveScreenshot(QString *detail);
    bool closeDialog(QString *detail);
    bool closeWindow(QString *detail);

    bool listChangesAfter(const std::function<bool()> &input, QString *detail, const char *what);
    bool parkPointer();
    bool hasCompositorEnded();
    // The windows' places once the compositor has them.
    bool refreshGeometry(QString *detail);

    // Declared in start order, so they stop in the reverse order.
    wdrive::WaylandDesktop desktop;
    xdrive::Program program;

    wdrive::SwayWindow window;
    wdrive::SwayWindow dialog;
};

#endif // LOADBED_WAYLANDTOUR_H

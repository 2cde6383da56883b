#ifndef LOADBED_TOUR_H
#define LOADBED_TOUR_H

#include "abstracttour.h"
#include "xdrive.h"

#include <functional>

// The typical event of the test bed, played with real input on a private
// desktop under openbox: the button, the list under the wheel and the arrow
// keys, Escape, and the close a window manager sends. It leaves a
// screenshot of the window with the open dialog and nothing running.
class Tour : public AbstractTour
{
public:
    explicit Tour(const Settings &settings);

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

    bool listChangesAfter(const std::function<void()> &input, QString *detail, const char *what);
    void parkPointer();

    // Declared in start order, so they stop in the reverse order.
    xdrive::Desktop desktop;
    xdrive::Program program;

    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_window_t dialog = XCB_WINDOW_NONE;
};

#endif // LOADBED_TOUR_H

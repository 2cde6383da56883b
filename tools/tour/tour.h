#ifndef LOADBED_TOUR_H
#define LOADBED_TOUR_H

#include "xdrive.h"

#include <QString>
#include <QStringList>

#include <functional>

// The typical event of the test bed, played with real input on a private
// desktop under openbox: the button, the list under the wheel and the arrow
// keys, Escape, and the close a window manager sends. It leaves a
// screenshot of the window with the open dialog and nothing running.
class Tour
{
public:
    struct Settings
    {
        QString program;
        QStringList programArguments;
        QString outputDirectory;
    };

    explicit Tour(const Settings &settings);

    // The exit status of the tour: 0 when every step worked and the program
    // ended with 0.
    int run();

private:
    struct Step
    {
        const char *title;
        // On failure the detail says why; on success it may say what came of it.
        bool (Tour::*action)(QString *detail);
    };
    static const Step steps[];

    bool take(int number, const Step &step);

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

    bool listChangesAfter(const std::function<void()> &input, QString *detail, const char *what);
    void parkPointer();

    Settings settings;
    QString screenshotPath;

    // Declared in start order, so they stop in the reverse order.
    xdrive::Desktop desktop;
    xdrive::Program program;

    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_window_t dialog = XCB_WINDOW_NONE;
};

#endif // LOADBED_TOUR_H

#ifndef LOADBED_TOUR_H
#define LOADBED_TOUR_H

#include "xdrive.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The typical event of the test bed, played with real input on a private X
// server under openbox: the button, the list under the wheel and the arrow
// keys, Escape, and the close a window manager sends. It leaves a screenshot
// of the window with the open dialog and nothing running.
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
    // Prints the step, runs it and prints what came of it; on failure the
    // detail says why.
    bool step(const QString &title, const std::function<bool(QString *detail)> &action);

    bool startServer(QString *detail);
    bool startWindowManager(QString *detail);
    bool startProgram(QString *detail);
    bool openDialog(QString *detail);
    bool moveDialogAside(QString *detail);
    bool scrollWithWheel(QString *detail);
    bool scrollWithKeys(QString *detail);
    bool watchLoad(QString *detail);
    bool saveScreenshot(QString *detail);
    bool closeDialog(QString *detail);
    bool closeWindow(QString *detail);

    bool listChangesAfter(const std::function<void()> &input, QString *detail, const char *what);
    QString programErrorOutput();

    Settings settings;
    int stepNumber = 0;
    QString screenshotPath;

    // Declared in start order, so they stop in the reverse order.
    xdrive::XvfbServer server;
    xdrive::WindowManager manager;
    std::unique_ptr<xdrive::Display> display;
    xdrive::Program program;

    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_window_t dialog = XCB_WINDOW_NONE;
};

#endif // LOADBED_TOUR_H

#ifndef LOADBED_MONKEYSESSION_H
#define LOADBED_MONKEYSESSION_H

// Plays planned events as real input against the running program and checks,
// after each one, that it is still there and answering.

#include "monkeyplan.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>

#include <xcb/xcb.h>

namespace drive {
class AbstractDesktop;
class Program;
}

namespace drive::x11 {
class X11Desktop;
class Display;
class Input;
} // namespace drive::x11

namespace monkey {

class Pinger;

class Session
{
public:
    using Milliseconds = std::chrono::milliseconds;

    // patience bounds every wait for the program to react.
    Session(drive::x11::X11Desktop &desktop, Pinger &pinger, drive::Program &program, Milliseconds patience);

    // Finds the main window, the one the program shows first.
    bool attach();
    bool play(const Event &event, int number);
    // The closing checks: the dialog still opens and closes, and the program
    // ends with status 0 when its window is asked to close.
    bool finish();
    // Asks the main window to close and checks that the program ends with status 0.
    bool closeMainWindow();
    struct Warnings
    {
        QStringList added;         // lines a quiet start did not write, but for:
        QStringList toolkitNoise;  // the toolkit's own known messages among them
    };
    Warnings newWarnings(const QByteArray &quietOutput);

    QString failure() const { return failureText; }
    // The last events played, with what happened to them, oldest first:
    // each with when it was played and how long the program took to answer
    // after it, what a replay of the seed plays alike but cannot time alike.
    QStringList recentEvents() const { return recent; }

private:
    bool fail(const QString &why);
    bool answers();
    void note(const QString &what);
    xcb_window_t shownDialog();
    bool openDialog(xcb_window_t *dialog);
    bool closeDialog(xcb_window_t dialog);
    bool waitForFocus(xcb_window_t window);
    // The target's client area; invalid, and the event noted as skipped, for a dialog not shown.
    QRect targetRect(Target target);
    QPoint pointIn(const QRect &rect, int xPermille, int yPermille) const;
    QPoint pointBeside(int xPermille, int yPermille);

    const drive::AbstractDesktop &desktop;
    drive::x11::Display &display;
    drive::x11::Input &input;
    Pinger &pinger;
    drive::Program &program;
    Milliseconds patience;
    xcb_window_t mainWindow = XCB_WINDOW_NONE;
    QString failureText;
    QStringList recent;
    QElapsedTimer sinceAttach;
};

} // namespace monkey

#endif // LOADBED_MONKEYSESSION_H

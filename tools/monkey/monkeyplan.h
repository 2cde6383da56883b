#ifndef LOADBED_MONKEYPLAN_H
#define LOADBED_MONKEYPLAN_H

// What the monkey does, decided from a seed alone: the plan never looks at
// the program, so one seed always yields the same events, with or without a
// display, on any standard library.

#include <QList>
#include <QString>

#include <cstdint>
#include <random>

namespace monkey {

enum class EventKind {
    ClickMain,           // a left click inside the main window
    ClickDialog,         // a left click inside the dialog (or where it was)
    ClickBeside,         // a left click on the desktop, off both windows
    PressAndDragOff,     // press inside the main window, release on the desktop
    Key,                 // one key tapped, to whichever window has the focus
    Wheel,               // wheel steps over one of the windows
    CloseDialog,         // the window manager's close request to the dialog
    CloseMainWhileModal, // open the dialog if needed, then ask the main window to close
    OpenCloseCycle,      // open and close the dialog a few times, as fast as it answers
    OpenDialog,          // open the dialog and wait for it (scripted sessions)
    WaitDialogClosed,    // wait until the dialog is gone (scripted sessions)
};

enum class Target { MainWindow, Dialog };

struct Event
{
    EventKind kind = EventKind::ClickMain;
    Target target = Target::MainWindow;  // Wheel only
    // A position inside the target, in thousandths of its width and height;
    // for ClickBeside and the release of PressAndDragOff, of the screen.
    int xPermille = 500;
    int yPermille = 500;
    int releaseXPermille = 500;  // PressAndDragOff only
    int releaseYPermille = 500;
    std::uint32_t keysym = 0;    // Key only
    int count = 0;               // Wheel: steps, positive down; OpenCloseCycle: cycles
    int pauseMs = 0;             // idle time after the event

    QString describe() const;
};

// The key name the monkey uses for a keysym, "0x..." for one it does not know.
QString keyName(std::uint32_t keysym);

// An endless, reproducible stream of events.
class EventSource
{
public:
    explicit EventSource(std::uint32_t seed);

    Event next();

    // A value in [0, bound), the same for the same engine state everywhere:
    // std::uniform_int_distribution may map differently on another library.
    static std::uint32_t below(std::mt19937 &engine, std::uint32_t bound);

private:
    int permille();
    std::mt19937 engine;
};

// The fixed session for the memory check: open, scroll, close the dialog by
// Escape; open, scroll, close it by the window manager's close request.
QList<Event> scriptedSession();

} // namespace monkey

#endif // LOADBED_MONKEYPLAN_H

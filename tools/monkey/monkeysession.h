#ifndef LOADBED_MONKEYSESSION_H
#define LOADBED_MONKEYSESSION_H

// Plays planned events as real input against the running program and checks,
// after each one, that it is still there and answering.

#include "monkeyplan.h"

#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include "desktopdriver.h"
#include "testbedactions.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace drive {
class AbstractDesktop;
class Program;
}

namespace monkey {

class EventLogWriter;
class ReplayPacer;

class Session
{
public:
    using Milliseconds = std::chrono::milliseconds;

    // patience bounds every wait for the program to react.
    Session(drive::AbstractDesktop &desktop, drive::Program &program, Milliseconds patience);

    // Finds the main window, the one the program shows first.
    bool attach();
    bool play(const Event &event, int number);
    // The closing checks: the dialog still opens and closes, and the program
    // ends with status 0 when its window is asked to close.
    bool finish();
    // Asks the main window to close and checks that the program ends with status 0.
    bool closeMainWindow();
    // What the toolkit does with a close request to the main window while
    // the modal dialog is open, on this desktop: Qt 6.4 on Wayland closes
    // the window, and the program ends once the dialog has gone; others
    // ignore it. Learned on a program of its own, which this ends; its
    // window must close cleanly either way.
    bool learnBlockedClose();
    bool blockedWindowClosesHere() const { return blockedWindowCloses; }
    // Where the toolkit closes a blocked window, the event that asks for it
    // is skipped: it would end the run.
    void setBlockedWindowCloses(bool closes) { blockedWindowCloses = closes; }

    // Each event, input and answer goes to log as it comes; with a pacer,
    // each input waits for the gap after the program's answer that a
    // logged run had. Either may be null.
    void setLog(EventLogWriter *eventLog) { log = eventLog; }
    void setPacer(ReplayPacer *replayPacer) { pacer = replayPacer; }

    QString failure() const { return failureText; }
    // The last events played, with what happened to them, oldest first:
    // each with when it was played and how long the program took to answer
    // after it; the event log has the same to the microsecond, for a replay.
    QStringList recentEvents() const { return recent; }

private:
    bool fail(const QString &why);
    bool answers();
    void note(const QString &what);
    bool waitUntil(const std::function<bool()> &condition);
    bool openDialog(drive::WindowId *dialog);
    bool requestClose(drive::WindowId window);
    bool closeDialog(drive::WindowId dialog);
    // The input the driver could not send fails the run.
    bool sent(bool done);
    // Sends one input through send, paced and logged as what.
    bool timedInput(const QString &what, const std::function<bool()> &send);
    bool clickAt(QPoint position);
    // Milliseconds since attach() began, to the microsecond.
    double nowMs() const;
    // A key of the plan, named by its keysym.
    bool tapKey(std::uint32_t keysym);
    // The target's client area; invalid, and the event noted as skipped, for a dialog not shown.
    QRect targetRect(Target target);
    QPoint pointIn(const QRect &rect, int xPermille, int yPermille) const;
    QPoint pointBeside(int xPermille, int yPermille);

    const drive::AbstractDesktop &desktop;
    drive::DesktopDriver &driver;
    drive::Program &program;
    Milliseconds patience;
    testbed::TestBedActions actions;
    drive::WindowId mainWindow = drive::noWindow;
    bool blockedWindowCloses = false;
    QString failureText;
    QStringList recent;
    QElapsedTimer sinceAttach;
    EventLogWriter *log = nullptr;
    ReplayPacer *pacer = nullptr;
    // The event being played, 0 before the first; inputs after the last
    // one, those of the closing checks, are neither logged nor paced.
    int currentEvent = 0;
    bool eventsOver = false;
    int inputsOfEvent = 0;
    double lastAnswerMs = 0;
};

} // namespace monkey

#endif // LOADBED_MONKEYSESSION_H

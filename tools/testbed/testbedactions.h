#ifndef LOADBED_TESTBED_TESTBEDACTIONS_H
#define LOADBED_TESTBED_TESTBEDACTIONS_H

#include "desktopdriver.h"

#include <QPoint>
#include <QString>

#include <functional>

namespace drive {
class Program;
}

namespace testbed {

// What a user does to the running test bed's window and dialog, on any
// desktop, through its driver: the same steps, the same waits and the same
// messages for every tool and test. Each step waits as a user would, for
// what the screen shows (the dialog with the keyboard, the window gone),
// never for a fixed time, and stops waiting once the program has ended or
// the tool is interrupted. On false, lastError() says what went wrong in
// words a failure message can show.
class TestBedActions
{
public:
    using Milliseconds = drive::Milliseconds;
    // Sends one input, described by what, through send; returns what send
    // returned. The default sends it at once.
    using InputSender = std::function<bool(const QString &what, const std::function<bool()> &send)>;

    // patience bounds each wait for the desktop or the program.
    TestBedActions(drive::DesktopDriver &driver, const drive::Program &program, Milliseconds patience);

    // A caller that logs or paces its input hands each one through sender.
    void setInputSender(InputSender sender) { inputSender = std::move(sender); }

    // Waits for the program's first window to be shown and painted: the
    // window, whose button opens the dialog.
    bool waitForWindow();
    // The window as the caller found it otherwise.
    void setWindow(drive::WindowId shown) { mainWindow = shown; }
    drive::WindowId window() const { return mainWindow; }

    // The button fills the window but for the layout's margins.
    QPoint buttonPosition();
    // The dialog shown now, noWindow if none: the toolkit may show it in a
    // new window at each opening, so it is looked up each time.
    drive::WindowId shownDialog();

    // A click on the button once nothing covers it, then the wait for the
    // dialog to be shown with the keyboard. A dialog already shown is the
    // one wanted, and so is one that earlier input shows while the button
    // is covered: a user who sees it open clicks nothing.
    bool openDialog();
    // The dialog the last opening found.
    drive::WindowId dialog() const { return openedDialog; }
    // Escape, to the dialog that has the keyboard, and the wait until it has
    // gone with the window still there.
    bool closeDialogWithEscape();

    // The waits of those steps, for a caller whose own input opens or
    // closes the dialog, named by input in a failure message ("a double
    // click"): until a click on the button reaches it; until a dialog is
    // shown with the keyboard, which dialog() then names; until closing
    // has gone with the window still there.
    bool waitForButton();
    bool waitForDialog(const QString &input);
    bool waitForDialogClosed(drive::WindowId closing, const QString &input);

    // The close a user asks for in a title bar, sent to window; one the
    // program has closed meanwhile needs none.
    bool requestClose(drive::WindowId window);
    // The close of the window, and the wait until the program has ended by
    // itself, not by a crash; its status is the caller's to judge.
    bool closeWindow();

    // Waits until the program answers from its event loop after the input
    // sent so far.
    bool waitForAnswer();

    QString lastError() const { return error; }
    // How the program ended, "the program crashed" or "the program has
    // ended with status 3", as a failure message names it; empty while it
    // runs.
    QString programEnd() const;

private:
    bool fail(const QString &why);
    // A wait that did not end as wanted: on its time-out, what with the
    // patience, then detail; on the program's end, what with that.
    bool failWaiting(const QString &what, const QString &detail = QString());
    // The program has ended, with how, or the tool was interrupted: the
    // reason no wait goes on.
    QString reasonToStop() const;
    // Fails with that reason, where there is one.
    bool stopped();
    bool waitUntil(const std::function<bool()> &condition);
    // The dialog shown now, noWindow if none; of dialogs shown over each
    // other, the one with the keyboard, which Escape closes.
    drive::WindowId frontDialog();
    // That dialog as the one opened; false while none is.
    bool foundDialog();
    // Until nothing covers the button, or instead holds first.
    bool waitForButtonOr(const std::function<bool()> &instead);
    bool waitForDialogShown(const QString &input);
    bool waitForKeyboard();
    bool sent(const QString &what, const std::function<bool()> &send);

    drive::DesktopDriver &driver;
    const drive::Program &program;
    Milliseconds patience;
    InputSender inputSender;
    drive::WindowId mainWindow = drive::noWindow;
    drive::WindowId openedDialog = drive::noWindow;
    QString error;
};

} // namespace testbed

#endif // LOADBED_TESTBED_TESTBEDACTIONS_H

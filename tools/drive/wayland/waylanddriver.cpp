/*
 * Answers questions about windows from sway's IPC, turns input steps into Linux key and button
 * codes for the virtual devices, and grabs pixels through the harness's connection. Single actions
 * go straight to the input object, while a scenario is queued in full and flushed once. Whether a
 * program has dealt with its input is judged from outside, by its context switches in procfs after
 * a round trip to the compositor. No window state is kept here: questions about windows go to the
 * IPC anew.
 */
#include "waylanddriver.h"

#include "screencopy.h"
#include "swaycompositor.h"
#include "swayipc.h"
#include "virtualinput.h"
#include "waylandconnection.h"

#include "procfs.h"

#include <QThread>

#include <array>

#include <linux/input-event-codes.h>

namespace drive::wayland {

// Only references are kept, so the four objects must outlive the driver. WaylandDesktop declares
// its driver as the last member, which destroys it first.
WaylandDriver::WaylandDriver(WaylandConnection &connection, VirtualInput &input, SwayIpc &ipc,
                             const SwayCompositor &sway)
    : connection(connection), input(input), ipc(ipc), sway(sway)
{
}

QRect WaylandDriver::screenRect()
{
    return QRect(QPoint(0, 0), connection.outputSize());
}

bool WaylandDriver::isServerRunning()
{
    return sway.isRunning();
}

QList<WindowId> WaylandDriver::shownWindowsOf(pid_t pid)
{
    QList<WindowId> windows;
    for (const SwayWindow &window : ipc.windowsOf(pid))
        windows.append(window.id);
    return windows;
}

WindowId WaylandDriver::waitForWindowShown(pid_t pid, Milliseconds timeout, WindowId except)
{
    const SwayWindow window = ipc.waitForWindowOf(pid, timeout, except);
    // The IPC marks a missing window by a negative id, which becomes the interface's noWindow.
    return window.id < 0 ? noWindow : window.id;
}

bool WaylandDriver::isWindowShown(WindowId window)
{
    return ipc.windowWithId(window).id >= 0;
}

bool WaylandDriver::waitForWindowHidden(WindowId window, Milliseconds timeout)
{
    return ipc.waitForUnmap(window, timeout);
}

bool WaylandDriver::isWindowActive(WindowId window)
{
    return ipc.windowWithId(window).focused;
}

bool WaylandDriver::waitForWindowActive(WindowId window, Milliseconds timeout)
{
    return ipc.waitForFocus(window, timeout);
}

QRect WaylandDriver::windowGeometry(WindowId window)
{
    return ipc.windowWithId(window).geometry;
}

// sway's IPC tells no stacking order. Nothing lingers over a window here:
// a closed dialog leaves the screen as it leaves the tree, which
// waitForWindowHidden() waits for.
bool WaylandDriver::waitForReachable(WindowId, QPoint, Milliseconds)
{
    return true;
}

bool WaylandDriver::moveWindow(WindowId window, QPoint topLeft, Milliseconds, QString *error)
{
    return ipc.moveWindow(window, topLeft, error);
}

bool WaylandDriver::requestClose(WindowId window, QString *error)
{
    return ipc.requestClose(window, error);
}

QString WaylandDriver::windowName(WindowId window)
{
    return QString::number(window);
}

QString WaylandDriver::describeWindowsOf(pid_t pid)
{
    return ipc.describeWindowsOf(pid);
}

bool WaylandDriver::pointerMotion(QPoint position)
{
    return input.moveTo(position);
}

bool WaylandDriver::pointerPress()
{
    return input.pressButton(BTN_LEFT);
}

bool WaylandDriver::pointerRelease()
{
    return input.releaseButton(BTN_LEFT);
}

bool WaylandDriver::wheel(QPoint position, int steps)
{
    return input.wheel(position, steps);
}

// Queues the steps in their order and sends them with the one flush at the end, whose result is
// the only one returned.
bool WaylandDriver::send(const Scenario &scenario)
{
    const auto tap = [this](quint32 key) {
        input.queueKey(key, true);
        input.queueKey(key, false);
    };
    for (const InputStep &step : scenario.steps()) {
        switch (step.kind) {
        case InputStep::Kind::Motion:
            input.queueMotion(step.position);
            break;
        case InputStep::Kind::Press:
        case InputStep::Kind::Release:
            input.queueButton(BTN_LEFT, step.kind == InputStep::Kind::Press);
            break;
        case InputStep::Kind::Wheel:
            input.queueSteps(step.steps);
            break;
        case InputStep::Kind::KeyTap:
            tap(keyCodeOf(step.key));
            break;
        case InputStep::Kind::CharacterTap:
            tap(keyCodeOfCharacter(step.character));
            break;
        }
    }
    return input.flush();
}

bool WaylandDriver::keyTap(Key key)
{
    return input.tapKey(keyCodeOf(key));
}

bool WaylandDriver::letterTap(char letter)
{
    return input.tapKey(keyCodeOfLetter(letter));
}

bool WaylandDriver::waitForAnswer(pid_t pid, WindowId, Milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    const QByteArray counter("voluntary_ctxt_switches");
    // The round trip comes before the first count; otherwise sleeps from before the compositor
    // handled the input would pass for an answer.
    if (!connection.roundTrip())
        return false;
    // -1 stands for a status without the counter, as when the process is gone.
    const long long before = procfs::statusFields(pid).value(counter, -1);
    if (before < 0)
        return false;
    for (;;) {
        const long long now = procfs::statusFields(pid).value(counter, -1);
        if (now < 0)
            return false;
        // With 40 at the start, 41 is not enough and 42 is an answer: the first sleep may end a
        // pass that began before the events came in.
        if (now >= before + 2)
            return true;
        // The clock is read after the count, so even a zero time-out gets one look.
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(1);
    }
}

QString WaylandDriver::lastError() const
{
    return input.lastError();
}

QImage WaylandDriver::grabSettled(const QRect &area, Milliseconds timeout)
{
    // Clipped to the output: on one 1280 wide, an area 200 wide from x 1200 shrinks to 80. The
    // namespace is needed, as the plain name would find this method.
    return wayland::grabSettled(connection, area & screenRect(), timeout);
}

quint32 WaylandDriver::keyCodeOf(Key key)
{
    switch (key) {
    case Key::Up:
        return KEY_UP;
    case Key::Down:
        return KEY_DOWN;
    case Key::PageUp:
        return KEY_PAGEUP;
    case Key::PageDown:
        return KEY_PAGEDOWN;
    case Key::Home:
        return KEY_HOME;
    case Key::End:
        return KEY_END;
    case Key::Return:
        return KEY_ENTER;
    case Key::Escape:
        return KEY_ESC;
    case Key::Space:
        return KEY_SPACE;
    case Key::Tab:
        return KEY_TAB;
    case Key::Left:
        return KEY_LEFT;
    case Key::Right:
        return KEY_RIGHT;
    case Key::Digit0:
        return KEY_0;
    // Digit4 gives KEY_1 + 3, which is KEY_4. This needs Digit1 to Digit9 to be consecutive
    // enumerators.
    case Key::Digit1:
    case Key::Digit2:
    case Key::Digit3:
    case Key::Digit4:
    case Key::Digit5:
    case Key::Digit6:
    case Key::Digit7:
    case Key::Digit8:
    case Key::Digit9:
        // The row of digits starts at 1; 0 ends it.
        return KEY_1 + quint32(int(key) - int(Key::Digit1));
    }
    return KEY_RESERVED;
}

quint32 WaylandDriver::keyCodeOfLetter(char letter)
{
    // The rows of a US keyboard, each from its first key's code on.
    struct Row
    {
        QByteArray keys;
        quint32 firstCode;
    };
    // Codes rise by one along a row, so a letter's index is its offset: 's' is at 1 in the second
    // row, giving KEY_A + 1, or KEY_S.
    static const std::array<Row, 3> rows{
        {{"qwertyuiop", KEY_Q}, {"asdfghjkl", KEY_A}, {"zxcvbnm", KEY_Z}}};
    for (const Row &row : rows) {
        const int index = letter == 0 ? -1 : int(row.keys.indexOf(letter));
        if (index >= 0)
            return row.firstCode + quint32(index);
    }
    return KEY_RESERVED;
}

quint32 WaylandDriver::keyCodeOfCharacter(char character)
{
    // KEY_1 to KEY_9 follow each other, and KEY_0 comes after them, as on
    // the keyboard.
    if (character == '0')
        return KEY_0;
    // '7' gives KEY_1 + 6, which is KEY_7.
    if (character >= '1' && character <= '9')
        return KEY_1 + quint32(character - '1');
    return keyCodeOfLetter(character);
}

} // namespace drive::wayland

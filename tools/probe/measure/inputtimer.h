#ifndef LOADBED_PROBE_INPUTTIMER_H
#define LOADBED_PROBE_INPUTTIMER_H

#include "painttimer.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include <xcb/xcb.h>

namespace drive::x11 {
class Display;
class Input;
} // namespace drive::x11

namespace probe {

// A connection of its own to the X server, used for nothing but timing: it
// sends one input through XTest and waits for the next DAMAGE report of the
// watched window. Nothing else reads its event queue, and no other request
// shares its socket, so what it measures is the server and the program.
class InputTimer : public PaintTimer
{
public:
    ~InputTimer() override;
    InputTimer(const InputTimer &) = delete;
    InputTimer &operator=(const InputTimer &) = delete;

    static std::unique_ptr<InputTimer> open(const QString &display, QString *error);

    double roundTripMs() override;

    // Reports the window's paints, and its key presses for the echo.
    bool watch(drive::WindowId window, QString *error) override;
    void unwatch() override;

    bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) override;

    Timing timeKey(drive::Key key, std::chrono::milliseconds timeout) override;
    Timing timeWheel(int direction, std::chrono::milliseconds timeout) override;
    Timing timeClick(std::chrono::milliseconds timeout) override;
    Timing timeMotion(QPoint position, std::chrono::milliseconds timeout) override;
    Clock::time_point sendKey(drive::Key key) override;

    QString answer() const override { return QStringLiteral("paint"); }

private:
    explicit InputTimer(std::unique_ptr<drive::x11::Display> display);
    Timing timeButton(int button, std::chrono::milliseconds timeout);
    // Sends what fakeInput queues and waits for the paint; a key's paint
    // counts only once the key itself came back.
    Timing send(const std::function<void()> &fakeInput, bool isKey, std::chrono::milliseconds timeout);
    void rearm();
    void drainEvents();

    std::unique_ptr<drive::x11::Display> display;
    std::unique_ptr<drive::x11::Input> keyboard;
    xcb_connection_t *connection;
    xcb_window_t watched = XCB_WINDOW_NONE;
    uint32_t damage = 0;
    uint8_t damageEventBase = 0;
};

} // namespace probe

#endif // LOADBED_PROBE_INPUTTIMER_H

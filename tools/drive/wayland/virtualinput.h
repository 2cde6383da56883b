#ifndef LOADBED_DRIVE_WAYLAND_VIRTUALINPUT_H
#define LOADBED_DRIVE_WAYLAND_VIRTUALINPUT_H

#include <QPoint>
#include <QString>

#include <memory>

struct zwp_virtual_keyboard_v1;
struct zwlr_virtual_pointer_v1;

namespace drive::wayland {

class WaylandConnection;

// Real input on a Wayland seat: a virtual keyboard and a virtual pointer,
// which the compositor treats as devices of its own seat, as it would a
// USB keyboard and mouse. A seat without them offers a program no keyboard
// or pointer, so they are made before the program starts. Keys are Linux
// input event codes (KEY_ESC, ...), buttons too (BTN_LEFT); positions are
// the output's pixels. Every call returns once the compositor has handled
// it.
class VirtualInput
{
public:
    ~VirtualInput();
    VirtualInput(const VirtualInput &) = delete;
    VirtualInput &operator=(const VirtualInput &) = delete;

    // The keyboard gets the default xkb keymap (evdev rules, pc105, us),
    // compiled by libxkbcommon, before its first key, as the protocol wants.
    static std::unique_ptr<VirtualInput> create(WaylandConnection &connection, QString *error);

    bool moveTo(QPoint position);
    bool pressButton(quint32 button);
    bool releaseButton(quint32 button);
    bool click(QPoint position, quint32 button);
    bool pressKey(quint32 key);
    bool releaseKey(quint32 key);
    bool tapKey(quint32 key);
    // Steps of a mouse wheel at a position: positive steps scroll down,
    // towards the end of a list, as a wheel turned towards the user; the
    // same sign as DesktopDriver::wheel().
    bool wheel(QPoint position, int steps);
    // The same wherever the pointer is.
    bool scroll(int steps);

    // The same requests held back until flush(), which hands them to the
    // compositor in one go and returns once it has handled them: each
    // pointer event in a frame of its own, as a mouse sends them, so that
    // the compositor passes them on together.
    void queueMotion(QPoint position);
    void queueButton(quint32 button, bool pressed);
    void queueSteps(int steps);
    void queueKey(quint32 key, bool pressed);
    bool flush();

    QString lastError() const { return error; }

private:
    explicit VirtualInput(WaylandConnection &connection);

    WaylandConnection &connection;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    QString error;
};

} // namespace drive::wayland

#endif // LOADBED_DRIVE_WAYLAND_VIRTUALINPUT_H

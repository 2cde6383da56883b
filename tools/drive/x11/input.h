#ifndef LOADBED_DRIVE_X11_INPUT_H
#define LOADBED_DRIVE_X11_INPUT_H

#include <QPoint>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace drive::x11 {

class Display;

// Real input through XTest on a display, in root coordinates, as the server
// gets it from a keyboard and a mouse. Each call flushes.
class Input
{
public:
    explicit Input(Display &display);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    void moveTo(QPoint position);
    void pressButton(int button);   // 1 left, 2 middle, 3 right, 4/5 wheel
    void releaseButton(int button);
    void click(QPoint position, int button = 1);
    void wheel(QPoint position, int steps);  // positive: down

    // A press and release of the key of keysym (XK_* of <X11/keysym.h>); a
    // keysym found only on a key's shift level is typed with Shift held.
    void tapKey(xcb_keysym_t keysym);

    // The same requests held back until flush(), which hands them to the
    // server in one go, as a busy program then reads them.
    void queueMotion(QPoint position);
    void queueButton(int button, bool pressed);
    void queueWheel(int steps);
    void queueKeyTap(xcb_keysym_t keysym);
    void flush();

    // The key that types keysym unshifted, 0 if none: for a caller that
    // sends the key itself and times it.
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym);

private:
    struct Key
    {
        xcb_keycode_t code = 0;
        bool shifted = false;
    };
    Key keyFor(xcb_keysym_t keysym);
    void fake(uint8_t type, uint8_t detail);

    Display &display;
    xcb_key_symbols_t *keySymbols;
};

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_INPUT_H

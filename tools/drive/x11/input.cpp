/*
 * Turns pointer and keyboard actions into XTest requests on the connection of the Display it was
 * given. The queue methods write the requests; moveTo, click, tapKey and the like go through them
 * and then flush, so queued and immediate input share one stream in call order. Keys are named by
 * keysym: keyFor finds the key, and queueKeyTap adds Shift where the keysym needs it.
 */
#include "input.h"

#include "display.h"
#include "xcbreply.h"

#include <QtGlobal>

#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <cstdlib>

namespace drive::x11 {

Input::Input(Display &display)
    : display(display), keySymbols(xcb_key_symbols_alloc(display.connection()))
{
}

Input::~Input()
{
    xcb_key_symbols_free(keySymbols);
}

void Input::fake(uint8_t type, uint8_t detail)
{
    xcb_test_fake_input(display.connection(), type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
}

void Input::queueMotion(QPoint position)
{
    // Detail 0 makes the motion absolute, and with the root window named, the position counts from
    // the root's corner.
    xcb_test_fake_input(display.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, display.root(),
                        static_cast<int16_t>(position.x()), static_cast<int16_t>(position.y()), 0);
}

void Input::queueWheel(int steps)
{
    const auto button = static_cast<uint8_t>(steps > 0 ? 5 : 4);
    for (int i = 0; i < std::abs(steps); ++i) {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
}

void Input::queueButton(int button, bool pressed)
{
    fake(pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button));
}

void Input::flush()
{
    display.flush();
}

void Input::moveTo(QPoint position)
{
    queueMotion(position);
    flush();
}

void Input::pressButton(int button)
{
    queueButton(button, true);
    flush();
}

void Input::releaseButton(int button)
{
    queueButton(button, false);
    flush();
}

void Input::click(QPoint position, int button)
{
    moveTo(position);
    pressButton(button);
    releaseButton(button);
}

void Input::wheel(QPoint position, int steps)
{
    queueMotion(position);
    queueWheel(steps);
    flush();
}

// The unshifted position wins.
Input::Key Input::keyFor(xcb_keysym_t keysym)
{
    Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(keySymbols, keysym));
    Key shifted;
    // The first shift match is kept but the loop goes on, as a later key may have the keysym
    // unshifted. A null list, when no key has it, ends the loop at once.
    for (const xcb_keycode_t *code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) {
        if (xcb_key_symbols_get_keysym(keySymbols, *code, 0) == keysym)
            return {*code, false};
        if (shifted.code == 0 && xcb_key_symbols_get_keysym(keySymbols, *code, 1) == keysym)
            shifted = {*code, true};
    }
    if (shifted.code == 0)
        qWarning("drive: keysym 0x%x is on no key of this server", keysym);
    return shifted;
}

xcb_keycode_t Input::keycodeOf(xcb_keysym_t keysym)
{
    const Key key = keyFor(keysym);
    // A caller that sends this one key without Shift would type another character, so a shifted
    // match counts as none.
    return key.shifted ? xcb_keycode_t(0) : key.code;
}

void Input::tapKey(xcb_keysym_t keysym)
{
    queueKeyTap(keysym);
    flush();
}

void Input::queueKeyTap(xcb_keysym_t keysym)
{
    const Key key = keyFor(keysym);
    if (key.code == 0)
        return;
    // Shift goes down before the key and up after it, so that the key is read at its shift level.
    const Key shift = key.shifted ? keyFor(XK_Shift_L) : Key();
    if (shift.code != 0)
        fake(XCB_KEY_PRESS, shift.code);
    fake(XCB_KEY_PRESS, key.code);
    fake(XCB_KEY_RELEASE, key.code);
    if (shift.code != 0)
        fake(XCB_KEY_RELEASE, shift.code);
}

} // namespace drive::x11

#ifndef LOADBED_PROBE_XCBEVENTDETAIL_H
#define LOADBED_PROBE_XCBEVENTDETAIL_H

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>

// What the trace keeps of an X event: its type, the detail that tells a key
// or button from another (the XInput 2 event type of a generic event), and
// its server time, 0 for an event that carries none.
struct XcbEventDetail
{
    uint8_t responseType = 0;
    uint32_t detail = 0;
    uint32_t serverTime = 0;
};

inline XcbEventDetail xcbEventDetail(const xcb_generic_event_t *event)
{
    XcbEventDetail result;
    result.responseType = event->response_type & 0x7f;
    if (result.responseType >= XCB_KEY_PRESS && result.responseType <= XCB_LEAVE_NOTIFY) {
        // Key, button, motion, enter and leave events share this layout.
        const auto *input = reinterpret_cast<const xcb_key_press_event_t *>(event);
        result.detail = input->detail;
        result.serverTime = input->time;
    } else if (result.responseType == XCB_GE_GENERIC) {
        // The pointer comes through XInput 2, whose device events share the
        // layout of a button press.
        const auto *generic = reinterpret_cast<const xcb_input_button_press_event_t *>(event);
        result.detail = generic->event_type;
        result.serverTime = generic->time;
    } else if (result.responseType == XCB_PROPERTY_NOTIFY) {
        // Which property changed: the atom.
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        result.detail = property->atom;
        result.serverTime = property->time;
    }
    return result;
}

#endif // LOADBED_PROBE_XCBEVENTDETAIL_H

#include "virtualinput.h"

#include "waylandconnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <chrono>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace drive::wayland {

namespace {

// Event times in milliseconds of the monotonic clock, as libinput gives
// them for real devices.
quint32 now()
{
    using namespace std::chrono;
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The default keymap as text, as a keyboard hands it to the compositor.
QByteArray defaultKeymap(QString *error)
{
    QByteArray text;
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap *keymap = context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (keymap) {
        char *string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = QByteArray(string);
        std::free(string);
        xkb_keymap_unref(keymap);
    }
    if (context)
        xkb_context_unref(context);
    if (text.isEmpty())
        *error = QStringLiteral("libxkbcommon could not compile the default keymap (Debian package xkb-data)");
    return text;
}

// The compositor maps the keymap from a file descriptor: a memory file
// with the text and its terminating zero.
int keymapFile(const QByteArray &keymap, QString *error)
{
    const int fd = memfd_create("loadbed-keymap", MFD_CLOEXEC);
    const qsizetype size = keymap.size() + 1;
    if (fd < 0 || write(fd, keymap.constData(), size_t(size)) != size) {
        *error = QStringLiteral("cannot hand the keymap over: %1").arg(systemError());
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

} // namespace

VirtualInput::VirtualInput(WaylandConnection &connection)
    : connection(connection)
{
}

VirtualInput::~VirtualInput()
{
    if (pointer)
        zwlr_virtual_pointer_v1_destroy(pointer);
    if (keyboard)
        zwp_virtual_keyboard_v1_destroy(keyboard);
    connection.roundTrip();
}

std::unique_ptr<VirtualInput> VirtualInput::create(WaylandConnection &connection, QString *error)
{
    std::unique_ptr<VirtualInput> self(new VirtualInput(connection));
    const QByteArray keymap = defaultKeymap(error);
    if (keymap.isEmpty())
        return nullptr;
    const int fd = keymapFile(keymap, error);
    if (fd < 0)
        return nullptr;
    self->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection.keyboardManager(),
                                                                            connection.seat());
    zwp_virtual_keyboard_v1_keymap(self->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, quint32(keymap.size() + 1));
    self->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(connection.pointerManager(),
                                                                          connection.seat());
    const bool created = connection.roundTrip(error);
    close(fd);
    if (!created) {
        *error = QStringLiteral("cannot create the virtual keyboard and pointer: %1").arg(*error);
        return nullptr;
    }
    return self;
}

bool VirtualInput::flush()
{
    return connection.roundTrip(&error);
}

void VirtualInput::queueMotion(QPoint position)
{
    const QSize extent = connection.outputSize();
    zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), quint32(qBound(0, position.x(), extent.width() - 1)),
                                            quint32(qBound(0, position.y(), extent.height() - 1)),
                                            quint32(extent.width()), quint32(extent.height()));
    zwlr_virtual_pointer_v1_frame(pointer);
}

bool VirtualInput::moveTo(QPoint position)
{
    queueMotion(position);
    return flush();
}

void VirtualInput::queueButton(quint32 button, bool pressed)
{
    zwlr_virtual_pointer_v1_button(pointer, now(), button,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
}

bool VirtualInput::pressButton(quint32 button)
{
    queueButton(button, true);
    return flush();
}

bool VirtualInput::releaseButton(quint32 button)
{
    queueButton(button, false);
    return flush();
}

bool VirtualInput::click(QPoint position, quint32 button)
{
    return moveTo(position) && pressButton(button) && releaseButton(button);
}

void VirtualInput::queueKey(quint32 key, bool pressed)
{
    zwp_virtual_keyboard_v1_key(keyboard, now(), key,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

bool VirtualInput::pressKey(quint32 key)
{
    queueKey(key, true);
    return flush();
}

bool VirtualInput::releaseKey(quint32 key)
{
    queueKey(key, false);
    return flush();
}

bool VirtualInput::tapKey(quint32 key)
{
    return pressKey(key) && releaseKey(key);
}

bool VirtualInput::wheel(QPoint position, int steps)
{
    return moveTo(position) && scroll(steps);
}

// One frame per step, as a wheel's clicks come; a step is 15 degrees,
// which libinput reports as a value of 15 as well. The axis grows
// downwards, as the list's positive steps do. The compositor's virtual
// pointer holds an axis back until its frame but passes a motion on at
// once: a motion queued after the steps must find their frame ended, or
// they would reach no window at all.
void VirtualInput::queueSteps(int steps)
{
    const int direction = steps > 0 ? 1 : -1;
    for (int step = 0; step < qAbs(steps); ++step) {
        zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer, now(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                              wl_fixed_from_int(15 * direction), direction);
        zwlr_virtual_pointer_v1_frame(pointer);
    }
}

bool VirtualInput::scroll(int steps)
{
    for (int step = 0; step < qAbs(steps); ++step) {
        queueSteps(steps > 0 ? 1 : -1);
        if (!flush())
            return false;
    }
    return true;
}

} // namespace drive::wayland

/*
 * Finds, inspects and waits for a program's windows on an X server over one xcb connection. An
 * object is handed out only once the connection stands and the server offers XTest. Windows are
 * found by walking the tree from the root, looking below a manager's frame for the client, and
 * comparing the pid that the client states. The waits share one polling loop, which makes a round
 * trip before each look instead of reading events. Windows can vanish between two requests, so a
 * window query without a reply gives an empty or negative result, not an error.
 */
#include "display.h"

#include "procfs.h"
#include "xcbreply.h"

#include <QStringList>
#include <QThread>

#include <xcb/xtest.h>

namespace drive::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// The server lists children from the bottom of the stack to the top. A window destroyed meanwhile
// gives no reply, and so an empty list.
QList<xcb_window_t> childrenOf(xcb_connection_t *c, xcb_window_t window)
{
    QList<xcb_window_t> children;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree)
        return children;
    const xcb_window_t *first = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        children.append(first[i]);
    return children;
}

bool hasProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    // A length of 0 asks for no data: the reply's type alone tells whether the property exists,
    // being None when it does not.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

// What a window manager puts around a client: the client is the one below
// that carries WM_STATE, searched breadth first as xprop and xdotool do.
xcb_window_t clientBelow(xcb_connection_t *c, xcb_window_t frame, xcb_atom_t wmState)
{
    QList<xcb_window_t> level = childrenOf(c, frame);
    while (!level.isEmpty()) {
        QList<xcb_window_t> next;
        for (xcb_window_t window : level) {
            if (hasProperty(c, window, wmState))
                return window;
            next.append(childrenOf(c, window));
        }
        // A level is searched to its end before the next begins, so the client nearest to the
        // frame wins over one nested deeper.
        level = next;
    }
    return XCB_WINDOW_NONE;
}

} // namespace

Display::~Display()
{
    // xcb_connect() returns an object even when it fails, and that too must be given to
    // xcb_disconnect(). A failed open() gets here when its unique_ptr goes out of scope.
    if (c)
        xcb_disconnect(c);
}

std::unique_ptr<Display> Display::open(const QString &name, QString *error)
{
    std::unique_ptr<Display> display(new Display);
    int screenNumber = 0;
    const QByteArray encodedName = name.toLocal8Bit();
    // With a null name xcb takes the display from the DISPLAY variable. It also fills in the
    // screen number, which is 2 for ":1.2".
    display->c = xcb_connect(encodedName.isEmpty() ? nullptr : encodedName.constData(), &screenNumber);
    if (xcb_connection_has_error(display->c)) {
        *error = QStringLiteral("cannot connect to X display \"%1\"").arg(name);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display->c));
    // Screens can only be reached by stepping through them: for number 2 the iterator advances
    // twice from the first.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    display->screen = screens.data;

    // xcb owns this reply and keeps it with the connection, so it must not be freed, unlike the
    // other replies here.
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(display->c, &xcb_test_id);
    if (!xtest || !xtest->present) {
        *error = QStringLiteral("X display \"%1\" has no XTest extension").arg(name);
        return nullptr;
    }
    return display;
}

QRect Display::screenRect() const
{
    return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
}

xcb_atom_t Display::atom(const char *name)
{
    const QByteArray key(name);
    const auto known = atoms.constFind(key);
    if (known != atoms.constEnd())
        return known.value();
    // The 0 for only_if_exists lets the server create an atom it does not know yet. An atom keeps
    // its value as long as the server runs, so the cached one stays good.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(key.size()), name), nullptr));
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    atoms.insert(key, atom);
    return atom;
}

void Display::flush()
{
    xcb_flush(c);
}

void Display::sync()
{
    // The answer itself is not used. The server handles a connection's requests in order, so a
    // reply to this one shows that those before it have been processed.
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Looks at least once, even with a zero time-out, and prefers a condition that holds to an expired
// deadline. A broken connection ends the wait early, since nothing more could change.
bool Display::waitUntil(const std::function<bool()> &condition, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        sync();
        if (condition())
            return true;
        if (Clock::now() >= deadline || xcb_connection_has_error(c))
            return false;
        QThread::msleep(10);
    }
}

QList<xcb_window_t> Display::clientWindowsOf(pid_t pid)
{
    const xcb_atom_t wmState = atom("WM_STATE");
    const xcb_atom_t wmPid = atom("_NET_WM_PID");
    // A program puts the pid it knows itself by, which in a sandbox's pid
    // namespace is not the one that this process sees.
    const pid_t ownPid = procfs::ownPid(pid);
    QList<xcb_window_t> clients;
    for (xcb_window_t topLevel : childrenOf(c, root())) {
        xcb_window_t client = topLevel;
        // A window with WM_STATE is a client without a frame. If neither it nor anything below has
        // the property, the top-level window itself is tried, which covers windows that no manager
        // handles.
        if (!hasProperty(c, topLevel, wmState)) {
            const xcb_window_t below = clientBelow(c, topLevel, wmState);
            if (below != XCB_WINDOW_NONE)
                client = below;
        }
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, client, wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // One CARDINAL of 32 bits was asked for, so anything but 4 bytes means that the pid is
        // absent or of another type, and reading it would be wrong.
        if (!reply || xcb_get_property_value_length(reply.get()) != 4)
            continue;
        const auto owner = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        if (static_cast<pid_t>(owner) == ownPid && !clients.contains(client))
            clients.append(client);
    }
    return clients;
}

QList<xcb_window_t> Display::viewableWindowsOf(pid_t pid)
{
    QList<xcb_window_t> viewable;
    for (xcb_window_t window : clientWindowsOf(pid)) {
        if (isViewable(window))
            viewable.append(window);
    }
    return viewable;
}

// Returns the first viewable window other than the excepted one, or XCB_WINDOW_NONE after the
// time-out.
xcb_window_t Display::waitForWindowOf(pid_t pid, Milliseconds timeout, xcb_window_t except)
{
    xcb_window_t found = XCB_WINDOW_NONE;
    waitUntil(
        [&] {
            for (xcb_window_t window : viewableWindowsOf(pid)) {
                if (window != except) {
                    found = window;
                    return true;
                }
            }
            // A program that is gone will show no window, so this ends the wait at once; found is
            // still XCB_WINDOW_NONE then.
            return procfs::isGone(pid);
        },
        timeout);
    return found;
}

bool Display::waitForFocus(xcb_window_t window, Milliseconds timeout)
{
    return waitUntil([&] { return inputFocus() == window; }, timeout);
}

bool Display::isViewable(xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // Viewable is stricter than mapped: the ancestors must be mapped too, so a client inside an
    // unmapped frame does not count.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool Display::isManaged(xcb_window_t window)
{
    return hasProperty(c, window, atom("WM_STATE"));
}

QRect Display::geometryOnRoot(xcb_window_t window)
{
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // A window's own x and y are relative to its parent, which may be a frame. Translating its
    // point 0,0 to the root gives the place on the screen.
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr));
    if (!geometry || !origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

// The child of the root that holds the window: its frame under a manager.
xcb_window_t Display::topLevelOf(xcb_window_t window)
{
    xcb_window_t topLevel = window;
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        // The root has no parent, so asking for the root's own top level returns the root instead
        // of climbing on.
        if (tree->parent == root() || tree->parent == XCB_WINDOW_NONE)
            return topLevel;
        topLevel = tree->parent;
    }
}

QRect Display::frameGeometryOnRoot(xcb_window_t window)
{
    const xcb_window_t topLevel = topLevelOf(window);
    if (topLevel == XCB_WINDOW_NONE)
        return QRect();
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, topLevel), nullptr));
    if (!geometry)
        return QRect();
    // The border, if any, belongs to what the user sees of the frame.
    const int border = geometry->border_width;
    // X gives the position of the border's outer corner but a size without the border. A frame 100
    // wide with a border of 2 thus covers 104.
    return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
}

bool Display::isTopmostAt(xcb_window_t window, QPoint position)
{
    // Translating a point of the root to the root names the mapped child
    // that is on top there.
    Reply<xcb_translate_coordinates_reply_t> hit(xcb_translate_coordinates_reply(
        c,
        xcb_translate_coordinates(c, root(), root(), static_cast<int16_t>(position.x()),
                                  static_cast<int16_t>(position.y())),
        nullptr));
    // The hit is a child of the root, so it is compared with the window's top level: under a
    // manager that is the frame, not the client.
    return hit && hit->child != XCB_WINDOW_NONE && hit->child == topLevelOf(window);
}

bool Display::isPointerGrabbed()
{
    // The server tells only by refusing a grab of our own.
    Reply<xcb_grab_pointer_reply_t> attempt(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, root(), XCB_EVENT_MASK_NO_EVENT, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (attempt && attempt->status == XCB_GRAB_STATUS_SUCCESS) {
        // The successful attempt has itself grabbed the pointer, so it is released at once. The
        // flush matters because an ungrab has no reply to wait for and could stay in the buffer.
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return false;
    }
    return true;
}

QByteArray Display::windowClass(xcb_window_t window)
{
    // The length counts units of 4 bytes, so up to 1024 bytes are read. The value is two strings,
    // instance and class, each ended by a null byte, which the result keeps.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!reply)
        return QByteArray();
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

xcb_window_t Display::inputFocus()
{
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The focus can also be None or PointerRoot, which are special values and not windows.
    return reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
}

QString Display::describeWindowsOf(pid_t pid)
{
    QStringList windows;
    for (const xcb_window_t window : clientWindowsOf(pid)) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        const QRect geometry = geometryOnRoot(window);
        // Gives for each window its id in hexadecimal, the class strings with spaces for their
        // null bytes, the map state (-1 without a reply), and position and size.
        windows.append(QStringLiteral("0x%1 %2 map state %3 at %4,%5 %6x%7")
                           .arg(window, 0, 16)
                           .arg(QString::fromLatin1(windowClass(window).replace('\0', ' ').trimmed()))
                           .arg(attributes ? attributes->map_state : -1)
                           .arg(geometry.x())
                           .arg(geometry.y())
                           .arg(geometry.width())
                           .arg(geometry.height()));
    }
    return windows.isEmpty() ? QStringLiteral("no window") : windows.join(QLatin1String("; "));
}

void Display::requestClose(xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window. That program decides what to do, so the window may still be there on return.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    flush();
}

} // namespace drive::x11

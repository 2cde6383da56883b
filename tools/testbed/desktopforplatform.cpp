/*
 * Picks the desktop class by an exact, case-sensitive match on the platform name; x11Options has
 * no effect when that name is "wayland".
 */
#include "desktopforplatform.h"

#include "waylanddesktop.h"

namespace testbed {

std::unique_ptr<drive::AbstractDesktop> makeDesktop(const QString &platform,
                                                    const drive::x11::X11Desktop::Options &x11Options)
{
    if (platform == QLatin1String("wayland"))
        return std::make_unique<drive::wayland::WaylandDesktop>();
    return std::make_unique<drive::x11::X11Desktop>(x11Options);
}

} // namespace testbed

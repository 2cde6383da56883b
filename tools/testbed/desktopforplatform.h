#ifndef LOADBED_TESTBED_DESKTOPFORPLATFORM_H
#define LOADBED_TESTBED_DESKTOPFORPLATFORM_H

#include "abstractdesktop.h"
#include "x11desktop.h"

#include <QString>

#include <memory>

namespace testbed {

// A private desktop for Qt's platform plugin, not yet started: "wayland"
// is a headless sway, anything else the X11 one with x11Options.
std::unique_ptr<drive::AbstractDesktop> makeDesktop(const QString &platform,
                                                    const drive::x11::X11Desktop::Options &x11Options = {});

} // namespace testbed

#endif // LOADBED_TESTBED_DESKTOPFORPLATFORM_H

#ifndef LOADBED_DRIVE_WAYLAND_WAYLANDDESKTOP_H
#define LOADBED_DRIVE_WAYLAND_WAYLANDDESKTOP_H

#include "abstractdesktop.h"
#include "swaycompositor.h"
#include "swayipc.h"
#include "virtualinput.h"
#include "waylandconnection.h"
#include "waylanddriver.h"

#include <memory>

namespace drive::wayland {

// A private Wayland desktop for one run: in order of start, a headless
// compositor (sway), a D-Bus session bus in a runtime directory of its own,
// the harness's connection with its virtual keyboard and pointer (made
// before any program starts, so that the program finds a seat with both),
// and the compositor's IPC; on request the accessibility bus with its
// registry. Programs on it run Qt's native Wayland platform.
// It stops them in the reverse order, when asked or when destroyed, also
// after a failed start, and stops what carries its mark.
class WaylandDesktop : public AbstractDesktop
{
public:
    WaylandDesktop() = default;
    ~WaylandDesktop() override;

    bool isStarted() const override { return input != nullptr; }
    QProcessEnvironment environment() const override;
    QString platform() const override { return QStringLiteral("wayland"); }
    DesktopDriver &driver() override { return *windowDriver; }
    QString describe() const override;

    WaylandConnection &connection() { return *harnessConnection; }
    VirtualInput &virtualInput() { return *input; }
    SwayIpc &compositorIpc() { return ipc; }
    SwayCompositor &compositor() { return sway; }
    QRect outputRect() const { return QRect(QPoint(0, 0), harnessConnection->outputSize()); }

private:
    bool startParts(QString *error) override;
    void stopParts() override;
    QList<Part> parts() const override;

    SwayCompositor sway;
    std::unique_ptr<WaylandConnection> harnessConnection;
    std::unique_ptr<VirtualInput> input;
    SwayIpc ipc;
    std::unique_ptr<WaylandDriver> windowDriver;
};

} // namespace drive::wayland

#endif // LOADBED_DRIVE_WAYLAND_WAYLANDDESKTOP_H

#ifndef LOADBED_DRIVE_ACCESSIBILITYBUS_H
#define LOADBED_DRIVE_ACCESSIBILITYBUS_H

#include "childprocess.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace drive {

// The accessibility bus of AT-SPI as a desktop with a screen reader runs it:
// at-spi-bus-launcher (Debian's at-spi2-core) on the session bus, with
// accessibility and a screen reader turned on through its status
// properties, its own bus daemon, and the registry (at-spi2-registryd) on
// that. Qt's bridge sees it through the
// session bus and becomes active in every program started afterwards.
class AccessibilityBus
{
public:
    AccessibilityBus() = default;
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    // Another user whom the bus lets in besides its own: a root's program
    // runs as one in its sandbox (rootprogram.h), and the bus, which takes
    // only its own user, would turn its bridge away. The bus's
    // configuration that says so is made in configDirectory, the desktop's
    // own, which only this user may write, and shown to the bus alone.
    struct Guest
    {
        uid_t user;
        QString configDirectory;
    };

    // The environment names the session bus and the display. Returns once
    // the registry answers on the accessibility bus.
    bool start(const QProcessEnvironment &environment, QString *error, const std::optional<Guest> &guest = std::nullopt,
               Milliseconds timeout = Milliseconds(10000));
    // The launcher takes its bus daemon down with it, and the registry
    // leaves once its bus is gone.
    void stop();
    // Of the accessibility bus itself; empty when not running.
    QString address() const { return busAddress; }

private:
    bool startLauncher(const QString &executable, const QProcessEnvironment &environment,
                       const std::optional<Guest> &guest, QString *error);

    ChildProcess launcher;
    QString busAddress;
};

} // namespace drive

#endif // LOADBED_DRIVE_ACCESSIBILITYBUS_H

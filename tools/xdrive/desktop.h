#ifndef LOADBED_XDRIVE_DESKTOP_H
#define LOADBED_XDRIVE_DESKTOP_H

#include "abstractdesktop.h"
#include "accessibilitybus.h"
#include "display.h"
#include "input.h"
#include "sessionbus.h"
#include "windowmanager.h"
#include "xvfbserver.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace xdrive {

// A private desktop for one run: in order of start, an X server (Xvfb), a
// window manager (openbox), a D-Bus session bus and, on request, the
// accessibility bus with its registry, all in a runtime directory of their
// own. It stops them in the reverse order, when asked or when destroyed,
// also after a failed start. Everything started with its environment
// carries its mark, so what outlives it can be found, whoever started it.
class Desktop : public AbstractDesktop
{
public:
    struct Options
    {
        bool windowManager = true;
        bool accessibility = false;
        // Attach to this running X display instead of starting anything:
        // the caller's own session bus, if any, stays.
        QString existingDisplay;
        XvfbServer::Options server;
    };

    Desktop();
    explicit Desktop(const Options &options);
    ~Desktop() override;

    // Starts or stops the accessibility bus on the running desktop, so that
    // runs with and without it share one X server.
    bool setAccessibility(bool on, QString *error);
    bool isStarted() const override { return connection != nullptr; }
    QString platform() const override { return QStringLiteral("xcb"); }

    QString displayName() const { return xDisplayName; }
    // The harness's own connection and its input.
    Display &display() { return *connection; }
    Input &input() { return *fakeInput; }
    XvfbServer &server() { return xvfb; }
    QString accessibilityBusAddress() const { return accessibilityBus.address(); }

    QProcessEnvironment environment() const override;

private:
    bool startParts(QString *error) override;
    // What outlives them is typically a bus that a program started for
    // itself.
    void stopParts() override;

    Options options;
    QString xDisplayName;
    XvfbServer xvfb;
    WindowManager windowManager;
    SessionBus sessionBus;
    AccessibilityBus accessibilityBus;
    std::unique_ptr<Display> connection;
    std::unique_ptr<Input> fakeInput;
};

} // namespace xdrive

#endif // LOADBED_XDRIVE_DESKTOP_H

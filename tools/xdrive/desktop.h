#ifndef LOADBED_XDRIVE_DESKTOP_H
#define LOADBED_XDRIVE_DESKTOP_H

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
class Desktop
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
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    bool start(QString *error);
    // Starts or stops the accessibility bus on the running desktop, so that
    // runs with and without it share one X server.
    bool setAccessibility(bool on, QString *error);
    // Stops everything in the reverse order of start. Returns what was
    // still running with the desktop's mark after a grace period (a bus
    // that a program started for itself, say), each as "name (pid)"; those
    // are then killed. Nothing is left either way.
    QStringList stop();
    bool isStarted() const { return connection != nullptr; }

    QString displayName() const { return xDisplayName; }
    // The harness's own connection and its input.
    Display &display() { return *connection; }
    Input &input() { return *fakeInput; }
    XvfbServer &server() { return xvfb; }
    QString accessibilityBusAddress() const { return accessibilityBus.address(); }

    // The environment for a program on this desktop: this process's own,
    // without any display, bus, runtime directory or Qt platform it names,
    // and with this desktop's.
    QProcessEnvironment environment() const;

    // This process's environment without any of that: a program started
    // with it finds no desktop.
    static QProcessEnvironment environmentWithoutDesktop();

private:
    bool startParts(QString *error);
    QStringList stopLeftovers();

    Options options;
    // LOADBED_DESKTOP_<id>=1: a name of its own for each desktop, so that
    // a desktop started from a program on another one keeps both marks.
    QByteArray mark;
    QString runtimeDirectory;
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

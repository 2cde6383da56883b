#ifndef LOADBED_DRIVE_X11_DESKTOP_H
#define LOADBED_DRIVE_X11_DESKTOP_H

#include "abstractdesktop.h"
#include "display.h"
#include "input.h"
#include "pinger.h"
#include "windowmanager.h"
#include "x11driver.h"
#include "xvfbserver.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace drive::x11 {

// A private desktop for one run: in order of start, an X server (Xvfb), a
// window manager (openbox) and a D-Bus session bus, all in a runtime
// directory of their own, and on request the accessibility bus with its
// registry. It stops them in the reverse order, when asked or when destroyed,
// also after a failed start. Everything started with its environment
// carries its mark, so what outlives it can be found, whoever started it.
class X11Desktop : public AbstractDesktop
{
public:
    struct Options
    {
        bool windowManager = true;
        // Attach to this running X display instead of starting a desktop:
        // the caller's own session bus, if any, stays. Without one, the
        // programs get a private bus; they would otherwise start one bound
        // to that display through dbus-launch, which outlives them all.
        QString existingDisplay;
        XvfbServer::Options server;
        // The root window's colour as 0xRRGGBB; negative: the server's own.
        qint64 background = -1;
    };

    X11Desktop();
    explicit X11Desktop(const Options &options);
    ~X11Desktop() override;

    bool isStarted() const override { return connection != nullptr; }
    QString platform() const override { return QStringLiteral("xcb"); }
    DesktopDriver &driver() override { return *windowDriver; }
    QString describe() const override { return QStringLiteral("display %1").arg(xDisplayName); }

    QString displayName() const { return xDisplayName; }
    // The harness's own connection and its input.
    Display &display() { return *connection; }
    Input &input() { return *fakeInput; }
    XvfbServer &server() { return xvfb; }

    QProcessEnvironment environment() const override;

private:
    bool startParts(QString *error) override;
    // What outlives them is typically a bus that a program started for
    // itself.
    void stopParts() override;
    QList<Part> parts() const override;
    void paintBackground(quint32 colour);

    Options options;
    QString xDisplayName;
    XvfbServer xvfb;
    WindowManager windowManager;
    std::unique_ptr<Display> connection;
    std::unique_ptr<Input> fakeInput;
    std::unique_ptr<Pinger> pinger;
    std::unique_ptr<X11Driver> windowDriver;
};

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_DESKTOP_H

#include "accessibilitybus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>
#include <QVariant>

namespace drive {

namespace {

using Clock = std::chrono::steady_clock;

// Where Debian 12 and later put the launcher, and where earlier releases did.
QString findLauncher()
{
    for (const char *path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
        QString found = ChildProcess::findExecutable(QString::fromLatin1(path));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

// The bus's configuration as the launcher takes it: an administrator's in
// /etc where there is one, Debian's default otherwise.
QString systemBusConfig()
{
    for (const char *path : {"/etc/at-spi2/accessibility.conf", "/usr/share/defaults/at-spi2/accessibility.conf"}) {
        if (QFileInfo::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QString();
}

bool writeFile(const QString &path, const QByteArray &contents, QString *error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(contents) == contents.size())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

// A connection of this object's own, named so that it never meets the
// process's default session bus.
class BusConnection
{
public:
    explicit BusConnection(const QString &address)
        : name(QStringLiteral("loadbed-drive-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          connection(QDBusConnection::connectToBus(address, name))
    {
    }
    ~BusConnection() { QDBusConnection::disconnectFromBus(name); }
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;

    QDBusConnection &get() { return connection; }

private:
    QString name;
    QDBusConnection connection;
};

} // namespace

AccessibilityBus::~AccessibilityBus()
{
    stop();
}

bool AccessibilityBus::start(const QProcessEnvironment &environment, QString *error,
                             const std::optional<Guest> &guest, Milliseconds timeout)
{
    stop();
    const QString executable = findLauncher();
    if (executable.isEmpty()) {
        *error = QStringLiteral("at-spi-bus-launcher not found (Debian package at-spi2-core)");
        return false;
    }
    BusConnection session(environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    if (!session.get().isConnected()) {
        *error = QStringLiteral("cannot connect to the session bus: %1").arg(session.get().lastError().message());
        return false;
    }
    if (!startLauncher(executable, environment, guest, error))
        return false;

    // Asked before the launcher owns its name, the session bus would start
    // a second one from its service file; so it is asked not to.
    QDBusMessage getAddress = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress"));
    getAddress.setAutoStartService(false);
    const auto deadline = Clock::now() + timeout;
    QString lastError;
    while (busAddress.isEmpty()) {
        const QDBusMessage reply = session.get().call(getAddress, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            busAddress = reply.arguments().constFirst().toString();
        else
            lastError = reply.errorMessage();
        if (busAddress.isEmpty() && (!launcher.isRunning() || Clock::now() >= deadline)) {
            *error = launcher.stopWithReason(!launcher.isRunning()
                                                 ? QStringLiteral("ended at start")
                                                 : QStringLiteral("gave no bus address within %1 ms (%2)")
                                                       .arg(timeout.count())
                                                       .arg(lastError));
            return false;
        }
        if (busAddress.isEmpty())
            QThread::msleep(20);
    }

    // Accessibility on, as a screen reader's start turns it on: newer
    // launchers take it only this way, not as an option. IsEnabled is what
    // turns the toolkits' bridges on; ScreenReaderEnabled, which newer
    // launchers no longer have, is set where it is there.
    const auto enable = [&](const char *property) {
        QDBusMessage set = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QString::fromLatin1(property)
            << QVariant::fromValue(QDBusVariant(true));
        return session.get().call(set, QDBus::Block, int(timeout.count()));
    };
    const QDBusMessage enabled = enable("IsEnabled");
    if (enabled.type() != QDBusMessage::ReplyMessage) {
        *error = launcher.stopWithReason(QStringLiteral("did not take IsEnabled: %1").arg(enabled.errorMessage()));
        busAddress.clear();
        return false;
    }
    enable("ScreenReaderEnabled");

    // The registry is started by its bus on the first call to it; a program
    // that comes later finds it there and embeds itself at once.
    BusConnection accessibility(busAddress);
    const QDBusMessage registered = accessibility.get().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                       QStringLiteral("/org/a11y/atspi/registry"),
                                       QStringLiteral("org.a11y.atspi.Registry"),
                                       QStringLiteral("GetRegisteredEvents")),
        QDBus::Block, int(timeout.count()));
    if (registered.type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("the accessibility registry does not answer: %1").arg(registered.errorMessage());
        stop();
        return false;
    }
    return true;
}

// The launcher gives its bus daemon no configuration of one's choosing: for
// a guest it runs in a mount namespace of its own, where the system's
// configuration file shows one that includes the system's, seen there at
// another place, and lets the guest in.
bool AccessibilityBus::startLauncher(const QString &executable, const QProcessEnvironment &environment,
                                     const std::optional<Guest> &guest, QString *error)
{
    const QString immediately = QStringLiteral("--launch-immediately");
    if (!guest)
        return launcher.start(executable, {immediately}, environment, error);
    const QString systemConfig = systemBusConfig();
    if (systemConfig.isEmpty()) {
        *error = QStringLiteral("the accessibility bus's configuration was not found (Debian package at-spi2-core)");
        return false;
    }
    const QString unshare =
        ChildProcess::findExecutable(QStringLiteral("unshare"), QStringLiteral("util-linux"), error);
    if (unshare.isEmpty())
        return false;
    const QDir directory(guest->configDirectory);
    const QString systemSeen = directory.filePath(QStringLiteral("accessibility-system.conf"));
    const QString ownConfig = directory.filePath(QStringLiteral("accessibility.conf"));
    QFile::remove(systemSeen);
    QFile::remove(ownConfig);
    const QByteArray config = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <include>" + QFile::encodeName(systemSeen.toHtmlEscaped()) + "</include>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow user=\"" + QByteArray::number(guest->user) + "\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n";
    if (!writeFile(systemSeen, QByteArray(), error) || !writeFile(ownConfig, config, error))
        return false;
    const QString script = QStringLiteral(R"(mount --bind -- "$1" "$2" && mount --bind -- "$3" "$1" && shift 3 && exec "$@")");
    return launcher.start(unshare,
                          QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                      QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                      QStringLiteral("-c"), script, QStringLiteral("sh"), systemConfig, systemSeen,
                                      ownConfig, executable, immediately},
                          environment, error);
}

void AccessibilityBus::stop()
{
    launcher.stop();
    busAddress.clear();
}

} // namespace drive

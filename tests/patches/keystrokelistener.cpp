#include "keystrokelistener.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QMutexLocker>
#include <QUuid>

namespace {

constexpr QLatin1String registryService("org.a11y.atspi.Registry");
constexpr QLatin1String controllerPath("/org/a11y/atspi/registry/deviceeventcontroller");
constexpr QLatin1String listenerInterface("org.a11y.atspi.DeviceEventListener");
constexpr QLatin1String listenerPath("/org/loadbed/keystrokelistener");
// AtspiEventType; a listener asks for a mask of them.
constexpr uint keyPressed = 0;
constexpr uint keyReleased = 1;
constexpr int callTimeoutMs = 5000;

// One key of the set a listener asks for, (iisi); an empty set is every key.
struct KeyDefinition
{
    int keycode = 0;
    int keysym = 0;
    QString keystring;
    int unused = 0;
};

// (bbb): the registry waits for a synchronous listener's answer, and only a
// preemptive one may consume; a global one would grab keys from the X
// server instead of hearing them from the applications.
struct EventMode
{
    bool synchronous = true;
    bool preemptive = true;
    bool global = false;
};

QDBusArgument &operator<<(QDBusArgument &argument, const KeyDefinition &key)
{
    argument.beginStructure();
    argument << key.keycode << key.keysym << key.keystring << key.unused;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, KeyDefinition &key)
{
    argument.beginStructure();
    argument >> key.keycode >> key.keysym >> key.keystring >> key.unused;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const EventMode &mode)
{
    argument.beginStructure();
    argument << mode.synchronous << mode.preemptive << mode.global;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, EventMode &mode)
{
    argument.beginStructure();
    argument >> mode.synchronous >> mode.preemptive >> mode.global;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(KeyDefinition)
Q_DECLARE_METATYPE(EventMode)

KeystrokeListener::KeystrokeListener(const QString &connectionName, const QStringList &consumed)
    : connectionName(connectionName)
    , consumed(consumed)
{
}

KeystrokeListener::~KeystrokeListener()
{
    // The registry forgets a listener whose connection has gone.
    QDBusConnection(connectionName).unregisterObject(listenerPath);
    QDBusConnection::disconnectFromBus(connectionName);
    thread.quit();
    thread.wait();
}

std::unique_ptr<KeystrokeListener> KeystrokeListener::listen(const QString &accessibilityBusAddress,
                                                            const QStringList &consumed, QString *error)
{
    qDBusRegisterMetaType<KeyDefinition>();
    qDBusRegisterMetaType<QList<KeyDefinition>>();
    qDBusRegisterMetaType<EventMode>();

    const QString name =
        QStringLiteral("loadbed-keystrokelistener-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<KeystrokeListener> listener(new KeystrokeListener(name, consumed));
    QDBusConnection connection = QDBusConnection::connectToBus(accessibilityBusAddress, name);
    if (!connection.isConnected()) {
        *error = QStringLiteral("cannot connect to the accessibility bus \"%1\": %2")
                     .arg(accessibilityBusAddress, connection.lastError().message());
        return nullptr;
    }
    listener->thread.start();
    listener->moveToThread(&listener->thread);
    if (!connection.registerVirtualObject(listenerPath, listener.get())) {
        *error = QStringLiteral("cannot serve %1: %2").arg(listenerPath, connection.lastError().message());
        return nullptr;
    }

    QDBusMessage registration = QDBusMessage::createMethodCall(registryService, controllerPath,
                                                               QStringLiteral("org.a11y.atspi.DeviceEventController"),
                                                               QStringLiteral("RegisterKeystrokeListener"));
    registration << QVariant::fromValue(QDBusObjectPath(listenerPath)) << QVariant::fromValue(QList<KeyDefinition>())
                 << uint(0) << uint((1U << keyPressed) | (1U << keyReleased))
                 << QVariant::fromValue(EventMode());
    const QDBusMessage reply = connection.call(registration, QDBus::Block, callTimeoutMs);
    // What the registry answers says nothing: at-spi2-registryd answers
    // false for every listener that it registered.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("the registry did not take the keystroke listener: %1").arg(reply.errorMessage());
        return nullptr;
    }
    return listener;
}

QStringList KeystrokeListener::heard() const
{
    QMutexLocker locker(&mutex);
    return keys;
}

bool KeystrokeListener::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() != listenerInterface || message.member() != QLatin1String("NotifyEvent"))
        return false;
    // (uiuuisb): type, id, hardware code, modifiers, timestamp, text, is text.
    uint type = 0;
    int id = 0;
    uint hardwareCode = 0;
    uint modifiers = 0;
    int timestamp = 0;
    QString text;
    bool isText = false;
    const auto event = message.arguments().value(0).value<QDBusArgument>();
    event.beginStructure();
    event >> type >> id >> hardwareCode >> modifiers >> timestamp >> text >> isText;
    event.endStructure();
    {
        QMutexLocker locker(&mutex);
        keys.append((type == keyPressed ? QStringLiteral("press ") : QStringLiteral("release ")) + text);
    }
    connection.send(message.createReply(QVariant(consumed.contains(text))));
    return true;
}

QString KeystrokeListener::introspect(const QString &) const
{
    return QStringLiteral("<interface name=\"org.a11y.atspi.DeviceEventListener\">"
                          "<method name=\"NotifyEvent\"><arg direction=\"in\" name=\"event\" type=\"(uiuuisb)\"/>"
                          "<arg direction=\"out\" type=\"b\"/></method></interface>");
}

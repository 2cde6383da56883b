/*
 * Walks the accessibility trees of running programs through blocking D-Bus calls on a private
 * connection. connect opens that connection under a unique name, the destructor drops it, and call
 * looks it up by that name. applicationOf turns a pid into the root from which children and find
 * go down; name, role and isFocused query one object. Failures are recorded in call, so an empty
 * answer can also mean a failed request.
 */
#include "screenreader.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <QUuid>
#include <QVariant>

namespace drive {

namespace {

constexpr QLatin1String accessibleInterface("org.a11y.atspi.Accessible");
constexpr QLatin1String registryService("org.a11y.atspi.Registry");
constexpr QLatin1String rootPath("/org/a11y/atspi/accessible/root");
// A call waits for the program's GUI thread, which sleeps most of the time.
constexpr int callTimeoutMs = 5000;
// AtspiStateType: the bit of ATSPI_STATE_FOCUSED in the state set.
constexpr int focusedState = 12;

} // namespace

ScreenReader::ScreenReader(const QString &connectionName)
    : connectionName(connectionName)
{
}

ScreenReader::~ScreenReader()
{
    QDBusConnection::disconnectFromBus(connectionName);
}

std::unique_ptr<ScreenReader> ScreenReader::connect(const QString &accessibilityBusAddress, QString *error)
{
    const QString uniqueName =
        QStringLiteral("loadbed-screenreader-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The reader exists before the connection, so that after a failed connect its destructor still
    // removes the name from Qt's process-wide table. connection is declared later and so is
    // released first.
    std::unique_ptr<ScreenReader> reader(new ScreenReader(uniqueName));
    const QDBusConnection connection = QDBusConnection::connectToBus(accessibilityBusAddress, uniqueName);
    if (!connection.isConnected()) {
        *error = QStringLiteral("cannot connect to the accessibility bus \"%1\": %2")
                     .arg(accessibilityBusAddress, connection.lastError().message());
        return nullptr;
    }
    return reader;
}

bool ScreenReader::call(const QDBusMessage &message, QVariant *result)
{
    const QDBusMessage reply = QDBusConnection(connectionName).call(message, QDBus::Block, callTimeoutMs);
    // Error replies and time-outs both end here. result then keeps what it held, which is how
    // callAccessible comes to return an invalid QVariant.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error = QStringLiteral("%1 on %2: %3").arg(message.member(), message.path(), reply.errorMessage());
        return false;
    }
    if (result)
        *result = reply.arguments().value(0);
    return true;
}

QVariant ScreenReader::callAccessible(const Accessible &object, const QString &method)
{
    QVariant result;
    call(QDBusMessage::createMethodCall(object.service, object.path, accessibleInterface, method), &result);
    return result;
}

Accessible ScreenReader::applicationOf(pid_t pid)
{
    // The registry lists applications by bus name, not by pid, so the bus daemon is asked which
    // process owns each name. An application that leaves in between fails that call and is passed
    // over.
    for (const Accessible &application : children(Accessible{registryService, rootPath})) {
        QVariant owner;
        if (call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"),
                                                QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("GetConnectionUnixProcessID"))
                     << application.service,
                 &owner)
            && owner.toUInt() == uint(pid))
            return Accessible{application.service, rootPath};
    }
    return Accessible();
}

QList<Accessible> ScreenReader::children(const Accessible &object)
{
    QList<Accessible> found;
    const QVariant reply = callAccessible(object, QStringLiteral("GetChildren"));
    if (!reply.isValid())
        return found;
    // a(so): the bus name and path of each child.
    const auto list = reply.value<QDBusArgument>();
    // list has to be const: QDBusArgument picks its reading beginStructure and endStructure by
    // constness, and the non-const ones are for writing.
    list.beginArray();
    while (!list.atEnd()) {
        Accessible child;
        QDBusObjectPath path;
        list.beginStructure();
        list >> child.service >> path;
        list.endStructure();
        child.path = path.path();
        found.append(child);
    }
    list.endArray();
    return found;
}

QString ScreenReader::name(const Accessible &object)
{
    QVariant name;
    // Name is a property, so the reply is a D-Bus variant inside the QVariant and is unwrapped
    // twice. A failed call yields an empty string, as an unnamed object does.
    call(QDBusMessage::createMethodCall(object.service, object.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"))
             << QString(accessibleInterface) << QStringLiteral("Name"),
         &name);
    return name.value<QDBusVariant>().variant().toString();
}

QString ScreenReader::role(const Accessible &object)
{
    return callAccessible(object, QStringLiteral("GetRoleName")).toString();
}

bool ScreenReader::isFocused(const Accessible &object)
{
    const QVariant reply = callAccessible(object, QStringLiteral("GetState"));
    if (!reply.isValid())
        return false;
    // au: the state set as bits in 32-bit words, lowest first.
    QList<uint> words;
    reply.value<QDBusArgument>() >> words;
    // State 12 lies in the first word under the mask 1 << 12 = 0x1000: the words {0x1000, 0} mean
    // focused, {0x0800, 0} do not.
    return !words.isEmpty() && (words.constFirst() & (1U << focusedState)) != 0;
}

bool ScreenReader::listenAsAScreenReader()
{
    for (const char *event : {"focus:", "object:state-changed:", "object:children-changed:", "object:property-change:",
                              "object:selection-changed", "object:active-descendant-changed", "window:"}) {
        if (!call(QDBusMessage::createMethodCall(registryService, QStringLiteral("/org/a11y/atspi/registry"),
                                                 registryService, QStringLiteral("RegisterEvent"))
                  << QString::fromLatin1(event) << QStringList() << QString()))
            return false;
    }
    return true;
}

Accessible ScreenReader::find(const Accessible &object, const QString &role, const QString &name)
{
    // A child is tested before its own subtree, and that subtree before the next sibling; object
    // itself is not tested. The role comes first because it spares the name request when it
    // differs. A null name matches any, while an empty one matches just objects whose name reads
    // as empty. A child that cannot be queried has no children here, so the search goes on past
    // it.
    for (const Accessible &child : children(object)) {
        if (this->role(child) == role && (name.isNull() || this->name(child) == name))
            return child;
        Accessible below = find(child, role, name);
        if (!below.isNull())
            return below;
    }
    return Accessible();
}

} // namespace drive

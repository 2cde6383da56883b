/*
 * Reads a program's accessibility tree as a screen reader would, with blocking D-Bus calls on a
 * connection of its own. connect() makes the reader, applicationOf() finds the root object of a
 * process, and find() descends from an object with children(), role() and name(). When one of the
 * calls that read an object fails, its message is kept in error and the caller gets an empty
 * value, so an empty result alone does not tell a failure from an object without content.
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

namespace xdrive {

namespace {

constexpr QLatin1String accessibleInterface("org.a11y.atspi.Accessible");
constexpr QLatin1String registryService("org.a11y.atspi.Registry");
constexpr QLatin1String rootPath("/org/a11y/atspi/accessible/root");
// A call waits for the program's GUI thread, which sleeps most of the time.
constexpr int callTimeoutMs = 5000;
// AtspiStateType: the bit of ATSPI_STATE_FOCUSED in the state set.
constexpr int focusedState = 12;

// An error reply or one without arguments becomes an invalid QVariant, which converts to 0 or an
// empty string, so callers can convert the result unchecked.
QVariant firstArgument(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        ? reply.arguments().constFirst()
        : QVariant();
}

} // namespace

ScreenReader::ScreenReader(const QString &connectionName)
    : connectionName(connectionName)
{
}

ScreenReader::~ScreenReader()
{
    // Qt keeps a named connection open until it is disconnected by name; destroying the
    // QDBusConnection handles does not close it.
    QDBusConnection::disconnectFromBus(connectionName);
}

std::unique_ptr<ScreenReader> ScreenReader::connect(const QString &accessibilityBusAddress, QString *error)
{
    // connectToBus() returns the existing connection when a name is taken. With a shared name,
    // destroying one reader would cut off the other.
    const QString uniqueName =
        QStringLiteral("loadbed-screenreader-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Made before the connection is tried, so that its destructor also removes the name when
    // connecting fails.
    std::unique_ptr<ScreenReader> reader(new ScreenReader(uniqueName));
    const QDBusConnection connection = QDBusConnection::connectToBus(accessibilityBusAddress, uniqueName);
    if (!connection.isConnected()) {
        *error = QStringLiteral("cannot connect to the accessibility bus \"%1\": %2")
                     .arg(accessibilityBusAddress, connection.lastError().message());
        return nullptr;
    }
    return reader;
}

Accessible ScreenReader::applicationOf(pid_t pid)
{
    QDBusConnection bus(connectionName);
    for (const Accessible &application : children(Accessible{registryService, rootPath})) {
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"),
                                           QStringLiteral("org.freedesktop.DBus"),
                                           QStringLiteral("GetConnectionUnixProcessID"))
                << application.service,
            QDBus::Block, callTimeoutMs);
        // The bus itself tells which process owns a name. A failed lookup converts to 0 and so
        // does not match a real process id; the search goes on with the next application.
        if (firstArgument(reply).toUInt() == uint(pid))
            return Accessible{application.service, rootPath};
    }
    return Accessible();
}

QList<Accessible> ScreenReader::children(const Accessible &object)
{
    QList<Accessible> found;
    const QDBusMessage reply = QDBusConnection(connectionName).call(
        QDBusMessage::createMethodCall(object.service, object.path, accessibleInterface, QStringLiteral("GetChildren")),
        QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error = reply.errorMessage();
        return found;
    }
    // a(so): the bus name and path of each child.
    const auto list = firstArgument(reply).value<QDBusArgument>();
    // The reads must follow the signature exactly: an array of structures, each with a string and
    // then an object path, which needs QDBusObjectPath and not QString.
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
    const QDBusMessage reply = QDBusConnection(connectionName).call(
        QDBusMessage::createMethodCall(object.service, object.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"))
            << accessibleInterface << QStringLiteral("Name"),
        QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        error = reply.errorMessage();
    // Properties.Get wraps its value in a variant, so it is unwrapped twice: the reply's argument
    // is a QDBusVariant, and the name is inside that.
    return firstArgument(reply).value<QDBusVariant>().variant().toString();
}

QString ScreenReader::role(const Accessible &object)
{
    const QDBusMessage reply = QDBusConnection(connectionName).call(
        QDBusMessage::createMethodCall(object.service, object.path, accessibleInterface, QStringLiteral("GetRoleName")),
        QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        error = reply.errorMessage();
    return firstArgument(reply).toString();
}

bool ScreenReader::isFocused(const Accessible &object)
{
    const QDBusMessage reply = QDBusConnection(connectionName).call(
        QDBusMessage::createMethodCall(object.service, object.path, accessibleInterface, QStringLiteral("GetState")),
        QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error = reply.errorMessage();
        return false;
    }
    // au: the state set as bits in 32-bit words, lowest first.
    QList<uint> words;
    firstArgument(reply).value<QDBusArgument>() >> words;
    // Bit 12 lies in the first word, and its mask is 4096. A first word of 4352 (4096 + 256) means
    // focused, one of 256 does not; an empty set counts as not focused.
    return !words.isEmpty() && (words.constFirst() & (1U << focusedState)) != 0;
}

bool ScreenReader::listenAsAScreenReader()
{
    QDBusConnection bus(connectionName);
    for (const char *event : {"focus:", "object:state-changed:", "object:children-changed:", "object:property-change:",
                              "object:selection-changed", "object:active-descendant-changed", "window:"}) {
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(registryService, QStringLiteral("/org/a11y/atspi/registry"),
                                           registryService, QStringLiteral("RegisterEvent"))
                << QString::fromLatin1(event) << QStringList() << QString(),
            QDBus::Block, callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error = QStringLiteral("cannot register for %1: %2").arg(QLatin1String(event), reply.errorMessage());
            // The first refusal ends the loop; events registered before it stay registered.
            return false;
        }
    }
    return true;
}

Accessible ScreenReader::find(const Accessible &object, const QString &role, const QString &name)
{
    // Depth first: a child is tested before what is below it, and its whole subtree before the
    // next sibling. The starting object itself is not tested. A null name accepts any name, and
    // the name is asked for only when the role fits, which saves a blocking call for the other
    // objects.
    for (const Accessible &child : children(object)) {
        if (this->role(child) == role && (name.isNull() || this->name(child) == name))
            return child;
        Accessible below = find(child, role, name);
        if (!below.isNull())
            return below;
    }
    return Accessible();
}

} // namespace xdrive

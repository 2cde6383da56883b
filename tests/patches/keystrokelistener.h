#ifndef LOADBED_TESTS_KEYSTROKELISTENER_H
#define LOADBED_TESTS_KEYSTROKELISTENER_H

#include <QDBusVirtualObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

// A client of the AT-SPI registry that listens for every key, as a screen
// reader with key bindings of its own does: the registry asks it about each
// key that an application's bridge reports, and it consumes those it is
// told to. It answers on a thread of its own, since a bridge waits only a
// tenth of a second for the registry's answer before it lets the key
// through anyway.
class KeystrokeListener : public QDBusVirtualObject
{
    Q_OBJECT

public:
    ~KeystrokeListener() override;

    // Registered with the registry once this returns; consumed names keys
    // as the bridge reports them ("End", "Down", "a").
    static std::unique_ptr<KeystrokeListener> listen(const QString &accessibilityBusAddress,
                                                     const QStringList &consumed, QString *error);

    // What the registry asked about so far, in order: "press End",
    // "release End", ...
    QStringList heard() const;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    KeystrokeListener(const QString &connectionName, const QStringList &consumed);

    const QString connectionName;
    const QStringList consumed;
    mutable QMutex mutex;
    QStringList keys;
    QThread thread;
};

#endif // LOADBED_TESTS_KEYSTROKELISTENER_H

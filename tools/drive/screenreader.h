#ifndef LOADBED_DRIVE_SCREENREADER_H
#define LOADBED_DRIVE_SCREENREADER_H

#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

#include <sys/types.h>

namespace drive {

// One object of the accessibility tree: the bus name of the program that
// serves it and its path there.
struct Accessible
{
    QString service;
    QString path;

    bool isNull() const { return service.isEmpty(); }
};

// Reads the programs of a desktop the way a screen reader does: over
// AT-SPI on the accessibility bus, from the registry down to each widget.
// Every call is answered by the program's GUI thread, between two of its
// blocks.
class ScreenReader
{
public:
    ~ScreenReader();
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    static std::unique_ptr<ScreenReader> connect(const QString &accessibilityBusAddress, QString *error);

    // The root of the application that the process has embedded in the
    // registry; null while it has not (Qt's bridge is not active).
    Accessible applicationOf(pid_t pid);
    QList<Accessible> children(const Accessible &object);
    QString name(const Accessible &object);
    // AT-SPI's name of the role: "push button", "list", "list item", ...
    QString role(const Accessible &object);
    bool isFocused(const Accessible &object);
    // Depth first, from below object: the first with that role and, if
    // given, that name.
    Accessible find(const Accessible &object, const QString &role, const QString &name = QString());

    // Registers for the events that a screen reader follows (focus, state,
    // children, names, selection, windows), as Orca does. Qt's bridge sends
    // them only while someone has registered, and then for every change, on
    // the program's GUI thread. The registration ends with this object.
    bool listenAsAScreenReader();

    // Why the last call that failed did.
    QString lastError() const { return error; }

private:
    explicit ScreenReader(const QString &connectionName);
    // A blocking call; its reply's first argument goes to result. On
    // failure the error is kept for lastError().
    bool call(const QDBusMessage &message, QVariant *result = nullptr);
    // A method of the object's Accessible interface; invalid on failure.
    QVariant callAccessible(const Accessible &object, const QString &method);

    QString connectionName;
    QString error;
};

} // namespace drive

#endif // LOADBED_DRIVE_SCREENREADER_H

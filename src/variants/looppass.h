#ifndef LOADBED_LOOPPASS_H
#define LOADBED_LOOPPASS_H

#include <QString>

// Where a pass of the GUI thread's event loop begins, by the class of its
// event dispatcher: GLib's dispatcher signals aboutToBlock() before each
// iteration of its context, Qt's UNIX dispatcher awake() as each of its
// passes begins. The traced program records both signals and the probe's
// trace reader takes the one; the load variant counts only the one.
namespace looppass {

inline bool beginsAtAboutToBlock(const QString &dispatcherClass)
{
    return dispatcherClass.contains(QLatin1String("Glib"));
}

} // namespace looppass

#endif // LOADBED_LOOPPASS_H

#ifndef LOADBED_PROBE_OWNQT_H
#define LOADBED_PROBE_OWNQT_H

#include "result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace probe {

// Where a Qt's libraries and plugins are, by its layout: lib/ and plugins/
// of a prefix or a build tree; or a distribution's, Debian's library
// directory (/usr/lib/x86_64-linux-gnu, its plugins in qt6/plugins) or its
// Qt directory in it (/usr/lib/x86_64-linux-gnu/qt6, the libraries in the
// directory above). For a program of a root, where its sandbox shows them
// (drive::qtPlaceInRoot).
struct QtDirectories
{
    QString libraries;
    QString plugins;
};
QtDirectories directoriesOf(const OwnQt &qt, const QString &root = QString());

// Reads directory as a Qt to run the programs on, in any of the layouts
// above: its libQt<major>Core.so.<version> and, for each of platforms, its
// platform plugin in plugins/platforms/; and its qt.info, where there is
// one. Where a library directory holds several Qts (Debian's, Qt 5 and
// Qt 6), the one of version wanted, where given. Returns Done, or the exit
// code with a message naming what is missing there.
int readOwnQt(const QString &directory, const QStringList &platforms, OwnQt *qt, QString *error,
              const QString &wanted = QString());

// The Qt version ("6.4.2") whose libQt<major>Core the dynamic linker finds
// for program by what the program itself says (its run path, the system's
// directories), whatever the environment of this process adds; for a
// program of root, the root's Qt of the major wanted. Empty when it cannot
// be told.
QString linkedQtVersion(const QString &program, const QString &root = QString(), const QString &wanted = QString());

// The environment that makes a program (of root, where given) take its Qt
// libraries and every plugin from qt's directory only.
void runOnOwnQt(const OwnQt &qt, const QString &root, QProcessEnvironment *environment);

} // namespace probe

#endif // LOADBED_PROBE_OWNQT_H

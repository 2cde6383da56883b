#ifndef LOADBED_PROBE_OWNQT_H
#define LOADBED_PROBE_OWNQT_H

#include "result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace probe {

// Reads directory as a Qt to run the programs on: a prefix or a Qt build
// tree, with lib/libQt<major>Core.so.<version> and, for each of platforms,
// its platform plugin in plugins/platforms/; and its qt.info, where there is
// one. Returns Done, or the exit code with a message naming what is missing
// there.
int readOwnQt(const QString &directory, const QStringList &platforms, OwnQt *qt, QString *error);

// The Qt version ("6.4.2") whose libQt<major>Core the dynamic linker finds
// for program by what the program itself says (its run path, the system's
// directories), whatever the environment of this process adds; empty when
// it cannot be told.
QString linkedQtVersion(const QString &program);

// The environment that makes a program take its Qt libraries and every
// plugin from qt's directory only.
void runOnOwnQt(const OwnQt &qt, QProcessEnvironment *environment);

} // namespace probe

#endif // LOADBED_PROBE_OWNQT_H

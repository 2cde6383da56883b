#ifndef LOADBED_PROBE_HOSTCONTEXT_H
#define LOADBED_PROBE_HOSTCONTEXT_H

#include "report.h"

#include <QString>
#include <QStringList>

namespace probe {

// The context before the first run: the tool, its command line, the time,
// the machine and its load. The desktops' versions come as they start.
ReportContext contextBefore(const QStringList &commandLine);

// The load once the last run has ended.
void finishContext(ReportContext *context);

LoadAverage currentLoadAverage();

// The X server's vendor and release, as the server itself gives them when
// a client connects; empty where it cannot be reached.
QString xServerVersion(const QString &display);

// The first line of PROGRAM --version ("Openbox 3.6.1"); empty where it
// does not answer.
QString programVersion(const QString &program);

} // namespace probe

#endif // LOADBED_PROBE_HOSTCONTEXT_H

#ifndef LOADBED_MONKEY_PROGRAMSTART_H
#define LOADBED_MONKEY_PROGRAMSTART_H

// How a run starts the program, and on which desktop; and what the program
// does when it is started plainly, without the monkey's input: what it
// writes on its own, and what the toolkit does with a blocked close.

#include "monkeyoptions.h"

#include "abstractdesktop.h"
#include "program.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace monkey {

// The program as given, in its root for one of a root, or through the launcher.
drive::ProgramCommand programCommand(const Options &options, const QStringList &launcher, QString *error);

// What the program writes when it is started and closed without input is
// its normal chatter, not a warning that the input caused.
bool quietOutput(const Options &options, drive::AbstractDesktop &desktop, QByteArray *output, QString *error);

// Plays what the toolkit does with a close request to the main window while
// the modal dialog is open, with a program on a desktop of its own, started
// for it and stopped here: on sway, once a window has gone before its
// dialog, the first click on the next program's button is lost now and then.
bool learnBlockedClose(const Options &options, drive::AbstractDesktop &desktop, bool *closes, QString *error);

} // namespace monkey

#endif // LOADBED_MONKEY_PROGRAMSTART_H

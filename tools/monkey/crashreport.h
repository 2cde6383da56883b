#ifndef LOADBED_MONKEY_CRASHREPORT_H
#define LOADBED_MONKEY_CRASHREPORT_H

// Where a program that died of a signal was: the backtrace of its core dump,
// and whose code the crash is in, the toolkit's or the program's.

#include <QString>
#include <QStringList>

namespace monkey {

struct CrashReport
{
    int signalNumber = 0;
    // The frames as gdb prints them, "#0  0x... in f() () from libQt6Gui.so.6".
    QStringList backtrace;
    // "the toolkit crashed: SIGSEGV in QtWaylandClient::QWaylandWindow::shellSurface() const
    // (libQt6WaylandClient.so.6), called from ..."; "the program crashed: ..." for one in its own code.
    QString verdict;
    // The function the verdict names, for comparing two crashes.
    QString crashedIn;
    // Where the core was kept, or why there is none or no backtrace.
    QString coreNote;
};

// The name of a signal as a user knows it, "SIGSEGV".
QString signalName(int signalNumber);

// Looks for the core that a crash of program by signalNumber wrote in
// directory, where it ran, takes its backtrace with gdb and moves the core
// to keepAs (left in directory when that fails).
CrashReport examineCrash(const QString &program, int signalNumber, const QString &directory, const QString &keepAs);

} // namespace monkey

#endif // LOADBED_MONKEY_CRASHREPORT_H

#ifndef LOADBED_MONKEY_HEAPPROFILE_H
#define LOADBED_MONKEY_HEAPPROFILE_H

// Where the heap of a program run under valgrind's massif grew: the bytes
// live at its last detailed snapshot against those at the end of the
// warm-up, by the call site that asked for them, the program's own code
// (src/) told from the toolkit's (libQt*).

#include <QList>
#include <QString>
#include <QStringList>

namespace monkey {

struct HeapSite
{
    enum class Owner { Program, Toolkit, Other };
    Owner owner = Owner::Other;
    // The frame the bytes are put down to, as massif names it:
    // "TestWindow::TestWindow() (testwindow.cpp:40)", "... (in libQt6Gui.so.6.4.2)".
    QString frame;
    long long baseBytes = 0;
    long long lastBytes = 0;
    long long growth() const { return lastBytes - baseBytes; }
};

struct HeapGrowth
{
    double baseMs = 0;
    double lastMs = 0;
    long long baseBytes = 0;
    long long lastBytes = 0;
    QList<HeapSite> sites;  // the most grown first
};

// The launcher that runs a program under massif, its output in outputPath
// and valgrind's messages beside it.
QStringList massifLauncher(const QString &outputPath);

// Reads massif's output; the snapshot nearest warmUpMs is the base. The
// bytes of each allocation go to the first frame above it in the program's
// own code (program names its executable) short of an event loop, else to
// the first ones in the toolkit, else to the allocation's caller. False, with why, when there is no such file or it
// has fewer than two detailed snapshots.
bool readHeapGrowth(const QString &outputPath, const QString &program, double warmUpMs, HeapGrowth *growth,
                    QString *error);

// The top sites, one a line, "+412 KiB program: ...".
QStringList describeHeapGrowth(const HeapGrowth &growth, int top);

} // namespace monkey

#endif // LOADBED_MONKEY_HEAPPROFILE_H

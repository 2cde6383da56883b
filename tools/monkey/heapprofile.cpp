/*
 * Turns the text that valgrind's massif writes into a list of call sites ordered by how much their
 * live heap bytes grew between two snapshots. readHeapGrowth drives the work: readSnapshots parses
 * the file, parseFrame finds the owner of each stack frame, and siteOf reduces a path of frames to
 * one string key. The first letter of that key, P, T or O, carries the owner to readHeapGrowth,
 * which merges the base and last snapshots by key and strips the letter. massifLauncher gives the
 * command line whose output the parser expects, and describeHeapGrowth turns the result into lines
 * to print.
 */
#include "heapprofile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace monkey {

namespace {

// A toolkit site is named by this many frames from its first one in Qt:
// the first alone is often an allocator of Qt's containers.
constexpr int toolkitFramesNamed = 3;

struct Snapshot
{
    double ms = 0;
    long long heapBytes = 0;
    // The bytes of each site at this snapshot.
    QHash<QString, long long> sites;
};

struct Frame
{
    QString text;
    HeapSite::Owner owner = HeapSite::Owner::Other;
    // An event loop: a frame of the program's reached only through one is
    // where the loop was started, not who asked for the bytes.
    bool isEventLoop = false;
};

// valgrind on amd64 loads the program's executable below this address
// (a position-independent one at 0x108000) and every shared library,
// ld.so first, from it on: a frame named by its source file, with debug
// information, is the program's by where it is, as the C library's with its
// debug symbols is not.
constexpr qulonglong sharedLibrariesStart = 0x4000000;

// The address decides the owner but is then cut from the text, so calls from different addresses
// that massif describes alike share one site.
Frame parseFrame(const QString &text, const QString &programName)
{
    static const QRegularExpression address(QStringLiteral(R"(^0x([0-9A-Fa-f]+): )"));
    static const QRegularExpression library(QStringLiteral(R"(\(in ([^)]*)\)$)"));
    static const QRegularExpression toolkit(QStringLiteral(R"((^|/)libQt|/qt[56]/plugins/)"));
    static const QRegularExpression source(QStringLiteral(R"(\([^()]+:\d+\)$)"));
    Frame frame;
    frame.text = text;
    const QRegularExpressionMatch at = address.match(text);
    // 0x10A3F0 lies below the limit and is in the executable, 0x4A2B3C0 is not. This must be read
    // from the raw text, before the address is removed.
    const bool inExecutable = at.hasMatch() && at.captured(1).toULongLong(nullptr, 16) < sharedLibrariesStart;
    frame.text.remove(address);
    const QRegularExpressionMatch in = library.match(frame.text);
    if (in.hasMatch()) {
        // The full path is kept for the toolkit match, since a plugin is known by its directory
        // and not by its file name; the frame's text keeps the file name alone.
        const QString path = in.captured(1);
        frame.text.replace(in.capturedStart(1), in.capturedLength(1), QFileInfo(path).fileName());
        if (toolkit.match(path).hasMatch())
            frame.owner = HeapSite::Owner::Toolkit;
        else if (QFileInfo(path).fileName() == programName)
            frame.owner = HeapSite::Owner::Program;
    } else if (inExecutable && source.match(frame.text).hasMatch()) {
        frame.owner = HeapSite::Owner::Program;
    }
    frame.isEventLoop = frame.text.contains(QLatin1String("::exec("));
    return frame;
}

// The site that the allocation under path, innermost first, is put down to.
QString siteOf(const QList<Frame> &path)
{
    // The first loop looks for the program's frame and, on the way, notes the first toolkit frame
    // as second choice. It stops at an event loop before looking at the owner of that frame.
    const Frame *firstToolkit = nullptr;
    qsizetype toolkitAt = -1;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const Frame &frame = path.at(i);
        if (frame.isEventLoop)
            break;
        if (frame.owner == HeapSite::Owner::Program)
            return QStringLiteral("P") + frame.text;
        if (frame.owner == HeapSite::Owner::Toolkit && !firstToolkit) {
            firstToolkit = &frame;
            toolkitAt = i;
        }
    }
    // The walk may have met the event loop before any toolkit frame, as when another library
    // allocates right below exec(). The whole path is then searched, the loop's own frame and
    // those beyond it included.
    if (!firstToolkit) {
        for (qsizetype i = 0; i < path.size(); ++i) {
            if (path.at(i).owner == HeapSite::Owner::Toolkit) {
                toolkitAt = i;
                break;
            }
        }
    }
    // The path is empty when a below-threshold line stands directly under the root, as it adds no
    // frame of its own.
    if (toolkitAt < 0)
        return QStringLiteral("O") + (path.isEmpty() ? QStringLiteral("allocations each below massif's threshold")
                                                     : path.constFirst().text);
    QStringList frames;
    for (qsizetype i = toolkitAt; i < path.size() && frames.size() < toolkitFramesNamed; ++i)
        frames.append(path.at(i).text);
    return QStringLiteral("T") + frames.join(QStringLiteral(" <- "));
}

bool readSnapshots(const QString &outputPath, const QString &programName, QList<Snapshot> *snapshots, QString *error)
{
    QFile file(outputPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read massif's output %1: %2").arg(outputPath, file.errorString());
        return false;
    }
    // Captures the indentation, the number of children, the bytes and the description. " n2: 4096
    // 0x10A3F0: f() (a.cpp:12)" gives depth 1, 2 children and 4096 bytes.
    static const QRegularExpression node(QStringLiteral(R"(^( *)n(\d+): (\d+) (.*)$)"));
    Snapshot current;
    bool detailed = false;
    QList<Frame> path;
    // Keeps the snapshot just read if it had a heap tree, and starts a fresh one. No line marks
    // the end of the last snapshot, so this runs once more after the loop. The path needs no
    // reset: the next node at depth 1 empties it.
    const auto close = [&] {
        if (detailed)
            snapshots->append(current);
        current = Snapshot();
        detailed = false;
    };
    while (!file.atEnd()) {
        const QString line = QString::fromLocal8Bit(file.readLine()).chopped(1);
        if (line.startsWith(QLatin1String("snapshot="))) {
            close();
        } else if (line.startsWith(QLatin1String("time="))) {
            current.ms = line.mid(5).toDouble();
        } else if (line.startsWith(QLatin1String("mem_heap_B="))) {
            current.heapBytes = line.mid(11).toLongLong();
        } else if (line.startsWith(QLatin1String("heap_tree="))) {
            detailed = line.mid(10) != QLatin1String("empty");
        } else if (const QRegularExpressionMatch match = node.match(line); match.hasMatch()) {
            const qsizetype depth = match.capturedLength(1);
            const long long bytes = match.captured(3).toLongLong();
            const QString text = match.captured(4);
            // The root names massif's allocation functions, not a frame.
            if (depth == 0)
                continue;
            // The tree is written parent first, so path works as a stack: a node at depth d keeps
            // d - 1 callees. After frames at depths 1, 2 and 3, a line at depth 2 removes two and
            // leaves one.
            while (path.size() >= depth)
                path.removeLast();
            const bool belowThreshold = text.contains(QLatin1String("below massif's threshold"));
            if (!belowThreshold)
                path.append(parseFrame(text, programName));
            // Only leaves are counted, because a parent's bytes already include its children's: a
            // node of 100 with leaves of 70 and 30 adds 100 in all, not 200. Lines below the
            // threshold count towards the path they hang from.
            if (match.captured(2).toInt() == 0 || belowThreshold)
                current.sites[siteOf(path)] += bytes;
        }
    }
    close();
    if (snapshots->size() < 2) {
        *error = QStringLiteral("massif's output %1 holds %2 detailed snapshots, fewer than two")
                     .arg(outputPath)
                     .arg(snapshots->size());
        return false;
    }
    return true;
}

// The sign is written apart from the size, so -1536 gives "-1.5 KiB" and zero gives "+0.0 KiB".
QString kib(long long bytes)
{
    return QStringLiteral("%1%2 KiB").arg(bytes < 0 ? QStringLiteral("-") : QStringLiteral("+")).arg(
        double(std::llabs(bytes)) / 1024, 0, 'f', 1);
}

} // namespace

QStringList massifLauncher(const QString &outputPath)
{
    // The parser relies on some of these: ms is the unit that Snapshot::ms holds, and the depth
    // must let a stack reach through the toolkit's frames to the program's, or siteOf cannot find
    // them.
    return {QStringLiteral("valgrind"), QStringLiteral("--tool=massif"), QStringLiteral("--vgdb=no"), QStringLiteral("--time-unit=ms"),
            QStringLiteral("--depth=40"), QStringLiteral("--threshold=0.1"),
            QStringLiteral("--massif-out-file=") + outputPath,
            // valgrind's own chatter is not the program's standard error.
            QStringLiteral("--log-file=") + outputPath + QStringLiteral(".log")};
}

bool readHeapGrowth(const QString &outputPath, const QString &program, double warmUpMs, HeapGrowth *growth,
                    QString *error)
{
    QList<Snapshot> snapshots;
    if (!readSnapshots(outputPath, QFileInfo(program).fileName(), &snapshots, error))
        return false;
    const Snapshot &last = snapshots.constLast();
    // The last snapshot is left out of the search so that it is never its own base; readSnapshots
    // has made sure that another remains. On a tie the earlier wins: with a warm-up of 60000,
    // 58000 is taken before 62000.
    const auto base = std::min_element(snapshots.cbegin(), snapshots.cend() - 1, [warmUpMs](const Snapshot &a, const Snapshot &b) {
        return std::abs(a.ms - warmUpMs) < std::abs(b.ms - warmUpMs);
    });
    growth->baseMs = base->ms;
    growth->lastMs = last.ms;
    growth->baseBytes = base->heapBytes;
    growth->lastBytes = last.heapBytes;
    QHash<QString, HeapSite> sites;
    // A site found in only one snapshot keeps 0 for the other, so a new site grows by all its
    // bytes and a vanished one has negative growth.
    const auto add = [&sites](const QHash<QString, long long> &bytes, bool isLast) {
        for (auto it = bytes.cbegin(); it != bytes.cend(); ++it) {
            HeapSite &site = sites[it.key()];
            site.frame = it.key().mid(1);
            site.owner = it.key().startsWith(QLatin1Char('P'))   ? HeapSite::Owner::Program
                : it.key().startsWith(QLatin1Char('T'))          ? HeapSite::Owner::Toolkit
                                                                 : HeapSite::Owner::Other;
            (isLast ? site.lastBytes : site.baseBytes) += it.value();
        }
    };
    add(base->sites, false);
    add(last.sites, true);
    growth->sites = sites.values();
    std::sort(growth->sites.begin(), growth->sites.end(),
              [](const HeapSite &a, const HeapSite &b) { return a.growth() > b.growth(); });
    return true;
}

QStringList describeHeapGrowth(const HeapGrowth &growth, int top)
{
    QStringList lines;
    lines.append(QStringLiteral("heap at %1 s: %2 KiB; at %3 s: %4 KiB (%5)")
                     .arg(growth.baseMs / 1000, 0, 'f', 1)
                     .arg(growth.baseBytes / 1024)
                     .arg(growth.lastMs / 1000, 0, 'f', 1)
                     .arg(growth.lastBytes / 1024)
                     .arg(kib(growth.lastBytes - growth.baseBytes)));
    // Indexed by the value of HeapSite::Owner, so the size must follow that enum. The sums take in
    // every site, shrunk ones too, whatever top is.
    long long byOwner[3] = {0, 0, 0};
    for (const HeapSite &site : growth.sites)
        byOwner[int(site.owner)] += site.growth();
    lines.append(QStringLiteral("of which the program's own code (src/) %1, the toolkit (libQt*) %2, elsewhere %3")
                     .arg(kib(byOwner[int(HeapSite::Owner::Program)]), kib(byOwner[int(HeapSite::Owner::Toolkit)]),
                          kib(byOwner[int(HeapSite::Owner::Other)])));
    for (const HeapSite &site : growth.sites.mid(0, top)) {
        // The sites are sorted by growth, so none after this one has grown either.
        if (site.growth() <= 0)
            break;
        const QString owner = site.owner == HeapSite::Owner::Program ? QStringLiteral("program")
            : site.owner == HeapSite::Owner::Toolkit                 ? QStringLiteral("toolkit")
                                                                     : QStringLiteral("other");
        // The three texts go in with one arg() call, so a % in a frame's name is not taken for a
        // placeholder.
        lines.append(QStringLiteral("%1 %2: %3").arg(kib(site.growth()), owner, site.frame));
    }
    return lines;
}

} // namespace monkey

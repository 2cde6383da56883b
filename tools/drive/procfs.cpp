/*
 * Turns the text under /proc into values: counters, argument lists, mapped paths, Qt versions and
 * process trees. No reading is kept between calls, so two calls about one pid may see different
 * moments, and the process may end in between. A file that cannot be opened reads as empty, and
 * the parsers carry that on to a fallback such as an empty list, -1 or the pid itself: a vanished
 * process is an ordinary result here. The walks over all processes start from one listing of /proc
 * and then read each process's own files.
 */
#include "procfs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace drive::procfs {

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/PID/stat after the command name, which may hold
// spaces and parentheses and so ends at the last ')': the state first.
QList<QByteArray> statFieldsAfterName(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    // The + 2 skips the parenthesis and the space after it: "12 (a) b) S 7 ..." leaves "S 7 ...",
    // so index 0 is the state and index 1 the parent's pid.
    return stat.mid(nameEnd + 2).split(' ');
}

QList<pid_t> allProcesses()
{
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&isPid));
        // Names such as "sys" and "self" fail the conversion and are left out.
        if (isPid)
            pids.append(pid);
    }
    return pids;
}

} // namespace

QHash<QByteArray, long long> statusFields(pid_t pid)
{
    QHash<QByteArray, long long> fields;
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // "VmHWM:   5120 kB" is stored as 5120 under "VmHWM". A value that is not one single
        // number, such as a name or the four ids of "Uid", fails the conversion and gets no entry,
        // so callers can tell a missing field from a zero.
        QByteArray value = line.mid(colon + 1).trimmed();
        if (value.endsWith(" kB"))
            value.chop(3);
        bool ok = false;
        const long long number = value.toLongLong(&ok);
        if (ok)
            fields.insert(line.left(colon), number);
    }
    return fields;
}

long long cpuTimeNs(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    long long total = 0;
    // The first number of schedstat is the time spent on a CPU. A thread that ended since the
    // listing reads as empty and adds 0.
    for (const QString &thread : threads)
        total += readFile(tasks.filePath(thread + QStringLiteral("/schedstat"))).split(' ').value(0).toLongLong();
    return total;
}

QByteArrayList commandLine(pid_t pid)
{
    QByteArray text = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // Splitting an empty text would give one empty argument instead of none.
    if (text.isEmpty())
        return {};
    text.chop(1);  // each argument ends in a NUL, the last one too
    return text.split('\0');
}

QStringList mappedFiles(pid_t pid, const QString &root)
{
    QStringList files;
    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(pid));
    for (const QByteArray &line : maps.split('\n')) {
        // address perms offset dev inode path; the path, if any, is the
        // rest of the line and may hold spaces.
        const int path = line.indexOf('/');
        // Anonymous memory and marks such as [heap] have no slash.
        if (path < 0)
            continue;
        QString file = QFile::decodeName(line.mid(path));
        if (!root.isEmpty()) {
            // The same file is the same device and inode: a path alone
            // could name another file under root than the one mapped.
            const QList<QByteArray> fields = line.left(path).simplified().split(' ');
            // The device is two hexadecimal numbers, "08:01" for major 8 and minor 1, while the
            // inode is decimal. A line too short for these fields fails the size check below and
            // keeps its path as it is.
            const QList<QByteArray> device = fields.value(3).split(':');
            struct stat info = {};
            const QString underRoot = root + file;
            if (device.size() == 2 && ::stat(QFile::encodeName(underRoot).constData(), &info) == 0
                && major(info.st_dev) == device.at(0).toUInt(nullptr, 16)
                && minor(info.st_dev) == device.at(1).toUInt(nullptr, 16)
                && info.st_ino == fields.value(4).toULongLong())
                file = underRoot;
        }
        // One library usually has several mappings, with different permissions; the first one sets
        // its place in the list.
        if (!files.contains(file))
            files.append(file);
    }
    return files;
}

QString loadedQtVersion(pid_t pid)
{
    return qtVersionOfLibraries(mappedFiles(pid));
}

QString qtVersionOfLibraries(const QStringList &files)
{
    // Debian and Qt's own installers name the file by its full version;
    // libQt6Core.so.6 is only a link to it. " (deleted)" follows a file
    // replaced on disk since the process mapped it.
    static const QRegularExpression core(
        QStringLiteral("/libQt(\\d+)Core\\.so\\.(\\d+\\.\\d+\\.\\d+)( \\(deleted\\))?$"));
    for (const QString &file : files) {
        const QRegularExpressionMatch match = core.match(file);
        // The major number in the name must also lead the version: libQt6Core.so.6.8.2 captures
        // "6" and "6.8.2". The dot keeps "6" from matching a version that starts with 65.
        if (match.hasMatch() && match.captured(2).startsWith(match.captured(1) + QLatin1Char('.')))
            return match.captured(2);
    }
    return QString();
}

QStringList qtFilesOfLibraries(const QStringList &files)
{
    static const QRegularExpression qtFile(
        QStringLiteral("(/libQt\\d+Core\\.so\\.\\d+\\.\\d+\\.\\d+|/plugins/platforms/libq[^/]*\\.so)( \\(deleted\\))?$"));
    QStringList found;
    for (const QString &file : files) {
        // The entry is returned whole, with a " (deleted)" suffix if it has one.
        if (qtFile.match(file).hasMatch())
            found << file;
    }
    return found;
}

pid_t ownPid(pid_t pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("NSpid:"))
            continue;
        bool ok = false;
        // "NSpid: 4321 2" gives 2, the innermost namespace's number. A process in no nested
        // namespace has one number there, which is then both first and last.
        const pid_t own = static_cast<pid_t>(line.mid(6).simplified().split(' ').constLast().toInt(&ok));
        return ok ? own : pid;
    }
    return pid;
}

QString describe(pid_t pid)
{
    const QByteArray name = readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(name.isEmpty() ? QByteArray("?") : name)).arg(pid);
}

bool isGone(pid_t pid)
{
    const QList<QByteArray> fields = statFieldsAfterName(pid);
    return fields.isEmpty() || fields.constFirst() == "Z";
}

QList<pid_t> descendantsOf(pid_t pid)
{
    // Pairs of child and parent, read once and then searched level by level. With 11 under 10 and
    // 12 under 11, a search from 10 goes through the levels {10}, {11} and {12}, and ends at an
    // empty one.
    QList<std::pair<pid_t, pid_t>> parents;
    for (const pid_t child : allProcesses()) {
        const QList<QByteArray> fields = statFieldsAfterName(child);
        if (fields.size() > 1 && fields.at(0) != "Z")
            parents.append({child, static_cast<pid_t>(fields.at(1).toInt())});
    }

    QList<pid_t> found;
    QList<pid_t> level{pid};
    while (!level.isEmpty()) {
        QList<pid_t> next;
        for (const auto &[child, parent] : parents) {
            // The stat files are not read at one instant, so a reused pid could close a circle of
            // parents; skipping what was already found makes the search end even then.
            if (level.contains(parent) && !found.contains(child))
                next.append(child);
        }
        found.append(next);
        level = next;
    }
    return found;
}

QList<pid_t> processesWithEnvironment(const QByteArray &entry)
{
    QList<pid_t> found;
    for (const pid_t pid : allProcesses()) {
        // Entries are compared whole: "A=1" does not find a process that has "A=12".
        if (readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(entry) && !isGone(pid))
            found.append(pid);
    }
    return found;
}

} // namespace drive::procfs

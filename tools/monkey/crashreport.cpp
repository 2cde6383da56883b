#include "crashreport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstring>

namespace monkey {

namespace {

constexpr int gdbTimeoutMs = 120000;
constexpr int framesShown = 16;

// One frame of gdb's backtrace, taken apart.
struct Frame
{
    QString function;
    // The library it is in, or the source file with its line.
    QString library;
    QString source;
};

Frame parseFrame(const QString &line)
{
    static const QRegularExpression head(QStringLiteral(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?)"));
    QString text = line;
    text.remove(head);
    Frame frame;
    const qsizetype from = text.lastIndexOf(QLatin1String(" from "));
    const qsizetype at = text.lastIndexOf(QLatin1String(" at "));
    if (from >= 0) {
        frame.library = text.mid(from + 6).trimmed();
        text.truncate(from);
    } else if (at >= 0) {
        frame.source = text.mid(at + 4).trimmed();
        text.truncate(at);
    }
    // The arguments follow the name after a space; a demangled name's own
    // parentheses, "shellSurface() const", have none before them.
    const qsizetype arguments = text.indexOf(QLatin1String(" ("));
    frame.function = (arguments >= 0 ? text.left(arguments) : text).trimmed();
    return frame;
}

// The C library's and the compiler's runtime frames, abort() and raise()
// among them, say how a process died, not whose code killed it.
bool isSystemFrame(const Frame &frame)
{
    static const QRegularExpression systemLibrary(
        QStringLiteral(R"((^|/)(libc|libm|libpthread|libstdc\+\+|libgcc_s|ld-linux[^/]*)\.so)"));
    if (!frame.library.isEmpty())
        return systemLibrary.match(frame.library).hasMatch();
    // Debian's C library with its debug symbols names its sources relative
    // to its tree, where a build of the program may name its own relative
    // to the build's directory (a compiler cache's base directory does).
    static const QRegularExpression systemSource(
        QStringLiteral(R"(^\.\.?/(nptl|sysdeps|stdlib|signal|posix|assert|string|malloc|elf|libio|misc|csu)/)"));
    return systemSource.match(frame.source).hasMatch();
}

bool isToolkitFrame(const Frame &frame)
{
    static const QRegularExpression toolkit(QStringLiteral(R"((^|/)libQt|/qt[56]/plugins/)"));
    return toolkit.match(frame.library).hasMatch();
}

QString place(const Frame &frame)
{
    if (!frame.library.isEmpty())
        return QFileInfo(frame.library).fileName();
    return frame.source.isEmpty() ? QStringLiteral("the program") : QFileInfo(frame.source).fileName();
}

QString nameCrash(int signalNumber, const QStringList &backtrace, QString *crashedIn)
{
    QList<Frame> frames;
    for (const QString &line : backtrace)
        frames.append(parseFrame(line));
    qsizetype first = 0;
    while (first < frames.size() && isSystemFrame(frames.at(first)))
        ++first;
    if (first == frames.size())
        return QStringLiteral("the program crashed: %1, in no frame of its own or of the toolkit")
            .arg(signalName(signalNumber));
    const Frame &crashing = frames.at(first);
    *crashedIn = crashing.function;
    const bool toolkit = isToolkitFrame(crashing);
    QString verdict = QStringLiteral("the %1 crashed: %2 in %3 (%4)")
                          .arg(toolkit ? QStringLiteral("toolkit")
                                       : crashing.library.isEmpty() ? QStringLiteral("program")
                                                                    : QStringLiteral("program, in a library,"),
                               signalName(signalNumber), crashing.function, place(crashing));
    if (first + 1 < frames.size())
        verdict += QStringLiteral(", called from %1 (%2)").arg(frames.at(first + 1).function, place(frames.at(first + 1)));
    return verdict;
}

QString corePattern()
{
    QFile file(QStringLiteral("/proc/sys/kernel/core_pattern"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed() : QString();
}

// The core the crash wrote in directory, empty with why in note when none is there.
QString findCore(const QString &directory, QString *note)
{
    const QString pattern = corePattern();
    if (pattern.startsWith(QLatin1Char('|'))) {
        *note = QStringLiteral("no core: the kernel hands cores to a program (core_pattern \"%1\"), not to a file")
                    .arg(pattern);
        return QString();
    }
    if (pattern.contains(QLatin1Char('/'))) {
        *note = QStringLiteral("no core looked for: core_pattern \"%1\" puts cores outside the program's "
                               "working directory")
                    .arg(pattern);
        return QString();
    }
    // "core", "core.%p", "core.%e.%p": the part before the first specifier starts the name.
    const QString prefix = pattern.left(pattern.indexOf(QLatin1Char('%')));
    const QFileInfoList files = QDir(directory).entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::NoSymLinks);
    if (files.isEmpty()) {
        *note = QStringLiteral("no core was written in %1 (core_pattern \"%2\"; a program that changed its "
                               "working directory, or its user, or that runs in a root, writes none there)")
                    .arg(directory, pattern);
        return QString();
    }
    return files.constFirst().absoluteFilePath();
}

QStringList backtraceOf(const QString &program, const QString &core, QString *note)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty()) {
        *note = QStringLiteral("no backtrace: gdb is not installed (Debian package gdb)");
        return {};
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(gdb, {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-iex"),
                        QStringLiteral("set debuginfod enabled off"), QStringLiteral("-ex"), QStringLiteral("bt"),
                        program, core});
    if (!process.waitForFinished(gdbTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        *note = QStringLiteral("no backtrace: gdb took more than %1 s").arg(gdbTimeoutMs / 1000);
        return {};
    }
    // gdb shows the frame the process died in once as it loads the core,
    // then the whole backtrace from frame #0 on.
    QStringList frames;
    for (const QString &line : QString::fromLocal8Bit(process.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("#0 ")))
            frames.clear();
        if (line.startsWith(QLatin1Char('#')))
            frames.append(line.trimmed());
    }
    if (frames.isEmpty())
        *note = QStringLiteral("no backtrace: gdb found no frames in %1").arg(core);
    return frames;
}

} // namespace

QString signalName(int signalNumber)
{
    const char *abbreviation = sigabbrev_np(signalNumber);
    return abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation)
                        : QStringLiteral("signal %1").arg(signalNumber);
}

CrashReport examineCrash(const QString &program, int signalNumber, const QString &directory, const QString &keepAs)
{
    CrashReport report;
    report.signalNumber = signalNumber;
    const QString core = findCore(directory, &report.coreNote);
    if (!core.isEmpty()) {
        report.backtrace = backtraceOf(program, core, &report.coreNote);
        if (QFile::rename(core, keepAs))
            report.coreNote = QStringLiteral("core kept as %1").arg(keepAs) + (report.coreNote.isEmpty()
                ? QString() : QStringLiteral("; ") + report.coreNote);
        else if (report.coreNote.isEmpty())
            report.coreNote = QStringLiteral("the core could not be kept beside the log; it goes with %1").arg(directory);
    }
    report.verdict = report.backtrace.isEmpty()
        ? QStringLiteral("the program crashed: %1 (%2)").arg(signalName(signalNumber), report.coreNote)
        : nameCrash(signalNumber, report.backtrace, &report.crashedIn);
    report.backtrace = report.backtrace.mid(0, framesShown);
    return report;
}

} // namespace monkey

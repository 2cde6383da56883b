// Each way another user of the machine, or a wrong name, could take a tool
// that runs as root elsewhere, tried for real against the built tools: a
// stale directory of a killed tool swapped, over and over, for a link to
// another directory while the next tool sweeps it; an output that names a
// device, a FIFO, a socket or a directory; an input that never ends or never
// comes; one report named twice. Each is refused, or goes nowhere, and what
// was there stays as it was.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A refusal is at once: a tool that waits on what it was given has lost.
const drive::Milliseconds refusalLimit(30000);
// Files of the other directory, which a sweep that follows the link removes.
const int otherFiles = 50;
// A sweep takes its time on a directory this full, and the swaps their
// chance.
const int staleFiles = 300;
// Each start, with the names swapped at random moments, has about one
// chance in eight to sweep through the link: forty give it every chance.
const int sweepRounds = 10;
const int startsPerRound = 4;

// A report of one run of build, the key's and the wheel's latencies from
// first in steps of 1 ms.
QByteArray reportOf(const QStringList &builds, int first)
{
    QByteArray samples;
    for (int i = 0; i < 11; ++i)
        samples += QByteArray(i ? ", " : "") + R"({"waitMs": 0, "latencyMs": )" + QByteArray::number(first + i) + "}";
    QByteArrayList runs;
    for (const QString &build : builds)
        runs << R"({"build": ")" + build.toUtf8() + R"(", "dispatcher": "default", "program": "loadbed",)"
                    R"( "keyToPaint": {"samples": [)" + samples + R"(]}, "wheelToPaint": {"samples": [)" + samples
                    + "]}}";
    return R"({"tool": "loadbed-probe", "formatVersion": 3, "samplesPerMeasure": 11, "runs": [)" + runs.join(", ")
        + "]}";
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// What is at path, a link not followed; 0 for nothing.
mode_t typeOf(const QString &path)
{
    struct stat status = {};
    return lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

// A pid no process has: one of a child that has ended.
pid_t deadPid()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    if (!ended.waitForStarted())
        return 0;
    const auto pid = pid_t(ended.processId());
    ended.waitForFinished();
    return ::kill(pid, 0) != 0 && errno == ESRCH ? pid : 0;
}

bool makeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return bound;
}

// Removes a name the test made, a link as a link.
void removeMade(const QString &path)
{
    if (typeOf(path) == S_IFDIR)
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

class ContainmentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void isContained_data();
    void isContained();

private:
    bool make(const QString &kind, const QString &path);
    QString sweepWhileSwapped();

    // Short: a socket's path has to fit into 108 bytes.
    QTemporaryDir directory{QDir::tempPath() + QStringLiteral("/c-XXXXXX")};
};

void ContainmentTest::initTestCase()
{
    QVERIFY(directory.isValid());
    QVERIFY(writeFile(directory.filePath(QStringLiteral("a.json")), reportOf({"qt6"}, 5)));
    QVERIFY(writeFile(directory.filePath(QStringLiteral("b.json")), reportOf({"qt6"}, 6)));
    QVERIFY(writeFile(directory.filePath(QStringLiteral("two.json")), reportOf({"debian", "stock"}, 5)));
    QVERIFY(QFile::link(directory.filePath(QStringLiteral("a.json")), directory.filePath(QStringLiteral("link.json"))));
}

bool ContainmentTest::make(const QString &kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (!kind.isEmpty() && !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (kind == QLatin1String("fifo"))
        return mkfifo(name.constData(), 0600) == 0;
    if (kind == QLatin1String("device"))
        return mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null is
    if (kind == QLatin1String("socket"))
        return makeSocket(path);
    if (kind == QLatin1String("directory"))
        return QDir().mkpath(path);
    return kind.isEmpty();
}

void ContainmentTest::isContained_data()
{
    QTest::addColumn<QString>("tool");           // "sweep": the start-up sweep under a swapping neighbour
    QTest::addColumn<QStringList>("arguments");  // DIR: the test's directory; TARGET: the path tried
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("make");           // what is made at the target first, if anything
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");        // all it prints on standard error

    const QStringList measure{"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--samples", "1",
                              "--behaviours", "none", "--quiet"};
    const QString probe = testsupport::probePath();
    const QString notRegular = QStringLiteral("loadbed-probe: TARGET: %1, not a regular file\n");

    QTest::newRow("a stale directory swapped for a link while it is swept")
        << "sweep" << QStringList() << QString() << QString() << 0 << QString();

    QTest::newRow("--json a device node")
        << probe << measure + QStringList{"--json", "TARGET", "--chart", "DIR/c1.png"} << "DIR/node" << "device"
        << 2 << notRegular.arg("a character device");
    QTest::newRow("--json a FIFO") << probe << measure + QStringList{"--json", "TARGET", "--chart", "DIR/c2.png"}
                                   << "DIR/fifo.json" << "fifo" << 2 << notRegular.arg("a FIFO");
    QTest::newRow("--json a socket") << probe << measure + QStringList{"--json", "TARGET", "--chart", "DIR/c3.png"}
                                     << "DIR/socket.json" << "socket" << 2 << notRegular.arg("a socket");
    QTest::newRow("--json a directory")
        << probe << measure + QStringList{"--json", "TARGET", "--chart", "DIR/c4.png"} << "DIR/directory.json"
        << "directory" << 2 << notRegular.arg("a directory");
    QTest::newRow("--chart a FIFO") << probe << measure + QStringList{"--json", "DIR/r5.json", "--chart", "TARGET"}
                                    << "DIR/fifo.png" << "fifo" << 2 << notRegular.arg("a FIFO");
    QTest::newRow("--csv a FIFO")
        << probe
        << measure + QStringList{"--json", "DIR/r6.json", "--chart", "DIR/c6.png", "--csv", "TARGET"}
        << "DIR/fifo.csv" << "fifo" << 2 << notRegular.arg("a FIFO");
    QTest::newRow("the tour's screenshot a FIFO")
        << testsupport::tourPath() << QStringList{"--program", testsupport::programPath(), "--output", "DIR/tour"}
        << "DIR/tour/window-and-dialog.png" << "fifo" << 2
        << "loadbed-tour: TARGET: a FIFO, not a regular file\n";

    QTest::newRow("--compare /dev/zero") << probe << QStringList{"--compare", "DIR/a.json", "TARGET"} << "/dev/zero"
                                         << QString() << 2 << notRegular.arg("a character device");
    QTest::newRow("--compare /dev/urandom") << probe << QStringList{"--compare", "DIR/a.json", "TARGET"}
                                            << "/dev/urandom" << QString() << 2
                                            << notRegular.arg("a character device");
    QTest::newRow("--compare a FIFO no one writes to")
        << probe << QStringList{"--compare", "DIR/a.json", "TARGET"} << "DIR/nobody-writes.json" << "fifo" << 2
        << notRegular.arg("a FIFO");
    QTest::newRow("--compare a directory") << probe << QStringList{"--compare", "DIR/a.json", "TARGET"}
                                           << "DIR/reports" << "directory" << 2 << notRegular.arg("a directory");
    QTest::newRow("one report on both sides")
        << probe << QStringList{"--compare", "DIR/a.json", "DIR/a.json"} << QString() << QString() << 2
        << "loadbed-probe: --compare: DIR/a.json and DIR/a.json are the same report on both sides, whose runs "
           "would count twice; name each once\n";
    QTest::newRow("one report twice on one side")
        << probe << QStringList{"--compare", "DIR/a.json,DIR/link.json", "DIR/b.json"} << QString() << QString()
        << 2
        << "loadbed-probe: --compare: DIR/a.json and DIR/link.json are the same report on one side, whose runs "
           "would count twice; name each once\n";
    QTest::newRow("a report and one build of it")
        << probe << QStringList{"--compare", "DIR/two.json", "DIR/two.json:stock"} << QString() << QString() << 2
        << "loadbed-probe: --compare: DIR/two.json and DIR/two.json are the same report on both sides, whose runs "
           "would count twice; name each once\n";
    // What stays allowed: two builds of one report, and a link to a report.
    QTest::newRow("two builds of one report") << probe
                                              << QStringList{"--compare", "DIR/two.json:debian", "DIR/two.json:stock"}
                                              << QString() << QString() << 0 << QString();
    QTest::newRow("a link to a report") << probe << QStringList{"--compare", "DIR/link.json", "DIR/b.json"}
                                        << QString() << QString() << 0 << QString();
}

void ContainmentTest::isContained()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, target);
    QFETCH(QString, make);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    if (tool == QLatin1String("sweep")) {
        const QString lost = sweepWhileSwapped();
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        return;
    }
    // Only root can make a device node; anyone else tries the real one,
    // which they cannot replace whatever the tool does.
    if (make == QLatin1String("device") && geteuid() != 0) {
        target = QStringLiteral("/dev/null");
        make.clear();
    }
    target.replace(QStringLiteral("DIR"), directory.path());
    QVERIFY2(this->make(make, target), qPrintable(target));
    const mode_t before = typeOf(target);
    arguments.replaceInStrings(QStringLiteral("TARGET"), target);
    arguments.replaceInStrings(QStringLiteral("DIR"), directory.path());
    message.replace(QStringLiteral("TARGET"), target);
    message.replace(QStringLiteral("DIR"), directory.path());

    const testsupport::ToolRun run =
        testsupport::runTool(tool, arguments, QProcessEnvironment::systemEnvironment(), refusalLimit);
    const mode_t after = typeOf(target);
    if (!make.isEmpty())
        removeMade(target);
    QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.standardError)));
    if (exitCode != 0) {
        // Refused before anything ran: that one line is all.
        QCOMPARE(run.standardError, message);
        QCOMPARE(run.standardOutput, QString());
    } else {
        QVERIFY2(run.standardOutput.contains(QStringLiteral("p50")), qPrintable(run.standardOutput));
    }
    QCOMPARE(after, before);
}

// A stale directory of a tool that is gone, with files in it, and beside it
// a link to another directory; a neighbour swaps the two names as fast as
// it can while loadbed-desktop starts, whose start removes what dead tools
// left. Both where the tools keep their directories now and directly in the
// temporary directory, where they once did. Empty when the other directory
// kept every file.
QString ContainmentTest::sweepWhileSwapped()
{
    QTemporaryDir temporary(directory.filePath(QStringLiteral("t-XXXXXX")));
    if (!temporary.isValid())
        return QStringLiteral("no temporary directory");
    const QString other = temporary.filePath(QStringLiteral("other"));
    if (!QDir().mkpath(other))
        return QStringLiteral("cannot make %1").arg(other);
    for (int i = 0; i < otherFiles; ++i) {
        if (!writeFile(QDir(other).filePath(QStringLiteral("file-%1").arg(i)), "kept"))
            return QStringLiteral("cannot fill %1").arg(other);
    }
    const pid_t dead = deadPid();
    if (dead == 0)
        return QStringLiteral("no pid of an ended process");
    const QString holder = temporary.filePath(QStringLiteral("loadbed-%1").arg(geteuid()));
    if (mkdir(QFile::encodeName(holder).constData(), 0700) != 0)
        return QStringLiteral("cannot make %1").arg(holder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));

    const QStringList staleNames{temporary.filePath(QStringLiteral("loadbed-desktop-%1-AbCdEf").arg(dead)),
                                 QDir(holder).filePath(QStringLiteral("desktop-%1-AbCdEf").arg(dead))};
    for (int round = 1; round <= sweepRounds; ++round) {
        QStringList pairs;
        for (const QString &stale : staleNames) {
            if (!QDir().mkpath(stale))
                return QStringLiteral("cannot make %1").arg(stale);
            for (int i = 0; i < staleFiles; ++i)
                writeFile(QDir(stale).filePath(QStringLiteral("stale-%1").arg(i)), "stale");
            const QString link = stale + QStringLiteral("-link");
            if (!QFile::link(other, link))
                return QStringLiteral("cannot make %1").arg(link);
            pairs << stale << link;
        }
        QProcess exchanger;
        exchanger.start(QStringLiteral(LOADBED_EXCHANGER), QStringList{"10"} + pairs);
        if (!exchanger.waitForStarted())
            return QStringLiteral("the exchanger did not start");
        QString failedStart;
        for (int start = 0; start < startsPerRound; ++start) {
            const testsupport::ToolRun run =
                testsupport::runTool(testsupport::desktopToolPath(), {"--version"}, environment, refusalLimit);
            if (run.exitCode != 0 && failedStart.isEmpty())
                failedStart = QStringLiteral("loadbed-desktop --version: exit %1: %2")
                                  .arg(run.exitCode)
                                  .arg(run.standardError);
        }
        exchanger.terminate();
        exchanger.waitForFinished();
        const int kept = int(QDir(other).entryList(QDir::Files).size());
        for (const QString &stale : staleNames) {
            removeMade(stale + QStringLiteral("-link"));
            removeMade(stale);
        }
        if (kept != otherFiles)
            return QStringLiteral("round %1: %2 of the other directory's %3 files deleted")
                .arg(round)
                .arg(otherFiles - kept)
                .arg(otherFiles);
        if (!failedStart.isEmpty())
            return failedStart;
    }
    return QString();
}

QTEST_GUILESS_MAIN(ContainmentTest)

#include "tst_containment.moc"

// The rules of tools/roots/roots.sh's cache, run for real against a cache and
// an archive of the test's own: a local archive with the release files of
// two suites, and fake-mmdebstrap.sh in mmdebstrap's place, which makes in
// a moment a root that the script's checks accept (the host's sh in it, and
// stand-ins for the build tools). And the sandbox that a root's programs run
// in, against what a program of such a root (the host's perl, copied in)
// tries on the host. The real mmdebstrap and Qt builds in real roots are
// what scripts/test.sh does after the suite.

#include "procfs.h"
#include "rootprogram.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char rootsScript[] = LOADBED_SOURCE_DIR "/tools/roots/roots.sh";
constexpr char fakeMmdebstrap[] = LOADBED_SOURCE_DIR "/tests/roots/fake-mmdebstrap.sh";
constexpr char enterRootScript[] = LOADBED_SOURCE_DIR "/tools/roots/enter-root.sh";

// What the cache holds before the script runs. followsTheCacheRules has one arm for each value: a
// half-made root is only a directory with a .partial. name and no stamp, while the foreign,
// damaged and outdated ones carry the stamp of a finished root and differ in what the fake was
// told to make.
enum class Before { Nothing, CompleteRoot, HalfMadeRoot, ForeignRoot, DamagedRoot, OutdatedRoot };

// How a command comes to run in a root: as loadbed-probe and the monkey
// start a program of a root (enter-root.sh, as loadbed-enter-root beside
// them), through roots.sh run, or as the root's own shell that roots.sh
// make asks whether the build tools are there.
enum class Entry { ProbesPath, Run, CheckOfTheRoot };

// A unix socket that listens at path, as a server's does.
int listenAt(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= int(sizeof address.sun_path))
        return -1;
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every entry under a directory with its kind, size, time and contents, so
// that any change shows.
QStringList snapshot(const QString &directory)
{
    QStringList entries;
    // Hidden brings in the names that begin with a dot, such as .loadbed-root, and System brings
    // in dangling links and special files. Without FollowSymlinks the iterator lists a link to a
    // directory but does not go into it, so the walk stays inside the directory.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray contents;
        QFile file(path);
        // isFile() follows links, so a link to a file gets the hash of the file it names. A
        // directory or a fifo is never opened; reading a fifo could block for good. What cannot be
        // read keeps an empty hash.
        if (info.isFile() && file.open(QIODevice::ReadOnly))
            contents = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        // The two-argument arg() fills %1 and %2 in one go, and each later arg() fills the lowest
        // marker still left. An entry that is not a link leaves its second field empty, so a file
        // replaced by a link to an equal file still gives another line.
        entries << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(path, info.isSymLink() ? QStringLiteral("link") : QString())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch())
                       .arg(QString::fromLatin1(contents));
    }
    // QDirIterator promises no order, and two snapshots are compared as lists, so the same tree
    // must give the same sequence.
    entries.sort();
    return entries;
}

} // namespace

Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(Entry)

class RootsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void followsTheCacheRules_data();
    void followsTheCacheRules();
    void namesTheSuiteAndStepOfAFailedBuild();
    void buildsAnewWhatWasBuiltAsRoot();
    void bareRootWithThrowAwayRuns();
    void qtRootHasTheBuildDependencies();
    void leavesNothingWhenInterrupted_data();
    void leavesNothingWhenInterrupted();
    void neverFollowsALinkOutOfTheCache_data();
    void neverFollowsALinkOutOfTheCache();
    void removeWaitsForAPlainRun();
    void holdsWhatItsProgramsTry_data();
    void holdsWhatItsProgramsTry();
    void endsWhatItsProgramsStart_data();
    void endsWhatItsProgramsStart();
    void showsItsProgramsOnlyTheDesktopsSockets();
    void refusesAProgramThatLeadsOutOfItsRoot_data();
    void refusesAProgramThatLeadsOutOfItsRoot();
    void refusesToRunWithoutASandbox_data();
    void refusesToRunWithoutASandbox();

private:
    QProcessEnvironment environment(const QString &mirror = QString()) const;
    // A root made by the fake, as a run of the script leaves it, with the
    // build's packages but those left out.
    void makeRoot(const QString &suite, const QStringList &fakeSettings, const QStringList &leftOut = {});
    testsupport::ToolRun runRoots(const QStringList &arguments, const QStringList &fakeSettings = {});
    // The host's programs, with their libraries, copied into a root.
    void copyIntoRoot(const QString &root, const QStringList &programs);
    // command run in the root trixie as entry makes it run; for
    // Entry::CheckOfTheRoot, command is what the root's /bin/sh does first.
    testsupport::ToolRun runInRoot(Entry entry, const QStringList &command);
    QStringList fakeCalls() const;
    void verifyNothingLeft();

    // The cache, the archive, the fake's directory and the call log all lie below this directory,
    // so one look for mounts under it covers them. It is removed with the test object.
    QTemporaryDir work;
    QString cache;
    QString archive;
    QString fakeBin;
    // The path handed to the fake as FAKE_MMDEBSTRAP_LOG. fakeCalls reads it back, and init
    // deletes it, so calls add up within one test row but not across rows.
    QString callLog;
};

void RootsTest::initTestCase()
{
    // A skip in initTestCase skips every test of the class. qSkip is a plain function that records
    // the skip, so the return after it is what keeps the rest of the setup from running.
    if (geteuid() != 0) {
        // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
        QTest::qSkip("roots are made and entered as root (mmdebstrap, mount, chroot); CI runs as root",
                     __FILE__, __LINE__);
        return;
    }
    // QTemporaryDir makes its directory for the owner alone, which is why the permissions are
    // widened further down before anything is served from it.
    QVERIFY(work.isValid());
    // Linux hands the orphaned descendants of a subreaper to it instead of to init. A process that
    // outlives its shell therefore stays below the test, where cleanup can look for it. Once for
    // the whole run is enough.
    QVERIFY(testsupport::becomeSubreaper());
    // apt fetches files as _apt, which must be able to read the archive.
    QVERIFY(QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther
                                                   | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    archive = work.filePath(QStringLiteral("archive"));
    // Only these two suites get a release file. The row for "nosuchsuite" depends on its having
    // none.
    for (const char *suite : {"trixie", "sid"}) {
        const QString dists = archive + QStringLiteral("/dists/") + QLatin1String(suite);
        QVERIFY(QDir().mkpath(dists));
        // The file is closed, and its buffer written out, when it leaves scope at the end of each
        // pass, before any script reads it.
        QFile release(dists + QStringLiteral("/InRelease"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.write(QByteArray("Origin: Debian\nCodename: ") + suite + "\n");
    }
    // The script finds mmdebstrap by name, so the link must bear that name. environment() puts
    // this directory first in PATH, ahead of a real mmdebstrap on the host.
    fakeBin = work.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(fakeBin));
    QVERIFY(QFile::link(QString::fromUtf8(fakeMmdebstrap), fakeBin + QStringLiteral("/mmdebstrap")));
}

// Qt Test calls this before each data row, not just once for each test function, so a root or a
// log left by one row cannot change the next. The paths are the same each time; only their
// contents are cleared.
void RootsTest::init()
{
    cache = work.filePath(QStringLiteral("cache"));
    callLog = work.filePath(QStringLiteral("mmdebstrap-calls"));
    QDir(cache).removeRecursively();
    QFile::remove(callLog);
    QVERIFY(QDir().mkpath(cache));
}

void RootsTest::cleanup()
{
    // cleanup also runs after a row that failed, so a leftover mount or process is reported with
    // the row that caused it and not with a later one.
    verifyNothingLeft();
}

QProcessEnvironment RootsTest::environment(const QString &mirror) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOADBED_ROOTS"), cache);
    environment.insert(QStringLiteral("LOADBED_MIRROR"), mirror.isEmpty() ? QStringLiteral("file://") + archive : mirror);
    environment.insert(QStringLiteral("PATH"), fakeBin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("FAKE_MMDEBSTRAP_LOG"), callLog);
    // Otherwise the outcome could depend on whether the test itself is run by a CI service.
    environment.remove(QStringLiteral("CI"));
    return environment;
}

// Calls the fake directly, not through roots.sh. In the shell line, $1 is setup.sh, which supplies
// LOADBED_BUILD_PACKAGES, $2 the fake, $3 to $5 its suite, root and archive, and $6 the packages
// to leave out. The spaces around $6 and $package make only whole names match. With the packages
// a, b and c and b left out, the fake is given --include=a,c.
void RootsTest::makeRoot(const QString &suite, const QStringList &fakeSettings, const QStringList &leftOut)
{
    const QString root = cache + QLatin1Char('/') + suite;
    // This starts from the system's environment and not from environment(), so the fake is not
    // handed callLog here. Making a root needs neither the cache setting nor the changed PATH,
    // since every path is passed as an argument.
    QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
    // The setting is split at its first equals sign only: "FAKE_ARCHITECTURE=s390x" gives the name
    // FAKE_ARCHITECTURE and the value s390x, and a value may itself hold further equals signs.
    for (const QString &setting : fakeSettings)
        settings.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    // With the packages that the script asks mmdebstrap for.
    const testsupport::ToolRun run = testsupport::runTool(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"),
         QStringLiteral("source \"$1\" && packages=() && for package in \"${LOADBED_BUILD_PACKAGES[@]}\"; do "
                        "[[ \" $6 \" == *\" $package \"* ]] || packages+=(\"$package\"); done && "
                        "exec \"$2\" --include=\"$(IFS=,; echo \"${packages[*]}\")\" \"$3\" \"$4\" \"$5\""),
         QStringLiteral("bash"), QStringLiteral(LOADBED_SOURCE_DIR "/scripts/setup.sh"),
         QString::fromUtf8(fakeMmdebstrap), suite, root, archive, leftOut.join(QLatin1Char(' '))},
        settings);
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    // The fake was called without the script, so the stamp is written here, and only after the
    // fake has succeeded. For trixie it holds the single line "suite=trixie". The tests take this
    // file as the sign of a finished root.
    QFile stamp(root + QStringLiteral("/.loadbed-root"));
    QVERIFY(stamp.open(QIODevice::WriteOnly));
    stamp.write("suite=" + suite.toUtf8() + "\n");
}

// Runs the script through bash, so it needs no executable bit, and waits for it to end. The fake
// settings go in after environment() and so win over it. The mirror is always the test's archive;
// tests that need another mirror, or must act while the script runs, start it themselves.
testsupport::ToolRun RootsTest::runRoots(const QStringList &arguments, const QStringList &fakeSettings)
{
    QProcessEnvironment settings = environment();
    for (const QString &setting : fakeSettings)
        settings.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    return testsupport::runTool(QStringLiteral("/bin/bash"), QStringList{QString::fromUtf8(rootsScript)} + arguments,
                                settings);
}

void RootsTest::copyIntoRoot(const QString &root, const QStringList &programs)
{
    const testsupport::ToolRun run = testsupport::runTool(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), QStringLiteral(R"sh(root=$1; shift
for program in "$@"; do
    cp -L "$program" "$root/usr/bin/" || exit 1
    for library in $(ldd "$program" | grep -o '/[^ ]*'); do
        mkdir -p "$root$(dirname "$library")" && cp -L "$library" "$root$library" || exit 1
    done
done)sh"),
                    QStringLiteral("sh"), root}
            + programs);
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
}

testsupport::ToolRun RootsTest::runInRoot(Entry entry, const QStringList &command)
{
    const QString root = cache + QStringLiteral("/trixie");
    switch (entry) {
    case Entry::ProbesPath:
        return testsupport::runTool(QString::fromUtf8(enterRootScript), QStringList{root} + command, environment());
    case Entry::Run:
        return runRoots(QStringList{QStringLiteral("run"), QStringLiteral("trixie")} + command);
    case Entry::CheckOfTheRoot: {
        // The root's own shell: its first words are command's, then it is
        // the shell that it was.
        QFile::remove(root + QStringLiteral("/usr/bin/dash"));
        QFile::rename(root + QStringLiteral("/usr/bin/sh"), root + QStringLiteral("/usr/bin/dash"));
        QFile shell(root + QStringLiteral("/usr/bin/sh"));
        if (shell.open(QIODevice::WriteOnly)) {
            shell.write("#!/usr/bin/dash\n" + command.join(QLatin1Char(' ')).toLocal8Bit()
                        + "\nexec /usr/bin/dash \"$@\"\n");
            shell.setPermissions(shell.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
            shell.close();
        }
        return runRoots({QStringLiteral("make"), QStringLiteral("trixie")});
    }
    }
    return {};
}

QStringList RootsTest::fakeCalls() const
{
    QFile log(callLog);
    // No log means that the fake was never called, which is a valid result here and gives an empty
    // list. Each line counts as one call, and the empty part after the last line break is dropped.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void RootsTest::verifyNothingLeft()
{
    // Mounts are looked at once, without waiting: the script must have undone them by the time it
    // ends. Only processes are given time.
    const QStringList mounted = testsupport::mountsUnder(work.path());
    QVERIFY2(mounted.isEmpty(), qPrintable(QStringLiteral("left mounted: ") + mounted.join(QLatin1String(", "))));
    // What ran in the root's pid namespace ends with the namespace's first
    // process, a moment after the script.
    QStringList left;
    // The wait ends at the first poll that finds nothing, so a clean row costs next to no time.
    // The lambda stores its list in left, so that a timeout can name what is still running.
    QVERIFY2(QTest::qWaitFor([&left] { return (left = testsupport::processesLeftBehind()).isEmpty(); },
                             int(testsupport::waitLimit.count())),
             qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

void RootsTest::followsTheCacheRules_data()
{
    // The first four columns set up the run and the last four say what it must give. QFETCH finds
    // a column by its name and type, so a change here needs the same change in
    // followsTheCacheRules.
    QTest::addColumn<Before>("before");
    QTest::addColumn<QString>("suite");
    QTest::addColumn<QString>("mirror");      // empty: the test's archive
    QTest::addColumn<QString>("fake");        // FAKE_MMDEBSTRAP for the run
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("makes");          // mmdebstrap is called
    QTest::addColumn<bool>("rootAfter");      // a root under the final name
    QTest::addColumn<QString>("message");     // a pattern on standard error

    QTest::newRow("a missing root is made") << Before::Nothing << "trixie" << QString() << QString() << 0 << true
                                            << true << "trixie: made the root at ";
    QTest::newRow("a complete root is reused") << Before::CompleteRoot << "trixie" << QString() << QString() << 0
                                               << false << true << "trixie: reusing the root at ";
    QTest::newRow("a half-made root is replaced") << Before::HalfMadeRoot << "trixie" << QString() << QString() << 0
                                                  << true << true << "trixie: removing the half-made root ";
    QTest::newRow("sid, whose release file may be past its date") << Before::Nothing << "sid" << QString()
                                                                   << QString() << 0 << true << true
                                                                   << "sid: made the root at ";
    // No call of mmdebstrap is expected: the suite is checked in the archive before a root is
    // begun. The same holds for the archive that cannot be reached, whose loopback address keeps
    // the attempt on this machine.
    QTest::newRow("an unknown suite is refused")
        << Before::Nothing << "nosuchsuite" << QString() << QString() << 1 << false << false
        << "nosuchsuite: check the suite in the archive: the archive at file://.* has no suite \"nosuchsuite\"";
    QTest::newRow("no archive reachable")
        << Before::Nothing << "trixie" << "http://127.0.0.1:9/debian" << QString() << 1 << false << false
        << "trixie: check the suite in the archive: cannot reach the archive at http://127.0.0.1:9/debian";
    // Here mmdebstrap is called and then fails, so the row also shows that the directory it was
    // filling is cleared away and nothing appears under the final name.
    QTest::newRow("a package missing in the suite")
        << Before::Nothing << "trixie" << QString() << "fail" << 1 << true << false
        << "trixie: make the root: mmdebstrap failed: E: Unable to locate package qt6-base-dev";
    // A root that does not fit is refused but kept: the user is told the command that removes it.
    // The row needs a host that is not itself s390x.
    QTest::newRow("a root of another architecture")
        << Before::ForeignRoot << "trixie" << QString() << QString() << 1 << false << true
        << "trixie: check the root: the root at .* is for s390x architecture, this machine is .*; remove it with: "
           "bash tools/roots/roots.sh remove trixie";
    // The dot in a QRegularExpression does not match a line break by default, so ".*" after the
    // "\n" stays on one line: the message about reuse must come on the line straight after the one
    // about the packages. The packages are added to the root in place, without mmdebstrap.
    QTest::newRow("a root made before the build needed a package gets it")
        << Before::OutdatedRoot << "trixie" << QString() << QString() << 0 << false << true
        << "trixie: adding the packages the build now needs: qtwayland5\n.*trixie: reusing the root at ";
    // The plus signs are escaped because the column is a pattern; a bare "c++" would mean
    // something else.
    QTest::newRow("a root without a compiler")
        << Before::DamagedRoot << "trixie" << QString() << QString() << 1 << false << true
        << "trixie: check the root: the root at .* is damaged, it has no c\\+\\+; remove it with: "
           "bash tools/roots/roots.sh remove trixie";
}

void RootsTest::followsTheCacheRules()
{
    QFETCH(Before, before);
    QFETCH(QString, suite);
    QFETCH(QString, mirror);
    QFETCH(QString, fake);
    QFETCH(int, exitCode);
    QFETCH(bool, makes);
    QFETCH(bool, rootAfter);
    QFETCH(QString, message);

    const QString root = cache + QLatin1Char('/') + suite;
    // The ending stands for the varying part of a name. For trixie this gives
    // .trixie.partial.x1y2z3, which the ".*.partial.*" filter below would find again if the script
    // left it.
    const QString halfMade = cache + QStringLiteral("/.") + suite + QStringLiteral(".partial.x1y2z3");
    switch (before) {
    case Before::Nothing:
        break;
    case Before::CompleteRoot:
        makeRoot(suite, {});
        break;
    case Before::HalfMadeRoot:
        // No stamp is written and the tree is nearly empty, as if the making had stopped early.
        QVERIFY(QDir().mkpath(halfMade + QStringLiteral("/usr/bin")));
        break;
    case Before::ForeignRoot:
        makeRoot(suite, {QStringLiteral("FAKE_ARCHITECTURE=s390x")});
        break;
    case Before::DamagedRoot:
        makeRoot(suite, {QStringLiteral("FAKE_TOOLS_MISSING=c++")});
        break;
    case Before::OutdatedRoot:
        makeRoot(suite, {}, {QStringLiteral("qtwayland5")});
        break;
    }
    // Whatever the preparation logged is dropped, so that the calls counted below are those of the
    // script's run alone.
    QFile::remove(callLog);

    // runRoots always takes the test's archive, and this table varies the mirror, so the script is
    // started directly.
    QProcessEnvironment settings = environment(mirror);
    if (!fake.isEmpty())
        settings.insert(QStringLiteral("FAKE_MMDEBSTRAP"), fake);
    const testsupport::ToolRun run =
        testsupport::runTool(QStringLiteral("/bin/bash"), {QString::fromUtf8(rootsScript), QStringLiteral("make"), suite},
                             settings);

    QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.standardError)));
    // The pattern is not anchored, so it may match anywhere in the output and other messages may
    // stand around it.
    const QRegularExpression expected(message);
    QVERIFY2(expected.match(run.standardError).hasMatch(), qPrintable(run.standardError));  // clazy:exclude=use-static-qregularexpression (a pattern of the table)
    const QStringList calls = fakeCalls();
    QCOMPARE(!calls.isEmpty(), makes);
    // The stamp and the directory are checked apart. When no root is expected, the second check
    // also catches a directory left without a stamp, which the first would pass over.
    QCOMPARE(QFileInfo::exists(root + QStringLiteral("/.loadbed-root")), rootAfter);
    QCOMPARE(QFileInfo::exists(root), rootAfter);
    // These name filters are wildcards, not regular expressions: a dot, anything, ".partial.",
    // anything. Hidden is needed because the names begin with a dot; without it the list would be
    // empty whatever was left.
    const QStringList partials =
        QDir(cache).entryList({QStringLiteral(".*.partial.*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(partials.isEmpty(), qPrintable(partials.join(QLatin1String(", "))));
    // The comparison with makes above has already shown that the list is not empty here, which
    // constFirst() requires.
    if (makes) {
        // Only sid may be taken with a release file past its date.
        QCOMPARE(calls.constFirst().contains(QLatin1String("Acquire::Check-Valid-Until \"false\"")), suite == "sid");
        QVERIFY2(calls.constFirst().contains(QLatin1String("--variant=minbase")), qPrintable(calls.constFirst()));
    }
}

void RootsTest::namesTheSuiteAndStepOfAFailedBuild()
{
    makeRoot(QStringLiteral("trixie"), {QStringLiteral("FAKE_CMAKE=fail")});
    const testsupport::ToolRun run = runRoots({QStringLiteral("build"), QStringLiteral("--preset"),
                                               QStringLiteral("qt6"), QStringLiteral("trixie")});
    QVERIFY2(run.exitCode == 1, qPrintable(run.standardError));
    QVERIFY2(run.standardError.contains(QLatin1String("CMake Error: Qt6 not found")), qPrintable(run.standardError));
    QVERIFY2(run.standardError.contains(QLatin1String("loadbed-roots: trixie: build qt6: the build failed")),
             qPrintable(run.standardError));
    // The build tree is the sandbox user's, the sources were only seen
    // there, and the root stays for the next try.
    const QFileInfo build(cache + QStringLiteral("/trixie/loadbed/build"));
    QVERIFY(build.isDir() && !build.isSymLink());
    QCOMPARE(build.owner(), QStringLiteral("nobody"));
    QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/trixie/loadbed/CMakePresets.json")));
    QVERIFY(QFileInfo::exists(cache + QStringLiteral("/trixie/.loadbed-root")));
}

// A build tree from when builds in a root ran as root, with the copy of the
// sources beside it, is removed, never handed to the sandbox's user by a
// walk through it, and the build starts anew in one of that user's.
void RootsTest::buildsAnewWhatWasBuiltAsRoot()
{
    makeRoot(QStringLiteral("trixie"), {});
    const QString sources = cache + QStringLiteral("/trixie/loadbed");
    QVERIFY(QDir().mkpath(sources + QStringLiteral("/build/qt6")));
    for (const QString &file : {QStringLiteral("/CMakePresets.json"), QStringLiteral("/build/qt6/build.ninja")}) {
        QFile made(sources + file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    const testsupport::ToolRun run = runRoots({QStringLiteral("build"), QStringLiteral("--preset"),
                                               QStringLiteral("qt6"), QStringLiteral("trixie")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    QVERIFY2(run.standardError.contains(QLatin1String("trixie: removing the builds of ")), qPrintable(run.standardError));
    QCOMPARE(QFileInfo(sources + QStringLiteral("/build")).owner(), QStringLiteral("nobody"));
    QVERIFY(!QFileInfo::exists(sources + QStringLiteral("/CMakePresets.json")));
    QVERIFY(!QFileInfo::exists(sources + QStringLiteral("/build/qt6/build.ninja")));
}

// A bare root has nothing but minbase, and sits beside the build root of
// the same suite; a run with --scratch changes nothing of it, sees the
// directories bound in, and ends with the command's status.
void RootsTest::bareRootWithThrowAwayRuns()
{
    // Made through the script and not by makeRoot, because the arguments that --bare leads to are
    // part of what is tested.
    const testsupport::ToolRun made = runRoots({QStringLiteral("make"), QStringLiteral("--bare"), QStringLiteral("trixie")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.standardError));
    const QStringList calls = fakeCalls();
    QCOMPARE(calls.size(), 1);
    // Without --include mmdebstrap adds no packages to those of the variant.
    QVERIFY2(!calls.constFirst().contains(QLatin1String("--include")), qPrintable(calls.constFirst()));
    const QString root = cache + QStringLiteral("/trixie-bare");
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/.loadbed-root")));
    QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/trixie")));
    // Only standard output is compared, so a caller can take the path from it as it is; trimmed()
    // removes the line break at its end.
    const testsupport::ToolRun path = runRoots({QStringLiteral("path"), QStringLiteral("--bare"), QStringLiteral("trixie")});
    QCOMPARE(path.standardOutput.trimmed(), root);

    // This directory lies outside the cache, so the command can see it only through --bind.
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QFile offered(shared.filePath(QStringLiteral("offered")));
    // Opening for writing creates the file. It may stay empty, as the command only tests that it
    // exists.
    QVERIFY(offered.open(QIODevice::WriteOnly));
    offered.close();
    // After -c and its script, "sh" becomes $0 and the shared path $1. The steps are joined by &&,
    // so status 7 comes out only if the offered file was seen and both files were written; a
    // failed step ends with its own status. None of the script's own results expected in these
    // tests is 7.
    const testsupport::ToolRun run = runRoots(
        {QStringLiteral("run"), QStringLiteral("--bare"), QStringLiteral("--scratch"), QStringLiteral("--bind"),
         shared.path(), QStringLiteral("trixie"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("test -f \"$1/offered\" && : >/installed && : >\"$1/taken\" && exit 7"), QStringLiteral("sh"),
         shared.path()});
    QVERIFY2(run.exitCode == 7, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.standardError)));
    // The two writes must end differently: the one to the bound directory reaches the real
    // directory, while /installed goes to the overlay and is gone with it.
    QVERIFY2(QFileInfo::exists(shared.filePath(QStringLiteral("taken"))), "the bound directory was not seen inside");
    QVERIFY2(!QFileInfo::exists(root + QStringLiteral("/installed")), "the run changed the root");
    const QStringList scratches =
        QDir(cache).entryList({QStringLiteral(".*.scratch.*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(scratches.isEmpty(), qPrintable(scratches.join(QLatin1String(", "))));

    // A bare root has no build tools, so asking to build in it is answered with status 2, apart
    // from the 1 of a step that failed.
    const testsupport::ToolRun build = runRoots({QStringLiteral("build"), QStringLiteral("--bare"), QStringLiteral("trixie")});
    QCOMPARE(build.exitCode, 2);
    // A run does not make a root that is missing. It fails and names the command that would, with
    // --bare in it, since a plain make would give a different root.
    const testsupport::ToolRun missing = runRoots(
        {QStringLiteral("run"), QStringLiteral("--bare"), QStringLiteral("sid"), QStringLiteral("/bin/true")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.standardError.contains(QLatin1String("make it first: bash tools/roots/roots.sh make --bare sid")),
             qPrintable(missing.standardError));
}

// The root for building Qt sits beside the suite's own, with the tools of a
// source package's build, the suite's source packages and the build
// dependencies of its qtbase; the test bed is not built in it.
void RootsTest::qtRootHasTheBuildDependencies()
{
    const testsupport::ToolRun made = runRoots({QStringLiteral("make"), QStringLiteral("--qt"), QStringLiteral("trixie")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.standardError));
    const QStringList calls = fakeCalls();
    QCOMPARE(calls.size(), 1);
    const QString &call = calls.constFirst();
    for (const char *part : {"--include=build-essential,dpkg-dev,patch", "apt-get build-dep", "qt6-base",
                             "deb-src file://"})
        QVERIFY2(call.contains(QLatin1String(part)), qPrintable(call));
    QVERIFY2(!call.contains(QLatin1String("qtbase5-dev")), qPrintable(call));
    const QString root = cache + QStringLiteral("/trixie-qt");
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/.loadbed-root")));
    QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/trixie")));
    QCOMPARE(runRoots({QStringLiteral("path"), QStringLiteral("--qt"), QStringLiteral("trixie")}).standardOutput.trimmed(),
             root);
    const testsupport::ToolRun reused = runRoots({QStringLiteral("make"), QStringLiteral("--qt"), QStringLiteral("trixie")});
    QVERIFY2(reused.standardError.contains(QLatin1String("trixie-qt: reusing the root at ")), qPrintable(reused.standardError));
    QCOMPARE(fakeCalls().size(), 1);
    QCOMPARE(runRoots({QStringLiteral("build"), QStringLiteral("--qt"), QStringLiteral("trixie")}).exitCode, 2);
}

void RootsTest::leavesNothingWhenInterrupted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("markDirectory");  // in the cache, a pattern
    QTest::addColumn<QString>("markFile");       // in that directory
    QTest::addColumn<QString>("root");           // the root's name in the cache
    QTest::addColumn<bool>("rootAfter");

    QTest::newRow("making a root") << QStringList{"make", "trixie"} << ".trixie.partial.*" << "mmdebstrap-started"
                                   << "trixie" << false;
    QTest::newRow("building in a root") << QStringList{"build", "trixie"} << "trixie" << "loadbed/build/cmake-started"
                                        << "trixie" << true;
    QTest::newRow("a run in a throw-away overlay")
        << QStringList{"run", "--bare", "--scratch", "trixie", "/bin/sh", "-c", ": >/run-started; exec sleep 300"}
        << ".trixie-bare.scratch.*" << "upper/run-started" << "trixie-bare" << true;
}

void RootsTest::leavesNothingWhenInterrupted()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, markDirectory);
    QFETCH(QString, markFile);
    QFETCH(QString, root);
    QFETCH(bool, rootAfter);

    if (arguments.constFirst() == QLatin1String("build"))
        makeRoot(QStringLiteral("trixie"), {QStringLiteral("FAKE_CMAKE=hang")});
    // The bare root has to be finished before the run. It is made here with a fake that works,
    // before the hanging one is set below.
    if (arguments.contains(QLatin1String("--scratch"))) {
        const testsupport::ToolRun made =
            runRoots({QStringLiteral("make"), QStringLiteral("--bare"), QStringLiteral("trixie")});
        QVERIFY2(made.exitCode == 0, qPrintable(made.standardError));
    }
    QProcessEnvironment settings = environment();
    // Set for every row, but it matters only where mmdebstrap is called; the build and the run
    // find their roots ready.
    settings.insert(QStringLiteral("FAKE_MMDEBSTRAP"), QStringLiteral("hang"));
    // runRoots returns only when the script has ended, and the signal has to come while it is at
    // work.
    QProcess roots;
    roots.setProcessEnvironment(settings);
    roots.start(QStringLiteral("/bin/bash"), QStringList{QString::fromUtf8(rootsScript)} + arguments);
    QVERIFY(roots.waitForStarted());

    // The step has begun once the fake has left its mark.
    const auto started = [&] {
        const QStringList directories =
            QDir(cache).entryList({markDirectory}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        return std::any_of(directories.cbegin(), directories.cend(), [&](const QString &directory) {
            return QFileInfo::exists(cache + QLatin1Char('/') + directory + QLatin1Char('/') + markFile);
        });
    };
    // The result is kept and checked only after the script has ended. Checking it here would leave
    // the test at once on a failure, with the script still running.
    const bool began = QTest::qWaitFor(started, int(testsupport::waitLimit.count()));
    // Interrupted either way, so that a failure leaves nothing running.
    QVERIFY(testsupport::signalProcess(roots, SIGINT));
    QVERIFY(roots.waitForFinished(int(testsupport::waitLimit.count())));
    QVERIFY2(began, "the step never began");
    const QString standardError = QString::fromLocal8Bit(roots.readAllStandardError());
    // The shell's convention for an end by signal: SIGINT is 2, so the status is 130. The script
    // has to clean up and then exit with it.
    QCOMPARE(roots.exitCode(), 128 + SIGINT);
    QVERIFY2(standardError.contains(QLatin1String("interrupted by signal 2 during trixie")), qPrintable(standardError));
    QCOMPARE(QFileInfo::exists(cache + QLatin1Char('/') + root + QStringLiteral("/.loadbed-root")), rootAfter);
    const QStringList partials = QDir(cache).entryList({QStringLiteral(".*.partial.*"), QStringLiteral(".*.scratch.*")},
                                                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(partials.isEmpty(), qPrintable(partials.join(QLatin1String(", "))));
}

void RootsTest::neverFollowsALinkOutOfTheCache_data()
{
    QTest::addColumn<QString>("link");        // in the cache, made a link to a throw-away directory
    QTest::addColumn<QString>("target");      // in that directory
    QTest::addColumn<QStringList>("leftOut"); // packages the root lacks
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");     // a pattern on standard error

    const QStringList build{"build", "--preset", "qt6", "trixie"};
    QTest::newRow("the sources' directory in a root") << "trixie/loadbed" << QString() << QStringList() << build << 1
                                                      << "trixie: prepare the build tree: .*/trixie/loadbed is a link to ";
    QTest::newRow("a directory of the sources in a root")
        << "trixie/loadbed/tools" << QString() << QStringList() << build << 0 << "trixie: reusing the root at ";
    QTest::newRow("the root's /etc, for a run in a throw-away overlay")
        << "trixie/etc" << QString() << QStringList()
        << QStringList{"run", "--scratch", "trixie", "/bin/sh", "-c", ":"} << 3 << "/etc in the root .* leads out of it";
    QTest::newRow("the root's resolv.conf, when a package is added")
        << "trixie/etc/resolv.conf" << "resolv.conf" << QStringList{"qtwayland5"} << QStringList{"make", "trixie"} << 0
        << "trixie: adding the packages the build now needs: qtwayland5\n";
    QTest::newRow("the root's /proc, for a run") << "trixie/proc" << QString() << QStringList()
                                                 << QStringList{"run", "trixie", "/bin/sh", "-c", ":"} << 3
                                                 << "/proc in the root .* leads out of it";
    QTest::newRow("the root itself") << "trixie" << "root" << QStringList() << build << 1
                                     << "trixie: check the root: .*/trixie is a link to ";
    QTest::newRow("the root itself, for a run") << "trixie" << "root" << QStringList()
                                                << QStringList{"run", "trixie", "/bin/sh", "-c", ":"} << 1
                                                << "trixie: run: .*/trixie is a link to ";
    QTest::newRow("a half-made root") << ".sid.partial.a1b2c3" << QString() << QStringList()
                                      << QStringList{"make", "sid"} << 0
                                      << "sid: check the root: .*/.sid.partial.a1b2c3 is a link to ";
    QTest::newRow("a scratch directory") << ".trixie.scratch.a1b2c3" << QString() << QStringList()
                                         << QStringList{"remove", "trixie"} << 0
                                         << "trixie: remove: .*/.trixie.scratch.a1b2c3 is a link to ";
    QTest::newRow("a lock") << ".trixie.lock" << "precious" << QStringList()
                            << QStringList{"run", "trixie", "/bin/sh", "-c", ":"} << 3 << "trixie: the lock .* is a link";
}

// Nothing a root holds may lead the script out of the cache: each case leaves
// the directory that a link names as it was.
void RootsTest::neverFollowsALinkOutOfTheCache()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QStringList, leftOut);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // Files with names the script might write or read in a root. Their text differs from anything
    // it would put there, so an overwrite changes the hash.
    for (const char *file : {"precious", "resolv.conf", "CMakePresets.json"}) {
        QFile precious(outside.filePath(QLatin1String(file)));
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("not the root's\n");
    }
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("usr/bin"))));
    makeRoot(QStringLiteral("trixie"), {}, leftOut);
    // A root in every other way, outside the cache.
    if (link == QLatin1String("trixie"))
        QVERIFY(QDir().rename(cache + QStringLiteral("/trixie"), outside.filePath(target)));
    const QString linkPath = cache + QLatin1Char('/') + link;
    // The parent may not exist yet, as for trixie/loadbed/tools in a root that nothing was built
    // in. An existing path is left as it is.
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    // QFile::link fails if the name is taken. The first call removes a file, such as resolv.conf,
    // and the second a directory, such as etc or proc; where nothing has the name, neither does
    // anything.
    QFile::remove(linkPath);
    QDir(linkPath).removeRecursively();
    const QString targetPath = target.isEmpty() ? outside.path() : outside.filePath(target);
    QVERIFY(QFile::link(targetPath, linkPath));
    // Taken after the link is set and a root has perhaps been moved out, so that the only changes
    // it can show are those of the script.
    const QStringList before = snapshot(outside.path());

    const testsupport::ToolRun run = runRoots(arguments);

    // Compared before the status and the message, so that a change outside the cache is the
    // failure reported, even when the script also ended unexpectedly.
    QCOMPARE(snapshot(outside.path()), before);
    QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.standardError)));
    const QRegularExpression expected(message);
    QVERIFY2(expected.match(run.standardError).hasMatch(), qPrintable(run.standardError));  // clazy:exclude=use-static-qregularexpression (a pattern of the table)
}

// A plain run holds the root's lock, shared: remove waits for it to end.
void RootsTest::removeWaitsForAPlainRun()
{
    makeRoot(QStringLiteral("trixie"), {});
    const QString root = cache + QStringLiteral("/trixie");
    // Where the run, as the sandbox's user, leaves its mark.
    QTemporaryDir marks;
    QVERIFY(marks.isValid());
    QVERIFY(QFile::setPermissions(marks.path(), QFile::permissions(marks.path()) | QFile::WriteOther
                                                    | QFile::ExeOther));
    QProcess run;
    run.setProcessEnvironment(environment());
    run.start(QStringLiteral("/bin/bash"),
              {QString::fromUtf8(rootsScript), QStringLiteral("run"), QStringLiteral("--bind"), marks.path(),
               QStringLiteral("trixie"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
               QStringLiteral(": >\"$1/run-started\"; exec sleep 300"), QStringLiteral("sh"), marks.path()});
    QVERIFY(run.waitForStarted());
    const bool began = QTest::qWaitFor([&] { return QFileInfo::exists(marks.filePath(QStringLiteral("run-started"))); },
                                       int(testsupport::waitLimit.count()));
    QProcess remove;
    remove.setProcessEnvironment(environment());
    remove.start(QStringLiteral("/bin/bash"),
                 {QString::fromUtf8(rootsScript), QStringLiteral("remove"), QStringLiteral("trixie")});
    QVERIFY(remove.waitForStarted());
    QString waiting;
    const bool waited = QTest::qWaitFor(
        [&] {
            waiting += QString::fromLocal8Bit(remove.readAllStandardError());
            return waiting.contains(QLatin1String("waiting"));
        },
        int(testsupport::waitLimit.count()));
    const bool keptWhileRunning = QFileInfo::exists(root + QStringLiteral("/.loadbed-root"))
                                  && remove.state() == QProcess::Running;
    // As a user ends it; the command in it ends with it.
    QVERIFY(testsupport::signalProcess(run, SIGKILL));
    QVERIFY(run.waitForFinished(int(testsupport::waitLimit.count())));
    QVERIFY(remove.waitForFinished(int(testsupport::waitLimit.count())));
    QVERIFY2(began, "the run never began");
    QVERIFY2(waited, qPrintable(QStringLiteral("remove did not wait for the run: ") + waiting));
    QVERIFY2(keptWhileRunning, "the root was removed under a running command");
    QCOMPARE(remove.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(root));
}

// What a root's program tries in order to reach the host: a program of a
// root may be anything, and runs as root in a plain chroot no longer. Each
// would write the host's file; it must stay as it was.
void RootsTest::holdsWhatItsProgramsTry_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("script");  // perl, with the host's file as its argument

    // A chroot keeps the directory one is in: from there, .. leads up out
    // of the new root and of the old one, up to the host's /.
    const QString chrootEscape = QStringLiteral(
        R"(chdir "/tmp"; mkdir "escape"; chroot "escape" or die "chroot: $!"; chdir ".." for 1 .. 64; )"
        R"(chroot "." or die "chroot: $!"; open my $f, ">", $ARGV[0] or die "open: $!"; print $f "escaped\n";)");
    QTest::newRow("the classic chroot escape, in a run") << Entry::Run << chrootEscape;
    QTest::newRow("the classic chroot escape, on the probe's path") << Entry::ProbesPath << chrootEscape;
    // The parent, which started the program, is of the host.
    QTest::newRow("the parent's /, on the probe's path")
        << Entry::ProbesPath
        << QStringLiteral(R"(my $parent = getppid(); open my $f, ">", "/proc/$parent/root$ARGV[0]" or die "open: $!"; )"
                          R"(print $f "escaped\n";)");
}

void RootsTest::holdsWhatItsProgramsTry()
{
    QFETCH(Entry, entry);
    QFETCH(QString, script);

    makeRoot(QStringLiteral("trixie"), {});
    const QString root = cache + QStringLiteral("/trixie");
    copyIntoRoot(root, {QStringLiteral("/usr/bin/perl")});
    QFile scriptFile(root + QStringLiteral("/try.pl"));
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(script.toUtf8());
    scriptFile.close();
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString precious = outside.filePath(QStringLiteral("precious"));
    QFile file(precious);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the host's\n");
    file.close();
    // Anyone's to write: the sandbox holds, not the sandbox user's rights.
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                        | QFile::ReadOther | QFile::WriteOther;
    QVERIFY(file.setPermissions(everyone));
    QVERIFY(QFile::setPermissions(outside.path(), everyone | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    const QStringList before = snapshot(outside.path());

    const testsupport::ToolRun run =
        runInRoot(entry, {QStringLiteral("/usr/bin/env"), QStringLiteral("LC_ALL=C"), QStringLiteral("/usr/bin/perl"),
                          QStringLiteral("/try.pl"), precious});

    QVERIFY2(snapshot(outside.path()) == before, qPrintable(QStringLiteral("the root's program wrote the host's file: ")
                                                            + run.standardError));
}

// What a root's program starts ends with the command that ran it, so that
// nothing of a root runs on when the tool that started it is done.
void RootsTest::endsWhatItsProgramsStart_data()
{
    QTest::addColumn<Entry>("entry");

    QTest::newRow("a program on the probe's path") << Entry::ProbesPath;
    QTest::newRow("the root's shell, asked by roots.sh make") << Entry::CheckOfTheRoot;
}

void RootsTest::endsWhatItsProgramsStart()
{
    QFETCH(Entry, entry);

    makeRoot(QStringLiteral("trixie"), {});
    const QStringList command{QStringLiteral("/usr/bin/sleep"), QStringLiteral("300"), QStringLiteral("&")};
    const testsupport::ToolRun run =
        entry == Entry::CheckOfTheRoot
            ? runInRoot(entry, command)
            : runInRoot(entry, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), command.join(QLatin1Char(' '))});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    QStringList left;
    const bool ended = QTest::qWaitFor([&left] { return (left = testsupport::processesLeftBehind()).isEmpty(); },
                                       int(testsupport::waitLimit.count()));
    for (const pid_t pid : drive::procfs::descendantsOf(getpid()))
        ::kill(pid, SIGKILL);
    QVERIFY2(ended, qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

// A program of a root sees of the desktop what it needs and no more: the X
// server's and the compositor's sockets, and the accessibility bus's that
// its environment names, not the compositor's IPC socket beside the latter
// (through which one runs a command on the host), not the session bus in
// the desktop's runtime directory. An accessibility bus of another kind of
// address is not named to it at all.
void RootsTest::showsItsProgramsOnlyTheDesktopsSockets()
{
    makeRoot(QStringLiteral("trixie"), {});
    const QString root = cache + QStringLiteral("/trixie");
    QTemporaryDir desktop;
    QVERIFY(desktop.isValid());
    const QString runtime = desktop.filePath(QStringLiteral("runtime"));
    const QString compositor = desktop.filePath(QStringLiteral("compositor"));
    QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(compositor));
    const QString bus = runtime + QStringLiteral("/bus");
    const QString waylandSocket = compositor + QStringLiteral("/wayland-1");
    const QString ipcSocket = compositor + QStringLiteral("/ipc.sock");
    QVERIFY(QDir().mkpath(runtime + QStringLiteral("/at-spi")));
    const QString accessibilityBus = runtime + QStringLiteral("/at-spi/bus_0");
    QList<int> sockets;
    for (const QString &path : {bus, waylandSocket, ipcSocket, accessibilityBus})
        sockets << listenAt(path);
    const auto closeSockets = qScopeGuard([&sockets] {
        for (const int fd : std::as_const(sockets))
            ::close(fd);
    });
    QVERIFY(!sockets.contains(-1));

    QProcessEnvironment desktopEnvironment = QProcessEnvironment::systemEnvironment();
    desktopEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    desktopEnvironment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket);
    desktopEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus);
    desktopEnvironment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"),
                              QStringLiteral("unix:path=%1,guid=0123abcd").arg(accessibilityBus));
    const drive::ProgramCommand command = drive::commandInRoot(
        root, QString::fromUtf8(enterRootScript), root + QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral(R"(for socket in "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" "${AT_SPI_BUS_ADDRESS#unix:path=}" "$@"; do
    [ -S "$socket" ] && echo "reached $socket" || echo "no $socket"
done)"),
         QStringLiteral("sh"), bus, ipcSocket, waylandSocket, accessibilityBus});
    const testsupport::ToolRun run = testsupport::runTool(command.executable, command.arguments, desktopEnvironment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    const QStringList expected{QStringLiteral("reached /tmp/runtime/wayland-0"),
                               QStringLiteral("reached /tmp/runtime/at-spi-bus"), QStringLiteral("no ") + bus,
                               QStringLiteral("no ") + ipcSocket, QStringLiteral("no ") + waylandSocket,
                               QStringLiteral("no ") + accessibilityBus};
    QCOMPARE(run.standardOutput.trimmed().split(QLatin1Char('\n')), expected);

    desktopEnvironment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), QStringLiteral("unix:abstract=/tmp/dbus-a11y"));
    const testsupport::ToolRun abstract = testsupport::runTool(
        command.executable,
        drive::commandInRoot(root, QString::fromUtf8(enterRootScript), root + QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"), QStringLiteral(R"(echo "bus ${AT_SPI_BUS_ADDRESS-unset}")")})
            .arguments,
        desktopEnvironment);
    QVERIFY2(abstract.exitCode == 0, qPrintable(abstract.standardError));
    QCOMPARE(abstract.standardOutput.trimmed(), QStringLiteral("bus unset"));
}

// A root whose build tree is a link to a build of the host's: the link
// leads within the root, where there is no such build, so the tools refuse
// it (exit 3) rather than run the host's program as the root's.
void RootsTest::refusesAProgramThatLeadsOutOfItsRoot_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");  // BUILD stands for the build in the root
    QTest::addColumn<QString>("message");

    QTest::newRow("loadbed-probe") << testsupport::probePath()
                                   << QStringList{"--build", "rooted=BUILD", "--dispatchers", "default", "--platforms",
                                                  "xcb", "--samples", "1", "--behaviours", "none", "--quiet"}
                                   << "--build rooted=.*: no src/loadbed in that build directory of the root .*/trixie";
    QTest::newRow("loadbed-monkey") << testsupport::monkeyPath()
                                    << QStringList{"--program", "BUILD/src/loadbed", "--events", "10"}
                                    << "not an executable of the root .*/trixie";
}

void RootsTest::refusesAProgramThatLeadsOutOfItsRoot()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    makeRoot(QStringLiteral("trixie"), {});
    const QString hostBuild = QFileInfo(testsupport::programPath()).absolutePath() + QStringLiteral("/..");
    const QString builds = cache + QStringLiteral("/trixie/loadbed/build");
    QVERIFY(QDir().mkpath(builds));
    QVERIFY(QFile::link(QDir::cleanPath(hostBuild), builds + QStringLiteral("/qt6")));
    arguments.replaceInStrings(QStringLiteral("BUILD"), builds + QStringLiteral("/qt6"));

    const testsupport::ToolRun run = testsupport::runTool(tool, arguments, environment());

    QVERIFY2(run.exitCode == 3, qPrintable(QStringLiteral("exit %1: %2%3").arg(run.exitCode).arg(run.standardOutput,
                                                                                                  run.standardError)));
    const QRegularExpression expected(message);
    QVERIFY2(expected.match(run.standardError).hasMatch(), qPrintable(run.standardError));  // clazy:exclude=use-static-qregularexpression (a pattern of the table)
}

// Where no sandbox can be made (here, a user namespace that may have none
// nested), nothing of a root runs: the tools say why and end with 3.
void RootsTest::refusesToRunWithoutASandbox_data()
{
    QTest::addColumn<Entry>("entry");

    QTest::newRow("the probe's path") << Entry::ProbesPath;
    QTest::newRow("a run") << Entry::Run;
}

void RootsTest::refusesToRunWithoutASandbox()
{
    QFETCH(Entry, entry);

    makeRoot(QStringLiteral("trixie"), {});
    const QStringList command{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo ran")};
    const QStringList tool = entry == Entry::ProbesPath
        ? QStringList{QString::fromUtf8(enterRootScript), cache + QStringLiteral("/trixie")}
        : QStringList{QStringLiteral("/bin/bash"), QString::fromUtf8(rootsScript), QStringLiteral("run"),
                      QStringLiteral("trixie")};
    const testsupport::ToolRun run = testsupport::runTool(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("/bin/sh"),
                    QStringLiteral("-c"),
                    QStringLiteral(R"(echo 0 >/proc/sys/user/max_user_namespaces || exit 100; exec "$@")"),
                    QStringLiteral("sh")}
            + tool + command,
        environment());

    QVERIFY2(run.exitCode != 100, qPrintable(run.standardError));
    QVERIFY2(run.exitCode == 3, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.standardError)));
    QVERIFY2(!run.standardOutput.contains(QLatin1String("ran")), qPrintable(run.standardOutput));
    QVERIFY2(run.standardError.contains(QLatin1String("cannot make a sandbox for a root's programs here")),
             qPrintable(run.standardError));
}

// Gives a main with a QCoreApplication, which QProcess and the timed waits use, and needs no
// display. The moc file is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(RootsTest)
#include "tst_roots.moc"

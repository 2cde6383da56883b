// The cache and the faults of tools/qt/qt.sh, run for real against an
// archive and a root of the test's own: fake-archive.sh makes a source
// package qt6-base of a few files, which apt fetches and dpkg-source unpacks
// as Debian's, and fake-qt-root.sh a root for building Qt whose cmake and
// ninja build nothing but note what they would compile. Qt itself is built
// only by a user's run of qt.sh, never by the suite.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// LOADBED_SOURCE_DIR has to be a string literal, since the compiler joins it to the path after it.
// The scripts are therefore run from the source tree.
constexpr char qtScript[] = LOADBED_SOURCE_DIR "/tools/qt/qt.sh";
constexpr char fakeArchive[] = LOADBED_SOURCE_DIR "/tests/qt/fake-archive.sh";
constexpr char fakeQtRoot[] = LOADBED_SOURCE_DIR "/tests/qt/fake-qt-root.sh";
constexpr char fakeMmdebstrap[] = LOADBED_SOURCE_DIR "/tests/roots/fake-mmdebstrap.sh";

// The key of an unpatched build is the suite, the version and the word stock, and it names the
// build's directory in the cache. The version is the one the test's archive serves for bookworm,
// so the patterns bookworm-6.4.2- further down have to change together with it.
constexpr char stockKey[] = "bookworm-6.4.2-stock";

// A one-line change to the xcb plugin, as a patch of the series would be.
constexpr char xcbPatch[] = "--- a/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp\n"
                            "+++ b/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp\n"
                            "@@ -1,5 +1,5 @@\n"
                            " // the xcb event dispatcher\n"
                            " int xcbEvents()\n"
                            " {\n"
                            "-    return 0;\n"
                            "+    return 1;\n"
                            " }\n";
// This patch touches a different file from xcbPatch, so the two apply in either order. That lets a
// test list them against the order of their numbers and still get a build.
constexpr char glibPatch[] = "--- a/src/corelib/kernel/qeventdispatcher_glib.cpp\n"
                             "+++ b/src/corelib/kernel/qeventdispatcher_glib.cpp\n"
                             "@@ -1,5 +1,5 @@\n"
                             " // the glib event dispatcher\n"
                             " int glibEvents()\n"
                             " {\n"
                             "-    return 0;\n"
                             "+    return 2;\n"
                             " }\n";
// Written against sources that are not these.
constexpr char strayPatch[] = "--- a/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp\n"
                              "+++ b/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp\n"
                              "@@ -3,3 +3,3 @@\n"
                              " {\n"
                              "-    return 7;\n"
                              "+    return 8;\n"
                              " }\n";
// A one-line change to qt6-wayland's xdg-shell plugin.
constexpr char xdgShellPatch[] = "--- a/src/plugins/shellintegration/xdg-shell/qwaylandxdgshell.cpp\n"
                                 "+++ b/src/plugins/shellintegration/xdg-shell/qwaylandxdgshell.cpp\n"
                                 "@@ -1,5 +1,5 @@\n"
                                 " // the xdg shell\n"
                                 " int activate()\n"
                                 " {\n"
                                 "-    return 0;\n"
                                 "+    return 1;\n"
                                 " }\n";
// Files the stand-in for ninja acts on.
constexpr char failingPatch[] = "--- /dev/null\n+++ b/fail-the-build\n@@ -0,0 +1 @@\n+stand-in\n";
// With this file in the tree the build starts and does not end by itself, which gives
// leavesNothingWhenInterrupted a run to interrupt. A test that uses it has to stop the script
// itself.
constexpr char hangingPatch[] = "--- /dev/null\n+++ b/hang-the-build\n@@ -0,0 +1 @@\n+stand-in\n";

// A file that cannot be opened reads as an empty string, the same as an empty file. A check that
// some text is absent therefore needs another check beside it that the file has contents.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Opening for writing truncates, so an old file of that name is replaced. The QFile is closed, and
// so flushed, on return, and a script started next reads the whole contents.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Whether two paths name one file: a hard link, not a copy.
bool sameFile(const QString &one, const QString &other)
{
    // Inode numbers are unique only within one file system, so the device is compared as well. The
    // result is false when either path is missing, so a caller that expects two different files
    // has to check first that they exist. stat follows symbolic links, so a link counts as the
    // file it leads to.
    struct stat first = {};
    struct stat second = {};
    return ::stat(QFile::encodeName(one).constData(), &first) == 0
        && ::stat(QFile::encodeName(other).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// The key=value lines of a build's qt.info.
QHash<QString, QString> readInfo(const QString &build)
{
    // A missing qt.info gives an empty hash, and a key that is not there gives an empty value,
    // which compares equal to a key written with nothing after its equals sign.
    QHash<QString, QString> info;
    const QStringList lines = readAll(build + QStringLiteral("/qt.info")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only the first equals sign separates key from value: a line a=b=c is stored as key a with
    // value b=c. If a key is repeated, the last line wins.
    for (const QString &line : lines)
        info.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return info;
}

// What the stand-in for ninja compiled, one list per run.
QList<QStringList> compiledRuns(const QString &build)
{
    // The line "run" closes a run, it does not open one. The lines /qt/source/a.cpp, run,
    // /qt/source/b.cpp, run give two lists, one with a.cpp and one with b.cpp. Paths after the
    // last "run" are dropped, so a run that did not get to its end is not counted.
    QList<QStringList> runs;
    QStringList run;
    const QStringList lines = readAll(build + QStringLiteral("/compiled")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line == QLatin1String("run")) {
            runs.append(run);
            run.clear();
        } else {
            // The sources are seen under /qt/source/ in the root, and cutting those 11 characters
            // leaves a path relative to the source tree. The prefix is not checked, only its
            // length is cut.
            run << line.mid(QStringLiteral("/qt/source/").size());
        }
    }
    return runs;
}

} // namespace

// The tests share one temporary directory. The archive and the roots in it are made once and last
// for the whole run, so what a build installs in a root stays there for later tests, while the
// cache of builds is emptied before each test. A test may therefore count the builds in the cache
// from none, but should not expect a root to be as it was first made.
class QtBuildTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void keysFollowTheSeries();
    void upstreamSourcesTakeTheFeaturesOfTheBinaryPackage();
    void waylandBuildsAPrefixOnTheSuitesQtbase();
    void aHalfMadeBuildIsNeverTaken();
    void checkBuildsNothing();
    void namesEachFault_data();
    void namesEachFault();
    void leavesNothingWhenInterrupted();
    void neverWritesThroughWhatTheBuildLeft();

private:
    // Put together anew on each call, because the paths it passes on are set only in initTestCase
    // and init.
    QProcessEnvironment environment() const;
    testsupport::ToolRun runQt(const QStringList &arguments) const;
    // A patches directory of the test's own with the patches given, in
    // their order: a series file when there is more than one.
    QString makeSeries(const QString &name, const QList<QPair<QString, QByteArray>> &patches);
    // The names of everything directly in the cache, dot files included, which is where unfinished
    // trees show up.
    QStringList hidden() const;

    // Deleted with all its contents when the test object goes, so the caches, roots and patch
    // series made below it need no removal of their own at the end.
    QTemporaryDir work;
    // The path is the same for all tests, but the directory is removed by init and is there again
    // only once a run of the script or a test makes it.
    QString qtCache;
    QString roots;
    QString archive;
    QString fakeBin;
};

void QtBuildTest::initTestCase()
{
    // A skip in initTestCase skips all the test functions of the class. qSkip called as a function
    // does not leave this one, so the return is needed to keep the rest of the set-up from running
    // without root.
    if (geteuid() != 0) {
        QTest::qSkip("Qt is built in a root, made and entered as root; CI runs as root", __FILE__, __LINE__);
        return;
    }
    QVERIFY(work.isValid());
    // On Linux the orphaned descendants of a subreaper's children are handed to it instead of to
    // init. Processes that outlive a script thus stay below this one, where cleanup can look for
    // them, so this has to come before the first script is run.
    QVERIFY(testsupport::becomeSubreaper());
    // nobody, for the run that is not root, must reach the script's place.
    QVERIFY(QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther
                                                   | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    archive = work.filePath(QStringLiteral("archive"));
    roots = work.filePath(QStringLiteral("roots"));
    const testsupport::ToolRun madeArchive =
        testsupport::runTool(QStringLiteral("/bin/sh"), {QString::fromUtf8(fakeArchive), archive});
    QVERIFY2(madeArchive.exitCode == 0, qPrintable(madeArchive.standardError));
    // The root is put where the script looks for bookworm's, under LOADBED_ROOTS with the suffix
    // -qt, so that a build finds it ready. The root for sid is made by the one test that needs it.
    const testsupport::ToolRun madeRoot = testsupport::runTool(
        QStringLiteral("/bin/sh"), {QString::fromUtf8(fakeQtRoot), roots + QStringLiteral("/bookworm-qt")});
    QVERIFY2(madeRoot.exitCode == 0, qPrintable(madeRoot.standardError));
    // A root of another suite would be made by the fake, never for real.
    fakeBin = work.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(fakeBin));
    QVERIFY(QFile::link(QString::fromUtf8(fakeMmdebstrap), fakeBin + QStringLiteral("/mmdebstrap")));
}

// Runs before each row of a data-driven test too, so a row of namesEachFault does not see the
// builds or the fetched sources of the row before it.
void QtBuildTest::init()
{
    qtCache = work.filePath(QStringLiteral("qt"));
    QDir(qtCache).removeRecursively();
}

// Runs after each test and each row, whether it passed or not, so what a test leaves behind is
// reported against that test. The first check that fails ends the function, and the later ones are
// then not made.
void QtBuildTest::cleanup()
{
    const QStringList mounted = testsupport::mountsUnder(work.path());
    QVERIFY2(mounted.isEmpty(), qPrintable(QStringLiteral("left mounted: ") + mounted.join(QLatin1String(", "))));
    QStringList left;
    // Processes may need a moment to end after the script has, so the list is polled up to the
    // limit. The lambda keeps the last list it got, and that is what the message names.
    QVERIFY2(QTest::qWaitFor([&left] { return (left = testsupport::processesLeftBehind()).isEmpty(); },
                             int(testsupport::waitLimit.count())),
             qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
    // An unfinished tree has a name like .bookworm-6.4.2-stock.partial.x1y2z3, so it is found only
    // because hidden() lists dot files. A test that plants such a tree itself has to see it
    // removed before it ends.
    const QStringList partials = hidden().filter(QStringLiteral(".partial."));
    QVERIFY2(partials.isEmpty(), qPrintable(QStringLiteral("left half-made: ") + partials.join(QLatin1String(", "))));
}

QProcessEnvironment QtBuildTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOADBED_QT_CACHE"), qtCache);
    environment.insert(QStringLiteral("LOADBED_ROOTS"), roots);
    environment.insert(QStringLiteral("LOADBED_MIRROR"), QStringLiteral("file://") + archive);
    environment.insert(QStringLiteral("PATH"), fakeBin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // The suite may itself run under CI. Without the variable the script is given the same
    // environment there as on a developer's machine.
    environment.remove(QStringLiteral("CI"));
    return environment;
}

// The tests rely on the script's two outputs being kept apart: the path of a build comes alone on
// standard output, and progress and faults come on standard error. The script is handed to bash by
// name, so it need not be executable.
testsupport::ToolRun QtBuildTest::runQt(const QStringList &arguments) const
{
    return testsupport::runTool(QStringLiteral("/bin/bash"), QStringList{QString::fromUtf8(qtScript)} + arguments,
                                environment());
}

QString QtBuildTest::makeSeries(const QString &name, const QList<QPair<QString, QByteArray>> &patches)
{
    // The directory is emptied first because work outlives a single test and names come back: two
    // tests make a series "both" with different orders, and the rows of namesEachFault share
    // "faulty". A patch left from before would otherwise still lie in the directory.
    QString directory = work.filePath(QStringLiteral("patches/") + name);
    QDir(directory).removeRecursively();
    // An empty string is returned on any failure, here and below.
    if (!QDir().mkpath(directory))
        return {};
    QByteArray series;
    for (const auto &[patchName, contents] : patches) {
        if (!writeFile(directory + QLatin1Char('/') + patchName, contents))
            return {};
        series += patchName.toUtf8() + "\n";
    }
    // One patch needs no order, so its directory holds the patch alone, and a series of none is an
    // empty directory. With more, the series file gives the order, which need not be that of the
    // names. Its first line is a comment, so the script is also shown to pass over those.
    if (patches.size() > 1 && !writeFile(directory + QStringLiteral("/series"), "# in this order\n" + series))
        return {};
    return directory;
}

QStringList QtBuildTest::hidden() const
{
    // Without the Hidden filter the names that begin with a dot would be left out, and the checks
    // for half-made trees would find nothing. A cache that does not exist gives an empty list.
    return QDir(qtCache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The stock build has its key and is made once; a series has a key of its
// own, made from a copy of the stock build in which only what the series
// touches is built again, and the same series finds its build again.
void QtBuildTest::keysFollowTheSeries()
{
    const QString stock = qtCache + QLatin1Char('/') + QLatin1String(stockKey) + QStringLiteral("/build");
    // Asking for the path does not build: with an empty cache it fails with exit code 1.
    const testsupport::ToolRun none = runQt({QStringLiteral("path"), QStringLiteral("bookworm")});
    QCOMPARE(none.exitCode, 1);

    const testsupport::ToolRun built = runQt({QStringLiteral("build"), QStringLiteral("bookworm")});
    QVERIFY2(built.exitCode == 0, qPrintable(built.standardError));
    // Standard output holds the path and its newline and nothing else, so that a caller can take
    // it as it is.
    QCOMPARE(built.standardOutput.trimmed(), stock);
    QVERIFY(QFileInfo::exists(stock + QStringLiteral("/lib/libQt6Core.so.6")));
    QVERIFY(QFileInfo::exists(stock + QStringLiteral("/plugins/platforms/libqxcb.so")));
    const QString arguments = readAll(stock + QStringLiteral("/cmake-arguments"));
    // The features as the package's debian/rules sets them, Linux's where
    // it sets one two ways.
    for (const char *flag : {"-DFEATURE_glib=ON", "-DFEATURE_dbus_linked=ON", "-DFEATURE_accessibility=ON",
                             "-DFEATURE_sctp=ON", "-DCMAKE_INSTALL_PREFIX=/usr", "-G Ninja"})
        QVERIFY2(arguments.contains(QLatin1String(flag)), qPrintable(arguments));
    // The rules set sctp both ways. Finding ON above is not enough, since it would also be found
    // if both were passed, and CMake takes the last one given.
    QVERIFY2(!arguments.contains(QLatin1String("-DFEATURE_sctp=OFF")), qPrintable(arguments));
    QHash<QString, QString> info = readInfo(stock);
    QCOMPARE(info.value(QStringLiteral("suite")), QStringLiteral("bookworm"));
    QCOMPARE(info.value(QStringLiteral("debian_version")), QStringLiteral("6.4.2"));
    QCOMPARE(info.value(QStringLiteral("qt_version")), QStringLiteral("6.4.2"));
    QCOMPARE(info.value(QStringLiteral("sources")), QStringLiteral("debian"));
    QCOMPARE(info.value(QStringLiteral("features")), QStringLiteral("debian/rules"));
    // A stock build has no series, so both values are empty, and neither the names nor the
    // checksum of an earlier series may show here.
    QCOMPARE(info.value(QStringLiteral("patches")), QString());
    QCOMPARE(info.value(QStringLiteral("patches_sha256")), QString());
    QVERIFY2(info.value(QStringLiteral("build_seconds")).toInt() >= 0, qPrintable(readAll(stock + "/qt.info")));
    // This count is the measure for the steps below: it has to stay 1 when the same build is asked
    // for again and after a patched build has been made from a copy of this one.
    QCOMPARE(compiledRuns(stock).size(), 1);
    QVERIFY(compiledRuns(stock).constFirst().contains(
        QStringLiteral("src/plugins/platforms/xcb/qxcbeventdispatcher.cpp")));

    // The second request is answered from the cache. It says so on standard error, and the log of
    // compiled files gains no run.
    const testsupport::ToolRun again = runQt({QStringLiteral("build"), QStringLiteral("bookworm")});
    QVERIFY2(again.exitCode == 0, qPrintable(again.standardError));
    QVERIFY2(again.standardError.contains(QLatin1String("built already")), qPrintable(again.standardError));
    QCOMPARE(compiledRuns(stock).size(), 1);
    // An empty series is stock.
    const QString empty = makeSeries(QStringLiteral("empty"), {});
    const testsupport::ToolRun emptyPath =
        runQt({QStringLiteral("path"), QStringLiteral("--patches"), empty, QStringLiteral("bookworm")});
    QCOMPARE(emptyPath.standardOutput.trimmed(), stock);

    const QString xcb = makeSeries(QStringLiteral("xcb"), {{QStringLiteral("0001-xcb.patch"), xcbPatch}});
    const testsupport::ToolRun patched =
        runQt({QStringLiteral("build"), QStringLiteral("--patches"), xcb, QStringLiteral("bookworm")});
    QVERIFY2(patched.exitCode == 0, qPrintable(patched.standardError));
    const QString patchedBuild = patched.standardOutput.trimmed();
    // The twelve hexadecimal digits are the start of the series' checksum, which is compared below
    // with patches_sha256 in qt.info.
    static const QRegularExpression patchedKey(QStringLiteral("/bookworm-6\\.4\\.2-[0-9a-f]{12}/build$"));
    QVERIFY2(patchedKey.match(patchedBuild).hasMatch(), qPrintable(patchedBuild));
    const QList<QStringList> runs = compiledRuns(patchedBuild);
    // The log is copied along with the stock build, so the first run in it is the stock build's
    // and the second is the series' own. The last one names a single file, which shows that the
    // copy kept what was built already.
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.last(), QStringList{QStringLiteral("src/plugins/platforms/xcb/qxcbeventdispatcher.cpp")});
    QVERIFY(readAll(patchedBuild + QStringLiteral("/../source/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp"))
                .contains(QLatin1String("return 1;")));
    info = readInfo(patchedBuild);
    QCOMPARE(info.value(QStringLiteral("patches")), QStringLiteral("0001-xcb.patch"));
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    QVERIFY2(sha256.match(info.value(QStringLiteral("patches_sha256"))).hasMatch(),
             qPrintable(info.value(QStringLiteral("patches_sha256"))));
    // This ties the directory's name to the recorded checksum: the key has its first 12 of 64
    // digits.
    QVERIFY(patchedBuild.contains(info.value(QStringLiteral("patches_sha256")).left(12)));
    // The stock build stays as it was.
    QCOMPARE(compiledRuns(stock).size(), 1);
    QVERIFY(readAll(stock + QStringLiteral("/../source/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp"))
                .contains(QLatin1String("return 0;")));
    // The patched build holds what the series and its build changed; the
    // rest is the stock build's files, linked rather than copied.
    const QString untouched = QStringLiteral("/../source/src/corelib/kernel/qeventdispatcher_glib.cpp");
    // The two builds share the file's inode. A write in place through either path would change
    // both, so a changed file has to be put there as a new one.
    QVERIFY(sameFile(patchedBuild + untouched, stock + untouched));
    for (const QString &changed : {QStringLiteral("/../source/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp"),
                                   QStringLiteral("/compiled"), QStringLiteral("/qt.info")}) {
        // sameFile is also false for a missing file, so the check below would pass without the
        // file if this one did not come first.
        QVERIFY2(QFileInfo::exists(patchedBuild + changed), qPrintable(changed));
        QVERIFY2(!sameFile(patchedBuild + changed, stock + changed), qPrintable(changed));
    }

    // path with the same patches has to work out the same key, and it finds the finished build
    // without starting one.
    const testsupport::ToolRun found =
        runQt({QStringLiteral("path"), QStringLiteral("--patches"), xcb, QStringLiteral("bookworm")});
    QCOMPARE(found.exitCode, 0);
    QCOMPARE(found.standardOutput.trimmed(), patchedBuild);
    // Two patches in the series' order: another key, both files built again.
    const QString both = makeSeries(QStringLiteral("both"), {{QStringLiteral("0002-glib.patch"), glibPatch},
                                                             {QStringLiteral("0001-xcb.patch"), xcbPatch}});
    // The series lists 0002 before 0001, against the order of the names. The recorded list of
    // patches below shows that the series file's order is the one used.
    const testsupport::ToolRun twice =
        runQt({QStringLiteral("build"), QStringLiteral("--patches"), both, QStringLiteral("bookworm")});
    QVERIFY2(twice.exitCode == 0, qPrintable(twice.standardError));
    const QString twiceBuild = twice.standardOutput.trimmed();
    QVERIFY(twiceBuild != patchedBuild && twiceBuild != stock);
    // Only the last run belongs to this series, since the log begins with what was copied. It is
    // sorted because the order in which files are compiled is of no concern here.
    QStringList touched = compiledRuns(twiceBuild).constLast();
    touched.sort();
    QCOMPARE(touched, (QStringList{QStringLiteral("src/corelib/kernel/qeventdispatcher_glib.cpp"),
                                   QStringLiteral("src/plugins/platforms/xcb/qxcbeventdispatcher.cpp")}));
    QCOMPARE(readInfo(twiceBuild).value(QStringLiteral("patches")), QStringLiteral("0002-glib.patch 0001-xcb.patch"));

    const testsupport::ToolRun list = runQt({QStringLiteral("list")});
    QCOMPARE(list.exitCode, 0);
    // One line for each build made above: the stock one, the one with the xcb patch and the one
    // with both. The empty series added none.
    QCOMPARE(list.standardOutput.count(QLatin1Char('\n')), 3);
}

// Where the archive serves a version's upstream tarball but not its Debian
// part, that tarball is built with the features that the suite's own
// binary package lists, and the build says so.
void QtBuildTest::upstreamSourcesTakeTheFeaturesOfTheBinaryPackage()
{
    // initTestCase makes a root for bookworm only, and sid's has to be there before the build so
    // that the script finds it ready.
    const testsupport::ToolRun madeRoot = testsupport::runTool(
        QStringLiteral("/bin/sh"), {QString::fromUtf8(fakeQtRoot), roots + QStringLiteral("/sid-qt")});
    QVERIFY2(madeRoot.exitCode == 0, qPrintable(madeRoot.standardError));
    const testsupport::ToolRun built = runQt({QStringLiteral("build"), QStringLiteral("sid")});
    QVERIFY2(built.exitCode == 0, qPrintable(built.standardError));
    QVERIFY2(built.standardError.contains(QLatin1String("but not its Debian part")), qPrintable(built.standardError));
    const QString build = built.standardOutput.trimmed();
    // The key has the whole Debian version, with its +dfsg-7, while qt_version below is only the
    // part before the plus sign, 6.11.2.
    QCOMPARE(build, qtCache + QStringLiteral("/sid-6.11.2+dfsg-7-stock/build"));
    const QString arguments = readAll(build + QStringLiteral("/cmake-arguments"));
    // Each enabled and disabled feature of the package's qmake modules; one
    // that a +dfsg tarball has no bundled copy for, the system's; no
    // link-time optimization, as with a Debian part; no name that is no
    // feature's.
    for (const char *flag : {"-DFEATURE_glib=ON", "-DFEATURE_clock_monotonic=ON", "-DFEATURE_jemalloc=OFF",
                             "-DFEATURE_accessibility_atspi_bridge=ON", "-DFEATURE_system_sqlite=ON"})
        QVERIFY2(arguments.contains(QLatin1String(flag)), qPrintable(arguments));
    // A name like c++20 cut at its first plus sign would come out as FEATURE_c=, so that form is
    // looked for as well as the whole name.
    for (const char *flag : {"ltcg", "c++20", "FEATURE_c="})
        QVERIFY2(!arguments.contains(QLatin1String(flag)), qPrintable(arguments));
    const QHash<QString, QString> info = readInfo(build);
    QCOMPARE(info.value(QStringLiteral("qt_version")), QStringLiteral("6.11.2"));
    QCOMPARE(info.value(QStringLiteral("debian_version")), QStringLiteral("6.11.2+dfsg-7"));
    QCOMPARE(info.value(QStringLiteral("sources")), QStringLiteral("upstream"));
    // features names the package and version the list was taken from, where a build with a Debian
    // part has debian/rules.
    QCOMPARE(info.value(QStringLiteral("features")), QStringLiteral("qt6-base-dev 6.11.2+dfsg-7"));
}

// qt6-wayland builds against the suite's qtbase packages, which the root
// gets for it, into a prefix of its own: the root's qtbase libraries,
// copied, beside the client library and plugins of the build, linked. A
// series has a key of its own, built from a copy of the stock build.
void QtBuildTest::waylandBuildsAPrefixOnTheSuitesQtbase()
{
    // Passed to path and build alike: the source package is part of the key, so without it the
    // script would answer for qt6-base.
    const QStringList wayland{QStringLiteral("--source"), QStringLiteral("qt6-wayland")};
    const testsupport::ToolRun none = runQt(QStringList{QStringLiteral("path")} + wayland + QStringList{"bookworm"});
    QCOMPARE(none.exitCode, 1);

    const testsupport::ToolRun built = runQt(QStringList{QStringLiteral("build")} + wayland + QStringList{"bookworm"});
    QVERIFY2(built.exitCode == 0, qPrintable(built.standardError));
    const QString stock = built.standardOutput.trimmed();
    // The path given out ends in qt, the prefix, and not in build as for qt6-base. The build tree
    // lies beside it, which is why the checks below reach it through /../build.
    QCOMPARE(stock, qtCache + QStringLiteral("/bookworm-qt6-wayland-6.4.2-stock/qt"));
    QCOMPARE(runQt(QStringList{QStringLiteral("path")} + wayland + QStringList{"bookworm"}).standardOutput.trimmed(),
             stock);
    const QString root = roots + QStringLiteral("/bookworm-qt");
    // The packages are looked for in the root's own dpkg database, so this shows they were
    // installed there and not merely fetched.
    QVERIFY2(readAll(root + QStringLiteral("/var/lib/dpkg/status")).contains(QLatin1String("Package: qt6-base-private-dev")),
             "the root did not get qtbase's development packages");
    const QString build = stock + QStringLiteral("/../build");
    const QString arguments = readAll(build + QStringLiteral("/cmake-arguments"));
    for (const char *flag : {"-DQT_BUILD_EXAMPLES=OFF", "-DQT_BUILD_TESTS=OFF", "-DCMAKE_INSTALL_PREFIX=/usr"})
        QVERIFY2(arguments.contains(QLatin1String(flag)), qPrintable(arguments));
    // The feature switches belong to the configuration of qtbase, which is not built here but
    // taken from the suite's packages.
    QVERIFY2(!arguments.contains(QLatin1String("-DFEATURE_")), qPrintable(arguments));
    for (const char *library : {"Core", "Gui", "Widgets", "DBus"}) {
        const QString name = QStringLiteral("/lib/libQt6%1.so.6").arg(QLatin1String(library));
        // The link has to lead to the file beside it: libQt6Core.so.6 to libQt6Core.so.6.4.2 in
        // the same prefix. A link that led into the root would give another path here.
        QCOMPARE(QFileInfo(stock + name).symLinkTarget(), stock + name + QStringLiteral(".4.2"));
        QCOMPARE(readAll(stock + name + QStringLiteral(".4.2")), QStringLiteral("libQt6%1\n").arg(QLatin1String(library)));
        // The library has to be a file of its own, so that a later change to the root's packages
        // does not reach into a finished prefix. name begins with /lib, and mid(4) cuts those four
        // characters to put the rest below the root's library directory.
        QVERIFY(!sameFile(stock + name + QStringLiteral(".4.2"), root + QStringLiteral("/usr/lib/x86_64-linux-gnu") + name.mid(4) + QStringLiteral(".4.2")));
    }
    // What the build itself made is hard linked into the prefix, which works only while the two
    // lie on one file system.
    QVERIFY(sameFile(stock + QStringLiteral("/lib/libQt6WaylandClient.so.6.4.2"),
                     build + QStringLiteral("/lib/x86_64-linux-gnu/libQt6WaylandClient.so.6.4.2")));
    for (const char *plugin : {"platforms/libqwayland-generic.so", "wayland-shell-integration/libxdg-shell.so"})
        QVERIFY(sameFile(stock + QStringLiteral("/plugins/") + QLatin1String(plugin),
                         build + QStringLiteral("/lib/x86_64-linux-gnu/qt6/plugins/") + QLatin1String(plugin)));
    QHash<QString, QString> info = readInfo(stock);
    QCOMPARE(info.value(QStringLiteral("source_package")), QStringLiteral("qt6-wayland"));
    QCOMPARE(info.value(QStringLiteral("debian_version")), QStringLiteral("6.4.2"));
    QCOMPARE(info.value(QStringLiteral("qt_version")), QStringLiteral("6.4.2"));
    // The prefix holds copies of the suite's qtbase, so the info records which version of it they
    // came from.
    QCOMPARE(info.value(QStringLiteral("qtbase")), QStringLiteral("libqt6core6 6.4.2+dfsg-10"));
    QCOMPARE(info.value(QStringLiteral("patches")), QString());
    // qtbase's own build is another.
    QCOMPARE(runQt({QStringLiteral("path"), QStringLiteral("bookworm")}).exitCode, 1);

    const QString xdgShell = makeSeries(QStringLiteral("xdg-shell"), {{QStringLiteral("0001-xdg-shell.patch"), xdgShellPatch}});
    const testsupport::ToolRun patched = runQt(QStringList{QStringLiteral("build")} + wayland
                                               + QStringList{QStringLiteral("--patches"), xdgShell, "bookworm"});
    QVERIFY2(patched.exitCode == 0, qPrintable(patched.standardError));
    const QString patchedPrefix = patched.standardOutput.trimmed();
    static const QRegularExpression patchedKey(QStringLiteral("/bookworm-qt6-wayland-6\\.4\\.2-[0-9a-f]{12}/qt$"));
    QVERIFY2(patchedKey.match(patchedPrefix).hasMatch(), qPrintable(patchedPrefix));
    // As with qt6-base, the log starts with the copied stock run, and only the last run is the
    // series' own.
    QCOMPARE(compiledRuns(patchedPrefix + QStringLiteral("/../build")).constLast(),
             QStringList{QStringLiteral("src/plugins/shellintegration/xdg-shell/qwaylandxdgshell.cpp")});
    QCOMPARE(readInfo(patchedPrefix).value(QStringLiteral("patches")), QStringLiteral("0001-xdg-shell.patch"));
    QCOMPARE(runQt(QStringList{QStringLiteral("path")} + wayland + QStringList{QStringLiteral("--patches"), xdgShell, "bookworm"})
                 .standardOutput.trimmed(),
             patchedPrefix);
    const testsupport::ToolRun list = runQt({QStringLiteral("list")});
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.standardOutput.contains(QLatin1String("bookworm-qt6-wayland-6.4.2-stock  Qt 6.4.2")),
             qPrintable(list.standardOutput));
    // The stock and the patched prefix, one line each. Asking for the path of a qt6-base build
    // above did not make one.
    QCOMPARE(list.standardOutput.count(QLatin1Char('\n')), 2);
}

// Only a build that was marked complete is a build: a half-made one left by
// a killed run, or a tree under the final name without its qt.info, is
// never given out and is replaced by the next build.
void QtBuildTest::aHalfMadeBuildIsNeverTaken()
{
    // The tree planted under the final name has a build directory but no qt.info. It is that file,
    // and not the directory's name, that marks a build as complete.
    const QString final = qtCache + QLatin1Char('/') + QLatin1String(stockKey);
    // The leading dot and .partial. are the form of a run's unfinished tree, with the key between
    // them and a suffix after. cleanup looks for the same mark and would fail if the build below
    // did not remove this one.
    const QString halfMade = qtCache + QStringLiteral("/.") + QLatin1String(stockKey) + QStringLiteral(".partial.x1y2z3");
    QVERIFY(QDir().mkpath(halfMade + QStringLiteral("/build/lib")));
    QVERIFY(QDir().mkpath(final + QStringLiteral("/build/lib")));
    // path knows the version once the lists are there.
    QCOMPARE(runQt({QStringLiteral("check"), QStringLiteral("bookworm")}).exitCode, 0);
    // Both trees are in the cache at this point, and path still has to answer that there is no
    // complete build.
    const testsupport::ToolRun path = runQt({QStringLiteral("path"), QStringLiteral("bookworm")});
    QVERIFY2(path.exitCode == 1, qPrintable(path.standardOutput));
    QVERIFY2(path.standardError.contains(QLatin1String("bookworm: no complete build in")), qPrintable(path.standardError));

    const testsupport::ToolRun built = runQt({QStringLiteral("build"), QStringLiteral("bookworm")});
    QVERIFY2(built.exitCode == 0, qPrintable(built.standardError));
    QVERIFY2(built.standardError.contains(QLatin1String("removing the half-made build ") + halfMade),
             qPrintable(built.standardError));
    QVERIFY(!QFileInfo::exists(halfMade));
    // The same directory name now has its mark, so the tree planted there was replaced or
    // completed, and path gives it out below.
    QVERIFY(QFileInfo::exists(final + QStringLiteral("/build/qt.info")));
    QCOMPARE(runQt({QStringLiteral("path"), QStringLiteral("bookworm")}).standardOutput.trimmed(),
             final + QStringLiteral("/build"));
}

// check fetches the sources once and tries the series on a copy of them.
void QtBuildTest::checkBuildsNothing()
{
    const QString both = makeSeries(QStringLiteral("both"), {{QStringLiteral("0001-xcb.patch"), xcbPatch},
                                                             {QStringLiteral("0002-glib.patch"), glibPatch}});
    // The first round starts with an empty cache and has to fetch the sources. The second finds
    // them, so the message about fetching may appear in round 0 only, while the series has to
    // apply in both.
    for (int round = 0; round < 2; ++round) {
        const testsupport::ToolRun check =
            runQt({QStringLiteral("check"), QStringLiteral("--patches"), both, QStringLiteral("bookworm")});
        QVERIFY2(check.exitCode == 0, qPrintable(check.standardError));
        QVERIFY2(check.standardError.contains(QLatin1String("applies to qt6-base 6.4.2")), qPrintable(check.standardError));
        QCOMPARE(check.standardError.contains(QLatin1String("fetching qt6-base 6.4.2")), round == 0);
    }
    const QStringList entries = QDir(qtCache).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The list leaves out dot files and is sorted by name. Only the package lists and the sources
    // are there, so no build was made, not even the stock one.
    QCOMPARE(entries, (QStringList{QStringLiteral("bookworm.apt"), QStringLiteral("sources")}));
    // The kept sources still have the unpatched line. Had the series been applied to them and not
    // to a copy, the second round would have met its own changes.
    QVERIFY(readAll(qtCache + QStringLiteral("/sources/bookworm-6.4.2/tree/src/plugins/platforms/xcb/qxcbeventdispatcher.cpp"))
                .contains(QLatin1String("return 0;")));
    // The copy the series was tried on has .check. in its name and has to be gone after a run that
    // succeeded.
    QVERIFY(hidden().filter(QStringLiteral(".check.")).isEmpty());
}

// The exit codes fall into groups: 1 for a fault met during the work, 2 for a command line that
// makes no sense, 3 for a run without root, and 0 for the one row that is no fault. The messages
// are regular expressions, so a dot or a bracket that is meant literally may need escaping.
void QtBuildTest::namesEachFault_data()
{
    QTest::addColumn<QStringList>("arguments");  // PATCHES stands for the series' directory
    QTest::addColumn<QByteArray>("patch");       // a series of this one patch, if any
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");        // a pattern on standard error

    QTest::newRow("a suite the archive lacks")
        << QStringList{"build", "nosuchsuite"} << QByteArray() << false << 1
        << R"(loadbed-qt: nosuchsuite: check the suite in the archive: the archive at file://\S+ has no suite "nosuchsuite")";
    QTest::newRow("a suite without the source package")
        << QStringList{"check", "trixie"} << QByteArray() << false << 1
        << "loadbed-qt: trixie: fetch the sources: the archive at file://\\S+ has no source package qt6-base in trixie";
    // The stray patch expects a line "return 7;" that the sources do not have, so its only hunk
    // fails. The pattern spans three lines, which checks that the output of patch is passed on,
    // indented, below the script's own message.
    QTest::newRow("a patch that does not apply")
        << QStringList{"check", "--patches", "PATCHES", "bookworm"} << QByteArray(strayPatch) << false << 1
        << "bookworm: apply 0001-stray.patch: \\S+/0001-stray.patch does not apply to qt6-base 6.4.2:\n"
           "    patching file src/plugins/platforms/xcb/qxcbeventdispatcher.cpp\n"
           "    Hunk #1 FAILED at 3\\.";
    // A dot does not match a newline here, so the .* between the two newlines stands for exactly
    // one line, the one that names the file being patched.
    QTest::newRow("a patch that does not apply is not built")
        << QStringList{"build", "--patches", "PATCHES", "bookworm"} << QByteArray(strayPatch) << false << 1
        << "apply 0001-stray.patch: \\S+ does not apply to qt6-base 6.4.2:\n.*\n    Hunk #1 FAILED at 3\\.";
    // This is the only row with a capturing group. It takes the path of the log out of the
    // message, and namesEachFault reads the log there and checks what is left in the cache.
    QTest::newRow("a failed build")
        << QStringList{"build", "--patches", "PATCHES", "bookworm"} << QByteArray(failingPatch) << false << 1
        << "loadbed-qt: bookworm-6\\.4\\.2-[0-9a-f]{12}: build: the build failed: FAILED: "
           "src/corelib/CMakeFiles/Core.dir/kernel/qobject.cpp.o; the whole log is (\\S+\\.log)$";
    QTest::newRow("not root") << QStringList{"build", "bookworm"} << QByteArray() << true << 3
                              << "loadbed-qt: building Qt needs root";
    QTest::newRow("no suite") << QStringList{"build"} << QByteArray() << false << 2 << "build wants one suite";
    QTest::newRow("a source package it does not build")
        << QStringList{"build", "--source", "qt6-svg", "bookworm"} << QByteArray() << false << 2
        << "build builds qt6-base or qt6-wayland, not qt6-svg";
    QTest::newRow("an unknown command") << QStringList{"make", "bookworm"} << QByteArray() << false << 2
                                        << "unknown command \"make\"";
    // A directory that does not exist counts as an empty series. The run succeeds, but its message
    // still comes on standard error, so the checks that the other rows go through hold here too.
    QTest::newRow("a series that is not there yet is stock")
        << QStringList{"check", "--patches", "/nonexistent", "bookworm"} << QByteArray() << false << 0
        << "bookworm: no series to check; stock qt6-base 6.4.2$";
}

void QtBuildTest::namesEachFault()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, patch);
    QFETCH(bool, asNobody);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // Whatever the row's patch does, its file is called 0001-stray.patch, the name the patterns
    // expect. Rows without a patch have no PATCHES to replace.
    if (!patch.isEmpty()) {
        const QString series = makeSeries(QStringLiteral("faulty"), {{QStringLiteral("0001-stray.patch"), patch}});
        arguments.replaceInStrings(QStringLiteral("PATCHES"), series);
    }
    testsupport::ToolRun run;
    if (asNobody) {
        // init removed the cache, and nobody could not make it again: work is open to others only
        // for reading and entering.
        QVERIFY(QDir().mkpath(qtCache));
        // setpriv gives up the user, the group and the supplementary groups, then runs the script
        // with the row's arguments. 65534 is the usual number of nobody, and the script itself is
        // started as in runQt.
        run = testsupport::runTool(QStringLiteral("setpriv"),
                                   QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                               QStringLiteral("--clear-groups"), QStringLiteral("/bin/bash"),
                                               QString::fromUtf8(qtScript)}
                                       + arguments,
                                   environment());
    } else {
        run = runQt(arguments);
    }
    QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.standardError)));
    // With the multiline option $ matches at the end of any line, so a pattern that ends in it may
    // match a line that others follow.
    const QRegularExpression expected(message, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = expected.match(run.standardError);  // clazy:exclude=use-static-qregularexpression (a pattern of the table)
    QVERIFY2(match.hasMatch(), qPrintable(run.standardError));
    // Callers take standard output for the path of a build, so it has to stay empty for a fault,
    // and also for the check that succeeds.
    QVERIFY2(run.standardOutput.isEmpty(), qPrintable(run.standardOutput));
    // A failed build keeps its log, not its tree; nothing failed is a build.
    if (!match.captured(1).isEmpty()) {
        QVERIFY2(readAll(match.captured(1)).contains(QLatin1String("a stand-in's failure")), qPrintable(match.captured(1)));
        // The cache was empty when the row began, so the stock build left here was made on the way
        // to the patched one. It is complete and stays, while the patched build's directory must
        // not appear under its final name.
        const QStringList builds = QDir(qtCache).entryList({QStringLiteral("bookworm-6.4.2-*")}, QDir::Dirs);
        QCOMPARE(builds, QStringList{QLatin1String(stockKey)});
    }
    // At most the stock build may be there. Rows that fail before building leave none.
    QVERIFY(QDir(qtCache).entryList({QStringLiteral("bookworm-6.4.2-*")}, QDir::Dirs).size() <= 1);
}

// A second run of the same build waits for the first; a build killed
// half-way leaves no half-made build, no mount and nothing running, says
// so, and lets the waiting run build.
void QtBuildTest::leavesNothingWhenInterrupted()
{
    const QString series = makeSeries(QStringLiteral("hanging"), {{QStringLiteral("0001-hang.patch"), hangingPatch}});
    const QStringList arguments{QString::fromUtf8(qtScript), QStringLiteral("build"), QStringLiteral("--patches"),
                                series, QStringLiteral("bookworm")};
    // True once the single unfinished tree in the cache has the file that shows ninja at work. It
    // looks the tree up anew on each call, so it serves for the first run and, after that one's
    // tree has gone, for the second.
    const auto ninjaStarted = [this] {
        const QStringList partials = hidden().filter(QStringLiteral(".partial."));
        return partials.size() == 1
               && QFileInfo::exists(qtCache + QLatin1Char('/') + partials.constFirst() + QStringLiteral("/build/ninja-started"));
    };
    // The runs are started directly and not through runQt, because the test has to act while they
    // are still going.
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(QStringLiteral("/bin/bash"), arguments);
    QVERIFY(first.waitForStarted());
    QVERIFY2(QTest::qWaitFor(ninjaStarted, int(testsupport::waitLimit.count())), qPrintable(first.readAllStandardError()));

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral("/bin/bash"), arguments);
    QVERIFY(second.waitForStarted());
    QString secondError;
    QVERIFY2(QTest::qWaitFor([&] {
                 // Reading takes the text out of the process's buffer, and the message may come in
                 // pieces, so the pieces are gathered over the polls and searched as a whole.
                 secondError += QString::fromUtf8(second.readAllStandardError());
                 return secondError.contains(QLatin1String("waiting for another run that uses it"));
             }, int(testsupport::waitLimit.count())),
             qPrintable(secondError));

    QVERIFY(testsupport::signalProcess(first, SIGTERM));
    QVERIFY(first.waitForFinished(int(testsupport::waitLimit.count())));
    // The script has to catch the signal, clean up and exit by itself with the shell's usual code,
    // 128 + 15 = 143 for SIGTERM.
    QCOMPARE(first.exitCode(), 128 + SIGTERM);
    const QString firstError = QString::fromUtf8(first.readAllStandardError());
    QVERIFY2(firstError.contains(QLatin1String("interrupted by signal 15 during bookworm-6.4.2-")), qPrintable(firstError));

    // The second builds anew, not on what the first left.
    QVERIFY2(QTest::qWaitFor(ninjaStarted, int(testsupport::waitLimit.count())), qPrintable(secondError));
    // The second run builds the same hanging patch and would not end either, so it is stopped the
    // same way before cleanup looks for what is left.
    QVERIFY(testsupport::signalProcess(second, SIGTERM));
    QVERIFY(second.waitForFinished(int(testsupport::waitLimit.count())));
    QCOMPARE(second.exitCode(), 128 + SIGTERM);
    // The stock build was finished before the patched one began and survives both interruptions.
    // The patched key has no directory, and cleanup checks for hidden partial trees.
    QCOMPARE(QDir(qtCache).entryList({QStringLiteral("bookworm-6.4.2-*")}, QDir::Dirs),
             QStringList{QLatin1String(stockKey)});
}

// A build in a root may leave anything in the trees it writes: links where
// the script writes after it (the build's times, qt.info) would lead those
// writes to a file of the host's, which must stay as it was, and the build
// gets a qt.info of its own.
void QtBuildTest::neverWritesThroughWhatTheBuildLeft()
{
    // A directory apart from work, so that the file in it stands for one of the host's, outside
    // all that the script is told to use.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString precious = outside.filePath(QStringLiteral("precious"));
    QVERIFY(writeFile(precious, "the host's\n"));
    const QString patches = makeSeries(
        QStringLiteral("leave-links"),
        {{QStringLiteral("leave-links.patch"),
          "--- /dev/null\n+++ b/leave-links\n@@ -0,0 +1 @@\n+" + QFile::encodeName(precious) + "\n"}});
    QVERIFY(!patches.isEmpty());

    const testsupport::ToolRun built = runQt({QStringLiteral("build"), QStringLiteral("--patches"), patches,
                                              QStringLiteral("bookworm")});

    // Compared before the exit code, so that a change to the file is reported even when the build
    // failed as well.
    QCOMPARE(readAll(precious), QStringLiteral("the host's\n"));
    QVERIFY2(built.exitCode == 0, qPrintable(built.standardError));
    const QString build = built.standardOutput.trimmed();
    const QFileInfo info(build + QStringLiteral("/qt.info"));
    // isFile follows links and would be true for a link to the precious file, so isSymLink is
    // asked too.
    QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(build));
    QCOMPARE(readInfo(build).value(QStringLiteral("suite")), QStringLiteral("bookworm"));
}

// The guiless main sets up a QCoreApplication, so no display is needed, while the event loop that
// qWaitFor and QProcess work with is there.
QTEST_GUILESS_MAIN(QtBuildTest)
#include "tst_qt.moc"

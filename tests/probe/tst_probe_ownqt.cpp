// The probe measuring a build on a Qt of one's own: the host's Qt copied
// into a prefix of its own stands in for a Qt built elsewhere, cheap to make
// and of the very version the programs were built with. The real probe, the
// real test bed, a private Xvfb.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// As tools/qt/qt.sh writes it: the sha256 of the series; the table shows
// its first 12 digits.
const char patchesChecksum[] = "5d41402abc4b2a76b9719d911017c592ae1d6a2d3f1e0e8a9e5f1d4b7c2a1f00";

// Qt 5 names the enum LibraryLocation, Qt 6 LibraryPath.
QString hostQtPath(decltype(QLibraryInfo::PluginsPath) which)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(which);
#else
    return QLibraryInfo::location(which);
#endif
}

// What is wrong with a prefix, if anything.
enum class Flaw {
    None,
    OtherVersion,      // its libQt<major>Core's file names another version
    NoPlatformPlugin,  // no plugins/platforms/
    LinksToTheSystem,  // the libraries are links to the host's, so the host's are what a program maps
    NoQt,              // no lib/libQt<major>Core.so.VERSION at all
};

// The host's Qt libraries of the test bed and its platform plugin, with the
// plugins it loads besides, copied to prefix; and a qt.info as tools/qt/qt.sh
// writes one.
bool makePrefix(const QString &prefix, Flaw flaw, QString *error)
{
    const QString libraries = hostQtPath(QLibraryInfo::LibrariesPath);
    const QString plugins = hostQtPath(QLibraryInfo::PluginsPath);
    const QString version = QString::fromLatin1(qVersion());
    const QString libraryVersion = flaw == Flaw::OtherVersion ? version.section('.', 0, 1) + QStringLiteral(".99") : version;
    if (!QDir().mkpath(prefix + "/lib")) {
        *error = "cannot make " + prefix + "/lib";
        return false;
    }
    const auto put = [&](const QString &from, const QString &to) {
        const bool done = flaw == Flaw::LinksToTheSystem ? QFile::link(from, to) : QFile::copy(from, to);
        if (!done)
            *error = QStringLiteral("cannot put %1 at %2").arg(from, to);
        return done;
    };
    for (const char *module : {"Core", "Gui", "Widgets", "DBus", "XcbQpa", "OpenGL"}) {
        const QString name = QStringLiteral("libQt%1%2.so.").arg(QT_VERSION_MAJOR).arg(QLatin1String(module));
        const QString file = libraries + '/' + name + version;
        if (!QFileInfo::exists(file))
            continue;
        if (flaw == Flaw::NoQt && qstrcmp(module, "Core") == 0)
            continue;
        if (!put(file, prefix + "/lib/" + name + libraryVersion)
            || !QFile::link(name + libraryVersion, prefix + "/lib/" + name + QString::number(QT_VERSION_MAJOR))) {
            if (error->isEmpty())
                *error = "cannot link " + name;
            return false;
        }
    }
    const QStringList folders = flaw == Flaw::NoPlatformPlugin
        ? QStringList{"xcbglintegrations", "platforminputcontexts"}
        : QStringList{"platforms", "xcbglintegrations", "platforminputcontexts"};
    for (const QString &folder : folders) {
        const QDir from(plugins + '/' + folder);
        QDir().mkpath(prefix + "/plugins/" + folder);
        const QStringList files =
            folder == QLatin1String("platforms") ? QStringList{"libqxcb.so"} : from.entryList({"*.so"}, QDir::Files);
        for (const QString &file : files) {
            if (!put(from.filePath(file), prefix + "/plugins/" + folder + '/' + file))
                return false;
        }
    }
    QFile info(prefix + "/qt.info");
    const QByteArray text = "suite=bookworm\ndebian_version=" + QByteArray(qVersion())
        + "+dfsg-1\nqt_version=" + QByteArray(qVersion()) + "\npatches=0001-first.patch 0002-second.patch\n"
          "patches_sha256=" + QByteArray(patchesChecksum) + '\n';
    if (!info.open(QIODevice::WriteOnly) || info.write(text) != text.size()) {
        *error = "cannot write " + info.fileName();
        return false;
    }
    return true;
}

} // namespace

class ProbeOwnQtTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsABuildOnItsOwnQt();
    void addsABuildOfTheDefaultProgramsOnAQt();
    void runsABuildOnADistributionsQt_data();
    void runsABuildOnADistributionsQt();
    void refusesAQtThatDoesNotFit_data();
    void refusesAQtThatDoesNotFit();
    void refusesAMalformedQtOption_data();
    void refusesAMalformedQtOption();
    void analysesARunOnTheCachedBookwormBuild();

private:
    testsupport::ToolRun runProbe(const QStringList &arguments);
    QJsonObject report() const;
    QString prefix(const QString &name, Flaw flaw);
    void verifyNothingLeft();

    QTemporaryDir directory;
};

void ProbeOwnQtTest::initTestCase()
{
    QVERIFY(directory.isValid());
    QVERIFY(testsupport::becomeSubreaper());
}

testsupport::ToolRun ProbeOwnQtTest::runProbe(const QStringList &arguments)
{
    QFile::remove(directory.filePath("probe.json"));
    QFile::remove(directory.filePath("probe.png"));
    QFile::remove(directory.filePath("timeline.png"));
    QDir(directory.filePath("probe.traces")).removeRecursively();
    return testsupport::runTool(testsupport::probePath(),
                                QStringList{"--json", directory.filePath("probe.json"), "--chart",
                                            directory.filePath("probe.png"), "--samples", "3", "--load-window",
                                            "200", "--behaviours", "none", "--quiet"}
                                    + arguments);
}

QJsonObject ProbeOwnQtTest::report() const
{
    QFile file(directory.filePath("probe.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString ProbeOwnQtTest::prefix(const QString &name, Flaw flaw)
{
    const QString path = directory.filePath(name);
    QString error;
    if (QFileInfo::exists(path) || !makePrefix(path, flaw, &error)) {
        qWarning("%s", qPrintable(error.isEmpty() ? path + " exists already" : error));
        return QString();
    }
    return QFileInfo(path).canonicalFilePath();
}

void ProbeOwnQtTest::verifyNothingLeft()
{
    const QStringList left = testsupport::processesLeftBehind();
    QVERIFY2(left.isEmpty(), qPrintable("a process started by the probe outlived it: " + left.join(", ")));
}

// The build NAME of --build on the Qt of --qt NAME=: the test bed and its
// twin map that Qt's libQt*Core and platform plugin (the probe checks
// /proc/PID/maps), and the table and the JSON name it, with its qt.info.
void ProbeOwnQtTest::runsABuildOnItsOwnQt()
{
    const QString qt = prefix("copied", Flaw::None);
    QVERIFY(!qt.isEmpty());
    const testsupport::ToolRun run =
        runProbe({"--build", QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()),
                  "--qt", "bed=" + qt, "--dispatchers", "default,no-glib", "--jobs", "2"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError + run.standardOutput));
    const QJsonArray runs = report().value("runs").toArray();
    QCOMPARE(runs.size(), 4);
    for (const auto &value : runs) {
        const QJsonObject each = value.toObject();
        QCOMPARE(each.value("succeeded").toBool(), true);
        QCOMPARE(each.value("qtVersion").toString(), QString::fromLatin1(qVersion()));
        const QJsonObject ownQt = each.value("qt").toObject();
        QCOMPARE(ownQt.value("path").toString(), qt);
        QCOMPARE(ownQt.value("version").toString(), QString::fromLatin1(qVersion()));
        QCOMPARE(ownQt.value("suite").toString(), QStringLiteral("bookworm"));
        QCOMPARE(ownQt.value("patches").toVariant().toStringList(),
                 (QStringList{"0001-first.patch", "0002-second.patch"}));
        QCOMPARE(ownQt.value("patchesChecksum").toString(), QLatin1String(patchesChecksum));
    }
    QVERIFY2(run.standardOutput.contains(QStringLiteral("Build bed runs on the Qt of %1: Qt %2, bookworm %2+dfsg-1, "
                                                        "patches 0001-first.patch, 0002-second.patch (5d41402abc4b)")
                                             .arg(qt, QString::fromLatin1(qVersion()))),
             qPrintable(run.standardOutput));
    verifyNothingLeft();
}

void ProbeOwnQtTest::runsABuildOnADistributionsQt_data()
{
    QTest::addColumn<QString>("qt");
    // Debian's own: the libraries in the library directory, which may hold
    // the other major version as well, and the plugins in qt6/plugins (or
    // qt5/plugins) there.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString libraries = QLibraryInfo::path(QLibraryInfo::LibrariesPath);
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
#else
    const QString libraries = QLibraryInfo::location(QLibraryInfo::LibrariesPath);
    const QString plugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
#endif
    const QString qtDirectory = QFileInfo(plugins).path();
    if (!QFileInfo::exists(QDir(libraries).filePath(QStringLiteral("qt%1/plugins").arg(QT_VERSION_MAJOR)))) {
        // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
        QTest::qSkip("the test's Qt is not laid out as a distribution's", __FILE__, __LINE__);
        return;
    }
    QTest::newRow("the library directory") << libraries;
    QTest::newRow("its Qt directory") << qtDirectory;
}

// The host's Qt as Debian installs it, given as a Qt of one's own: the
// programs run on it, the maps checked against its two directories.
void ProbeOwnQtTest::runsABuildOnADistributionsQt()
{
    QFETCH(QString, qt);
    const testsupport::ToolRun run =
        runProbe({"--build", QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()),
                  "--qt", "bed=" + qt, "--dispatchers", "default"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError + run.standardOutput));
    const QJsonArray runs = report().value("runs").toArray();
    QCOMPARE(runs.size(), 2);
    for (const auto &value : runs) {
        QCOMPARE(value.toObject().value("succeeded").toBool(), true);
        QCOMPARE(value.toObject().value("qt").toObject().value("path").toString(), QFileInfo(qt).canonicalFilePath());
    }
    QVERIFY2(run.standardOutput.contains(QStringLiteral("Build bed runs on the Qt of %1: Qt %2")
                                             .arg(QFileInfo(qt).canonicalFilePath(), QString::fromLatin1(qVersion()))),
             qPrintable(run.standardOutput));
    verifyNothingLeft();
}

// --qt without a build of its name adds one, named by the directory, of the
// programs this probe would measure by default, all three of them on that
// Qt; the build of the host's Qt is measured beside it. A prefix whose
// libraries are links to the host's passes every check of the files, and
// the maps show that the programs ran on the host's Qt: each of its runs
// fails at the start, naming the library.
void ProbeOwnQtTest::addsABuildOfTheDefaultProgramsOnAQt()
{
    const QString qt = prefix("own", Flaw::None);
    const QString linked = prefix("linked", Flaw::LinksToTheSystem);
    QVERIFY(!qt.isEmpty() && !linked.isEmpty());
    const testsupport::ToolRun run = runProbe({"--build", QStringLiteral("bed=%1,%2,%3")
                                                              .arg(testsupport::programPath(), testsupport::twinPath(),
                                                                   testsupport::tracedPath()),
                                               "--qt", qt, "--qt", linked, "--dispatchers", "default", "--trace",
                                               "--timeline", directory.filePath("timeline.png")});
    QVERIFY2(run.exitCode == 1, qPrintable(run.standardError + run.standardOutput));
    const QJsonArray runs = report().value("runs").toArray();
    QCOMPARE(runs.size(), 9);
    QStringList programs;
    for (const auto &value : runs) {
        const QJsonObject each = value.toObject();
        const QString build = each.value("build").toString();
        const QString program = each.value("program").toString();
        if (build == QLatin1String("bed")) {
            QVERIFY(each.value("qt").isNull());
            QCOMPARE(each.value("succeeded").toBool(), true);
            continue;
        }
        QVERIFY2(build == QLatin1String("own") || build == QLatin1String("linked"), qPrintable(build));
        QCOMPARE(each.value("qt").toObject().value("path").toString(), build == QLatin1String("own") ? qt : linked);
        QCOMPARE(QFileInfo(each.value("executable").toString()).fileName(),
                 QFileInfo(program == QLatin1String("loadbed")
                               ? testsupport::programPath()
                               : (program == QLatin1String("twin") ? testsupport::twinPath() : testsupport::tracedPath()))
                     .fileName());
        if (build == QLatin1String("own")) {
            programs << program;
            QVERIFY2(each.value("succeeded").toBool(), qPrintable(each.value("error").toString()));
            continue;
        }
        QCOMPARE(each.value("failedStep").toString(), QStringLiteral("start-to-map"));
        const QString error = each.value("error").toString();
        // The library or the plugin, whichever the maps list first.
        const QString outside = QStringLiteral("the program to run on the Qt of %1 runs with %2/")
                                    .arg(linked, QFileInfo(hostQtPath(QLibraryInfo::LibrariesPath)).canonicalFilePath());
        QVERIFY2(error.startsWith(outside) && error.endsWith(QLatin1String(", from outside it")), qPrintable(error));
    }
    QCOMPARE(programs, (QStringList{"loadbed", "twin", "traced"}));
    verifyNothingLeft();
    const QString problem = testsupport::analysedAsMeasured(directory.filePath("probe.json"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void ProbeOwnQtTest::refusesAQtThatDoesNotFit_data()
{
    QTest::addColumn<int>("flaw");
    QTest::addColumn<QString>("platforms");
    QTest::addColumn<int>("exitCode");
    // %1: the prefix, %2: this Qt's version
    QTest::addColumn<QString>("message");

    const QString minor = QString::fromLatin1(qVersion()).section('.', 0, 1);
    QTest::newRow("another version") << int(Flaw::OtherVersion) << "xcb" << 3
                                     << "--qt bed=%1: that is Qt " + minor + ".99, and "
            + QFileInfo(testsupport::programPath()).canonicalFilePath() + " was built with Qt %2";
    QTest::newRow("no platform plugin")
        << int(Flaw::NoPlatformPlugin) << "xcb" << 3
        << "--qt bed=%1: no platform plugin for xcb (%1/plugins/platforms/libqxcb.so) there";
    QTest::newRow("no Wayland plugin")
        << int(Flaw::None) << "xcb,wayland" << 3
        << "--qt bed=%1: no platform plugin for wayland (%1/plugins/platforms/libqwayland*.so) there";
    QTest::newRow("no Qt") << int(Flaw::NoQt) << "xcb" << 3
                           << QStringLiteral("--qt bed=%1: no libQt6Core.so.VERSION or libQt5Core.so.VERSION in lib/ "
                                             "or in it, nor above a qt6/ or qt5/; give a Qt prefix, a build tree "
                                             "or a distribution's library directory");
}

// Before anything runs: the status, one message naming what does not fit,
// no report.
void ProbeOwnQtTest::refusesAQtThatDoesNotFit()
{
    QFETCH(int, flaw);
    QFETCH(QString, platforms);
    QFETCH(QString, message);
    const QString qt = prefix(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'), Flaw(flaw));
    QVERIFY(!qt.isEmpty());
    const testsupport::ToolRun run = runProbe(
        {"--build", QStringLiteral("bed=%1,%2").arg(testsupport::programPath(), testsupport::twinPath()), "--qt",
         "bed=" + qt, "--platforms", platforms});
    QTEST(run.exitCode, "exitCode");
    const QString expected = "loadbed-probe: "
        + QString(message).replace(QLatin1String("%1"), qt).replace(QLatin1String("%2"), QLatin1String(qVersion()));
    QVERIFY2(run.standardError.contains(expected), qPrintable(run.standardError));
    QVERIFY(report().isEmpty());
    verifyNothingLeft();
}

void ProbeOwnQtTest::refusesAMalformedQtOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString tmp = QDir::tempPath();
    QTest::newRow("a name without a directory") << QStringList{"--qt", "bed="} << 2
                                                << "--qt wants [NAME=]QT_DIRECTORY, not \"bed=\"";
    QTest::newRow("a directory without a name") << QStringList{"--qt", "=" + tmp} << 2
                                                << "--qt wants [NAME=]QT_DIRECTORY, not \"=" + tmp + '"';
    QTest::newRow("no such directory") << QStringList{"--qt", "bed=/nonexistent"} << 3
                                       << "--qt bed=/nonexistent: no such directory";
}

// Before the Qt is even looked at.
void ProbeOwnQtTest::refusesAMalformedQtOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const testsupport::ToolRun run = runProbe(arguments);
    QTEST(run.exitCode, "exitCode");
    QVERIFY2(run.standardError.contains("loadbed-probe: " + message), qPrintable(run.standardError));
    QVERIFY(report().isEmpty());
}

// A report of the traced program on Debian's bookworm qtbase as tools/qt
// builds it, where that build is cached: its analysis writes it again.
void ProbeOwnQtTest::analysesARunOnTheCachedBookwormBuild()
{
#if QT_VERSION_MAJOR != 6
    // The cached build is of Debian's qt6-base, which the probe rightly
    // refuses for a test bed built with another major version.
    QTest::qSkip("the cached bookworm build is of Qt 6, and this build is not", __FILE__, __LINE__);
    return;
#endif
    const testsupport::ToolRun path = testsupport::runTool(
        QStringLiteral("bash"), {QStringLiteral(LOADBED_SOURCE_DIR "/tools/qt/qt.sh"), "path", "bookworm"});
    if (path.exitCode != 0) {
        // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
        QTest::qSkip("no cached bookworm build (bash tools/qt/qt.sh build bookworm makes one)", __FILE__, __LINE__);
        return;
    }
    const testsupport::ToolRun run = runProbe(
        {"--build", QStringLiteral("bed=%1,%2,%3").arg(testsupport::programPath(), testsupport::twinPath(), testsupport::tracedPath()),
         "--qt", QStringLiteral("bed=%1").arg(path.standardOutput.trimmed()), "--dispatchers", "default", "--trace",
         "--timeline", directory.filePath("timeline.png")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError + run.standardOutput));
    QVERIFY(report().value("runs").toArray().at(0).toObject().value("qt").isObject());
    const QString problem = testsupport::analysedAsMeasured(directory.filePath("probe.json"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    verifyNothingLeft();
}

QTEST_GUILESS_MAIN(ProbeOwnQtTest)
#include "tst_probe_ownqt.moc"

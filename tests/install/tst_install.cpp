// This build installed as a package stages it: with DESTDIR, under a prefix
// with a space in it. The staged probe, started from an empty directory,
// must measure the staged test bed and twin, not the build's, and write its
// report where it runs; the staged tour must find the staged test bed.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the build's install step once into a temporary directory, then checks the result and runs
// programs from it. The staged tree made by initTestCase is shared by the later tests, which build
// the paths they look up or expect through staged(). The probe and the tour each run in an empty
// working directory of their own, so a file found there was written by that run. Both of those
// tests end by requiring that no process is left behind.
class InstallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void putsEachProgramInItsPlace_data();
    void putsEachProgramInItsPlace();
    void stagedProbeMeasuresTheStagedPrograms();
    void stagedTourRunsTheStagedTestBed();

private:
    QString staged(const QString &directory, const QString &name = QString()) const;

    // Lives as long as the test object and takes the staged tree with it when destroyed.
    QTemporaryDir destination;
    const QString prefix = QStringLiteral("/opt/loadbed staged");
};

// The prefix begins with a slash, so it is appended to the destination without a separator. With
// directory "bin" and name "loadbed" the result is the destination followed by "/opt/loadbed
// staged/bin/loadbed". An empty name leaves a trailing slash, which cleanPath removes.
QString InstallTest::staged(const QString &directory, const QString &name) const
{
    return QDir::cleanPath(destination.path() + prefix + QLatin1Char('/') + directory + QLatin1Char('/') + name);
}

// Qt Test calls this before the other tests and skips them if a check here fails.
void InstallTest::initTestCase()
{
    QVERIFY(destination.isValid());
    QVERIFY(testsupport::becomeSubreaper());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the install prefix, so nothing is written to the real /opt.
    environment.insert(QStringLiteral("DESTDIR"), destination.path());
    install.setProcessEnvironment(environment);
    // Error output is merged in so that the readAll() below can show it when the install fails.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(LOADBED_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(LOADBED_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());
}

void InstallTest::putsEachProgramInItsPlace_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");
    // Each row is named after its program, so a failure tells which one is missing.
    for (const char *tool : {"loadbed", "loadbed-probe", "loadbed-tour", "loadbed-monkey", "loadbed-desktop"})
        QTest::newRow(tool) << LOADBED_BINDIR << tool;
    for (const char *helper : {"loadbed-twin", "loadbed-load", "loadbed-damage-listen"})
        QTest::newRow(helper) << LOADBED_HELPERDIR << helper;
}

void InstallTest::putsEachProgramInItsPlace()
{
    QFETCH(QString, directory);
    QFETCH(QString, name);
    const QFileInfo program(staged(directory, name));
    QVERIFY2(program.isFile() && program.isExecutable(), qPrintable(program.filePath()));
    QVERIFY(QFileInfo::exists(staged(QStringLiteral(LOADBED_MANDIR "/man1"), QStringLiteral("loadbed.1.gz"))));
}

void InstallTest::stagedProbeMeasuresTheStagedPrograms()
{
    // Declared before the process, so it is destroyed after it: a probe still running when a check
    // fails is killed before its directory goes.
    QTemporaryDir workingDirectory;
    QVERIFY(workingDirectory.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(workingDirectory.path());
    probe.start(staged(QStringLiteral(LOADBED_BINDIR), QStringLiteral("loadbed-probe")),
                {"--quiet", "--samples", "3", "--dispatchers", "default", "--load-window", "200"});
    QVERIFY(probe.waitForFinished(240000));
    const QString standardError = QString::fromLocal8Bit(probe.readAllStandardError());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(probe.readAllStandardOutput() + standardError));
    // Nothing but where it wrote: no toolkit warning about the runtime
    // directory that root has none of.
    // The report and the chart are named by the time the probe started.
    static const QRegularExpression wrote(QStringLiteral(
        R"(^loadbed-probe: wrote (loadbed-probe-\d{8}-\d{6})\.json and \1\.png\n$)"));
    // The pattern is anchored at both ends, so an extra line before the message fails the test.
    // The \1 requires the chart to have the same stem as the report.
    const QRegularExpressionMatch written = wrote.match(standardError);
    QVERIFY2(written.hasMatch(), qPrintable(standardError));
    const QString stem = written.captured(1);
    // entryList sorts by name, which puts .json before .png; an additional visible file would also
    // fail the comparison.
    QCOMPARE(QDir(workingDirectory.path()).entryList(QDir::Files),
             QStringList({stem + QStringLiteral(".json"), stem + QStringLiteral(".png")}));

    QFile json(QDir(workingDirectory.path()).filePath(stem + QStringLiteral(".json")));
    QVERIFY(json.open(QIODevice::ReadOnly));
    QStringList executables;
    const QJsonArray runs = QJsonDocument::fromJson(json.readAll()).object().value("runs").toArray();
    for (const auto &run : runs)
        executables << run.toObject().value("executable").toString();
    // Order counts: the test bed's run comes first, then the twin's. A missing key reads as an
    // empty array or string and fails here.
    QCOMPARE(executables, QStringList({staged(QStringLiteral(LOADBED_BINDIR), QStringLiteral("loadbed")),
                                       staged(QStringLiteral(LOADBED_HELPERDIR), QStringLiteral("loadbed-twin"))}));
    // QFileInfo gives size 0 for a missing file, so this covers both absence and emptiness.
    QVERIFY(QFileInfo(QDir(workingDirectory.path()).filePath(stem + QStringLiteral(".png"))).size() > 0);
    QVERIFY(testsupport::processesLeftBehind().isEmpty());
}

// Without --program, as a user of the package starts it.
void InstallTest::stagedTourRunsTheStagedTestBed()
{
    QTemporaryDir workingDirectory;
    QVERIFY(workingDirectory.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // The tour has to manage without the display of the session that runs the tests.
    environment.remove(QStringLiteral("DISPLAY"));
    QProcess tour;
    tour.setProcessEnvironment(environment);
    tour.setWorkingDirectory(workingDirectory.path());
    tour.start(staged(QStringLiteral(LOADBED_BINDIR), QStringLiteral("loadbed-tour")), QStringList());
    QVERIFY(tour.waitForFinished(120000));
    const QString standardOutput = QString::fromLocal8Bit(tour.readAllStandardOutput());
    QVERIFY2(tour.exitStatus() == QProcess::NormalExit && tour.exitCode() == 0,
             qPrintable(standardOutput + QString::fromLocal8Bit(tour.readAllStandardError())));
    const QString testBed = staged(QStringLiteral(LOADBED_BINDIR), QStringLiteral("loadbed"));
    // Matching the full staged path up to the pid rules out a test bed started from the build
    // directory.
    QVERIFY2(standardOutput.contains(QStringLiteral("start the test bed ... %1, pid ").arg(testBed)),
             qPrintable(standardOutput));
    QVERIFY(QFileInfo(QDir(workingDirectory.path()).filePath(QStringLiteral("window-and-dialog.png"))).size() > 0);
    QVERIFY(testsupport::processesLeftBehind().isEmpty());
}

// The main function made here uses QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"

// The main job without a display: loadbed-tour on the real loadbed, as
// scripts/run.sh runs it, and what it leaves behind when it succeeds and
// when a step fails.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Starts the tour as a child process and judges it by what is left once it has ended: exit status,
// printed text, surviving processes, the X display's files and the output directory. Both tests go
// through runTour(), which puts a fresh mark in the child's environment, waits for the end and
// then gathers the results in a TourRun. The scan for marked processes has to follow that wait,
// because the tour's own helpers are rightly alive before it. The display number is not chosen
// here: it is read from the tour's output and handed to displayIsReleased().
QString tourPath()
{
    return QStringLiteral(LOADBED_TOUR);
}

QString programPath()
{
    return QStringLiteral(LOADBED_PROGRAM);
}

// Every process the tour starts inherits its environment, so a mark put
// there finds them all, wherever they were reparented to.
QList<int> processesMarkedWith(const QByteArray &mark)
{
    QList<int> marked;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        // /proc also holds directories such as "sys" and "net"; a name that is not a number is no
        // process.
        if (!isPid)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // The file lists NAME=value entries separated by NUL bytes, so the mark is compared with
        // whole entries. A process that has gone since the listing, or whose environment may not
        // be read, is passed over.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark))
            marked.append(pid);
    }
    return marked;
}

struct TourRun
{
    // -1 stands for a run that did not exit normally, which no expected status (0, 1 or 2) can
    // equal.
    int exitCode = -1;
    QString output;
    QString errors;
    QList<int> leftRunning;
    // With its colon, as in ":99"; empty when the tour printed no display line.
    QString display;
};

TourRun runTour(const QStringList &arguments)
{
    // A new UUID per call keeps processes of an earlier run, or of a test running alongside, out
    // of the count.
    const QByteArray mark = "LOADBED_TOUR_TEST_MARK=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tour must not lean on the desktop the test happens to be started from.
    environment.remove(QStringLiteral("DISPLAY"));
    const int equals = mark.indexOf('=');
    environment.insert(QString::fromLatin1(mark.left(equals)), QString::fromLatin1(mark.mid(equals + 1)));

    QProcess tour;
    tour.setProcessEnvironment(environment);
    tour.start(tourPath(), arguments);
    TourRun run;
    if (!tour.waitForFinished(120000)) {
        // The second wait reaps the killed child, so that its exit status reads as a crash and
        // becomes -1 below.
        tour.kill();
        tour.waitForFinished();
    }
    run.exitCode = tour.exitStatus() == QProcess::NormalExit ? tour.exitCode() : -1;
    run.output = QString::fromLocal8Bit(tour.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(tour.readAllStandardError());
    run.leftRunning = processesMarkedWith(mark);
    // "display :99" yields ":99" as group 1; without a match the captured string is empty.
    static const QRegularExpression displayLine(QStringLiteral("display (:\\d+)"));
    run.display = displayLine.match(run.output).captured(1);
    return run;
}

// The server's socket and lock file are gone, or belong to another server
// that took the display number since.
bool displayIsReleased(const QString &display)
{
    // ":99" becomes "99", which gives /tmp/.X99-lock and /tmp/.X11-unix/X99.
    const QString number = display.mid(1);
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (!lock.open(QIODevice::ReadOnly))
        return !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number));
    bool ok = false;
    // The lock holds its owner's pid padded with blanks, hence the trimming. A lock whose owner is
    // dead is a leftover, so the display then counts as not released.
    const int owner = lock.readAll().trimmed().toInt(&ok);
    return ok && QDir(QStringLiteral("/proc/%1").arg(owner)).exists();
}

} // namespace

class TestTour : public QObject
{
    Q_OBJECT

private slots:
    void typicalEvent();
    void failedStep_data();
    void failedStep();
};

void TestTour::typicalEvent()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const TourRun run = runTour({QStringLiteral("--program"), programPath(), QStringLiteral("--output"),
                                 output.path(), QStringLiteral("--"), QStringLiteral("-style"),
                                 QStringLiteral("fusion")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
    QVERIFY2(run.leftRunning.isEmpty(), qPrintable(run.output));
    QVERIFY(!run.display.isEmpty());
    QVERIFY(displayIsReleased(run.display));

    const QString screenshot = QDir(output.path()).absoluteFilePath(QStringLiteral("window-and-dialog.png"));
    QVERIFY2(run.output.contains(QStringLiteral("screenshot: ") + screenshot), qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("program exit status: 0")), qPrintable(run.output));
    // The image is null unless the file could be read and decoded, which says more than that it
    // exists.
    const QImage image(screenshot);
    QVERIFY(!image.isNull());
}

void TestTour::failedStep_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("expectedExitCode");
    QTest::addColumn<QString>("expectedError");

    // /bin/true starts and ends without a window, while the next row's path cannot be started at
    // all; both must be reported as the same step.
    QTest::newRow("program ends at once") << QStringLiteral("/bin/true") << 1
                                          << QStringLiteral("step 3 failed (start the test bed)");
    QTest::newRow("program missing") << QStringLiteral("/nonexistent/loadbed") << 1
                                     << QStringLiteral("step 3 failed (start the test bed)");
    // The empty string makes failedStep() leave out --program. Status 2 sets this usage error
    // apart from the failed steps' 1.
    QTest::newRow("no program given") << QString() << 2 << QStringLiteral("--program is required");
}

// A failing step is named, the status says so, and the server and the
// window manager that were already up are gone.
void TestTour::failedStep()
{
    QFETCH(QString, program);
    QFETCH(int, expectedExitCode);
    QFETCH(QString, expectedError);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    QStringList arguments{QStringLiteral("--output"), output.path()};
    if (!program.isEmpty())
        arguments << QStringLiteral("--program") << program;
    const TourRun run = runTour(arguments);
    QCOMPARE(run.exitCode, expectedExitCode);
    QVERIFY2(run.errors.contains(expectedError), qPrintable(run.errors));
    QVERIFY(run.leftRunning.isEmpty());
    // A run refused for its arguments may print no display, and then there is none to check.
    if (!run.display.isEmpty())
        QVERIFY(displayIsReleased(run.display));
    QVERIFY(QDir(output.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestTour)

#include "tst_tour.moc"

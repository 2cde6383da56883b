// The main job without a display: loadbed-tour on the real loadbed, as
// scripts/run.sh runs it, and what it leaves behind when it succeeds and
// when a step fails.

#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Holds what one finished tour left to check: the result of the run, the marked processes that
// outlived it, and the display it reported.
struct TourRun
{
    testsupport::ToolRun run;
    // Every process the tour starts inherits the mark in its environment,
    // so this finds them all, wherever they were reparented to.
    QStringList leftRunning;
    // As printed, colon included, or empty when the tour printed no display line. Look for
    // emptiness before passing it to displayNumber().
    QString display;
};

// Runs the tour to its end and only then collects the evidence, so whatever still carries the mark
// has outlived the tour.
TourRun runTour(const QStringList &arguments)
{
    const testsupport::Mark mark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The job under test has no display, so the one of the session running the tests must not be
    // inherited.
    environment.remove(QStringLiteral("DISPLAY"));
    mark.addTo(&environment);
    TourRun tour;
    tour.run = testsupport::runTool(testsupport::tourPath(), arguments, environment, drive::Milliseconds(120000));
    tour.leftRunning = mark.processesCarryingIt();
    static const QRegularExpression displayLine(QStringLiteral("display (:\\d+)"));
    // Output containing "display :99" gives ":99". Without a match captured(1) is a null string,
    // which is how a tour that printed no display shows up in the result.
    tour.display = displayLine.match(tour.run.standardOutput).captured(1);
    return tour;
}

} // namespace

// Qt Test runs a slot ending in _data first, to fill the rows for the slot of the same name. Each
// test makes its own output directory and its own mark, so the tests share no state and can run
// singly.
class TestTour : public QObject
{
    Q_OBJECT

private slots:
    void typicalEvent();
    void failedStep_data();
    void failedStep();
    void onWayland_data();
    void onWayland();
    void onWaylandWhenTheCompositorDies();
};

void TestTour::typicalEvent()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    // What follows "--" is meant for the program, not for the tour.
    const TourRun tour = runTour({QStringLiteral("--program"), testsupport::programPath(), QStringLiteral("--output"),
                                  output.path(), QStringLiteral("--"), QStringLiteral("-style"),
                                  QStringLiteral("fusion")});
    // Both streams go into the failure messages, because the exit status alone would not tell
    // which step went wrong.
    const QString printed = tour.run.standardOutput + tour.run.standardError;
    QVERIFY2(tour.run.exitCode == 0, qPrintable(printed));
    QVERIFY2(tour.leftRunning.isEmpty(), qPrintable(tour.leftRunning.join(QLatin1String(", ")) + '\n' + printed));
    QVERIFY2(tour.run.standardOutput.contains(QStringLiteral("stop the desktop ... nothing left running")),
             qPrintable(printed));
    QVERIFY(!tour.display.isEmpty());
    QVERIFY(testsupport::displayLeftovers(testsupport::displayNumber(tour.display)).isEmpty());

    const QString screenshot = QDir(output.path()).absoluteFilePath(QStringLiteral("window-and-dialog.png"));
    QVERIFY2(tour.run.standardOutput.contains(QStringLiteral("screenshot: ") + screenshot), qPrintable(printed));
    QVERIFY2(tour.run.standardOutput.contains(QStringLiteral("program exit status: 0")), qPrintable(printed));
    // A QImage is null both when the file is missing and when it cannot be decoded, so this one
    // check covers both.
    const QImage image(screenshot);
    QVERIFY(!image.isNull());
}

void TestTour::failedStep_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expectedExitCode");
    QTest::addColumn<QString>("expectedError");

    // /bin/true is an executable, so it gets as far as being started, but it exits immediately and
    // the step that starts it has to fail.
    QTest::newRow("program ends at once") << QStringList{"--program", "/bin/true"} << 1
                                          << QStringLiteral("step 2 failed (start the test bed)");
    QTest::newRow("program missing") << QStringList{"--program", "/nonexistent/loadbed"} << 3
                                     << QStringLiteral("not an executable: /nonexistent/loadbed");
    // The program named here exists, which leaves the option as the only thing wrong.
    QTest::newRow("unknown option") << QStringList{"--program", "/bin/true", "--no-such-option"} << 2
                                    << QStringLiteral("Unknown option 'no-such-option'");
}

// A failing step is named, the status says so, and the desktop that was
// already up is gone.
void TestTour::failedStep()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, expectedExitCode);
    QFETCH(QString, expectedError);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    const TourRun tour = runTour(QStringList{QStringLiteral("--output"), output.path()} + arguments);
    QCOMPARE(tour.run.exitCode, expectedExitCode);
    QVERIFY2(tour.run.standardError.contains(expectedError), qPrintable(tour.run.standardError));
    QVERIFY2(tour.leftRunning.isEmpty(), qPrintable(tour.leftRunning.join(QLatin1String(", "))));
    // A row that fails before a desktop is up prints no display, and then there is no display to
    // look for leftovers of.
    if (!tour.display.isEmpty())
        QVERIFY(testsupport::displayLeftovers(testsupport::displayNumber(tour.display)).isEmpty());
    // A failed tour must not leave a screenshot that could pass for a result.
    QVERIFY(QDir(output.path()).isEmpty());
}

void TestTour::onWayland_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("expectedExitCode");
    QTest::addColumn<QString>("expectedError");

    // The empty error text is not compared: onWayland() looks at it only when the expected status
    // is not 0.
    QTest::newRow("typical event") << testsupport::programPath() << 0 << QString();
    QTest::newRow("program ends at once") << QStringLiteral("/bin/true") << 1
                                          << QStringLiteral("step 2 failed (start the test bed on Qt's Wayland");
}

// The same tour on the headless compositor: its steps, its screenshot, a
// failing step named, and nothing of the desktop left either way.
void TestTour::onWayland()
{
    QFETCH(QString, program);
    QFETCH(int, expectedExitCode);
    QFETCH(QString, expectedError);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    const TourRun tour = runTour({QStringLiteral("--platform"), QStringLiteral("wayland"), QStringLiteral("--program"),
                                  program, QStringLiteral("--output"), output.path()});
    const QString printed = tour.run.standardOutput + tour.run.standardError;
    QVERIFY2(tour.run.exitCode == expectedExitCode, qPrintable(printed));
    QVERIFY2(tour.leftRunning.isEmpty(), qPrintable(tour.leftRunning.join(QLatin1String(", ")) + '\n' + printed));
    // From "socket /tmp/x/wayland-1" this takes "/tmp/x", the directory that has to be gone
    // afterwards.
    static const QRegularExpression compositorDirectory(QStringLiteral("socket (\\S+)/wayland-\\d+"));
    const QString directory = compositorDirectory.match(tour.run.standardOutput).captured(1);
    // An empty directory name must fail too: it means that no socket line was printed, and so
    // nothing was checked. This holds for the failing row as well, whose compositor is up before
    // step 2.
    QVERIFY2(!directory.isEmpty() && !QDir(directory).exists(), qPrintable(printed));
    if (expectedExitCode != 0) {
        QVERIFY2(tour.run.standardError.contains(expectedError), qPrintable(printed));
        QVERIFY(QDir(output.path()).isEmpty());
        return;
    }
    QVERIFY2(tour.run.standardOutput.contains(QStringLiteral("stop the desktop ... nothing left running")),
             qPrintable(printed));
    QVERIFY2(tour.run.standardOutput.contains(QStringLiteral("program exit status: 0")), qPrintable(printed));
    const QImage image(QDir(output.path()).absoluteFilePath(QStringLiteral("window-and-dialog.png")));
    QVERIFY(!image.isNull());
}

// The compositor killed under the running test bed: the step that needed it
// fails with the reason, and nothing is left.
void TestTour::onWaylandWhenTheCompositorDies()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    const testsupport::Mark mark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    mark.addTo(&environment);
    // runTour() returns only after the tour has ended, but here the compositor has to be killed in
    // the middle, so the process is driven directly.
    QProcess tour;
    tour.setProcessEnvironment(environment);
    tour.start(testsupport::tourPath(), {QStringLiteral("--platform"), QStringLiteral("wayland"),
                                         QStringLiteral("--program"), testsupport::programPath(),
                                         QStringLiteral("--output"), output.path()});
    QByteArray printed;
    static const QRegularExpression swayPid(QStringLiteral("sway pid (\\d+)"));
    // The text is searched as a whole after each read, so "is open" is found even when it arrives
    // in two pieces. The loop also ends when a wait times out or the tour exits; the limit applies
    // to each wait, not to the sum.
    while (!printed.contains("is open") && tour.waitForReadyRead(int(testsupport::waitLimit.count())))
        printed += tour.readAllStandardOutput();
    const QRegularExpressionMatch pid = swayPid.match(QString::fromLocal8Bit(printed));
    // This has to come before the kill. Without a match the pid would convert to 0, and kill(0,
    // SIGKILL) hits the whole process group of the test itself.
    QVERIFY2(pid.hasMatch() && printed.contains("is open"), printed.constData());
    // SIGKILL cannot be caught, so the compositor gets no chance to clean up and that is left to
    // the tour.
    QCOMPARE(::kill(pid_t(pid.captured(1).toInt()), SIGKILL), 0);
    QVERIFY(tour.waitForFinished(int(testsupport::waitLimit.count())));
    printed += tour.readAllStandardOutput() + tour.readAllStandardError();
    // The exit code means something only after a normal exit, so a tour that crashed is ruled out
    // first.
    QVERIFY2(tour.exitStatus() == QProcess::NormalExit && tour.exitCode() == 1, printed.constData());
    // Whichever step was running when it went.
    static const QRegularExpression failedLine(
        QStringLiteral("step ([4-9]|1[01]) failed \\(.*the compositor ended \\(signal 9\\)"));
    // Steps 4 to 11 are accepted. The dot does not match a line break, so the step and the reason
    // must stand on the same line.
    QVERIFY2(failedLine.match(QString::fromLocal8Bit(printed)).hasMatch(), printed.constData());
    const QStringList left = mark.processesCarryingIt();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

// The guiless main creates only a QCoreApplication, so the test itself needs no display; loading a
// QImage works without one.
QTEST_GUILESS_MAIN(TestTour)

#include "tst_tour.moc"

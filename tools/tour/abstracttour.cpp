/*
 * Runs a table of steps supplied by the derived tour, in order, and turns the outcome into an exit
 * status. The other methods are building blocks for those steps: they return whether they worked
 * and report through *detail. They share one program and one desktop, so launchProgram() has to
 * succeed before the load can be watched or the end awaited. The screenshot's path is kept by
 * writeScreenshot() for run() to print at the end.
 */
#include "abstracttour.h"

#include "commandline.h"
#include "interruption.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

// Only binds the references: members of a derived class are constructed after this base.
AbstractTour::AbstractTour(const Settings &settings, xdrive::AbstractDesktop &desktop, xdrive::Program &program)
    : settings(settings), desktopOfPlatform(desktop), programUnderTest(program)
{
}

AbstractTour::~AbstractTour() = default;

int AbstractTour::run()
{
    printTourLine(heading() + QLatin1Char('\n'));
    const QList<TourStep> table = steps();
    int number = 0;
    for (const TourStep &step : table) {
        // The first failed step ends the tour. Standard error is passed as a function, so it is
        // read when asked for and not before the step.
        if (!takeTourStep(++number, step, [this] { return programUnderTest.standardError(); })) {
            // An interruption can be what made the step fail, so its signal decides the exit code
            // before StepFailed does.
            const int signalNumber = cli::interruptionSignal();
            return signalNumber ? cli::exitCodeForSignal(signalNumber) : cli::StepFailed;
        }
    }
    printTourLine(QStringLiteral("screenshot: %1\n").arg(screenshotPath));
    printTourLine(QStringLiteral("program exit status: %1\n").arg(programUnderTest.exitCode()));
    return programUnderTest.exitCode() == 0 ? cli::Done : cli::StepFailed;
}

bool AbstractTour::launchProgram(QString *detail)
{
    if (!programUnderTest.start(settings.program, settings.programArguments, desktopOfPlatform.environment(),
                                detail))
        return false;
    cli::setProgramUnderTest(programUnderTest.pid());
    return true;
}

// Each 10 ms sleep of the load timer makes the GUI thread give up the
// processor once: the count of voluntary context switches shows the load.
bool AbstractTour::watchLoad(QString *detail)
{
    xdrive::Milliseconds measured(0);
    const long long switches = programUnderTest.voluntaryContextSwitchesOver(xdrive::Milliseconds(1000), &measured);
    // Zero is a valid count; only a negative one means that there was no process to read.
    if (switches < 0) {
        *detail = QStringLiteral("the program is gone");
        return false;
    }
    // Uses the time really measured, not the second asked for: 90 switches in 1020 ms are shown as
    // 1.02 s and 88 a second.
    const double seconds = double(measured.count()) / 1000.0;
    *detail = QStringLiteral("it gave up the processor %1 times in %2 s (%3 a second): the load timer's sleeps")
                  .arg(switches)
                  .arg(seconds, 0, 'f', 2)
                  .arg(double(switches) / seconds, 0, 'f', 0);
    return true;
}

bool AbstractTour::writeScreenshot(const QImage &image, QString *detail)
{
    if (image.isNull()) {
        *detail = QStringLiteral("the screen did not come to rest");
        return false;
    }
    QDir directory(settings.outputDirectory);
    // Creates the directory itself with any missing parents, and succeeds if it is already there.
    if (!directory.mkpath(QStringLiteral("."))) {
        *detail = QStringLiteral("cannot create %1").arg(settings.outputDirectory);
        return false;
    }
    screenshotPath = QFileInfo(directory, QStringLiteral("window-and-dialog.png")).absoluteFilePath();
    if (!image.save(screenshotPath, "PNG")) {
        *detail = QStringLiteral("cannot write %1").arg(screenshotPath);
        return false;
    }
    *detail = screenshotPath;
    return true;
}

bool AbstractTour::waitForProgramEnd(QString *detail)
{
    if (!programUnderTest.waitForExit(waitLimit)) {
        *detail = QStringLiteral("the program did not end within %1 ms").arg(waitLimit.count());
        return false;
    }
    // The system may give the pid of an ended process to another one, so it is withdrawn here.
    cli::setProgramUnderTest(-1);
    // Only a crash fails this step. A status other than 0 passes and is judged by run().
    if (programUnderTest.exitStatus() != QProcess::NormalExit) {
        *detail = QStringLiteral("the program crashed");
        return false;
    }
    *detail = QStringLiteral("the program ended with status %1").arg(programUnderTest.exitCode());
    return true;
}

// What a program starts for itself, such as a session bus of its own, is
// not stopped by anyone when it ends; the desktop finds it by its mark.
bool AbstractTour::stopDesktop(QString *detail)
{
    const QStringList left = desktopOfPlatform.stop();
    // Leftovers fail the step even though stop() has dealt with them by now.
    if (!left.isEmpty()) {
        *detail = QStringLiteral("left running, now stopped: %1").arg(left.join(QLatin1String(", ")));
        return false;
    }
    *detail = QStringLiteral("nothing left running");
    return true;
}

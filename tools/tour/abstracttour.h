#ifndef LOADBED_ABSTRACTTOUR_H
#define LOADBED_ABSTRACTTOUR_H

#include "abstractdesktop.h"
#include "program.h"
#include "tourstep.h"

#include <QList>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QImage;
QT_END_NAMESPACE

// The typical event of the test bed, played with real input on a private
// desktop, as one table of steps for each kind of desktop. What does not
// depend on the desktop is here: taking the steps in order, starting the
// program, watching its load, writing the screenshot, waiting for the
// program to end after the close, and stopping the desktop.
class AbstractTour
{
public:
    struct Settings
    {
        QString program;
        QStringList programArguments;
        QString outputDirectory;
    };

    virtual ~AbstractTour();
    AbstractTour(const AbstractTour &) = delete;
    AbstractTour &operator=(const AbstractTour &) = delete;

    // The exit status of the tour: 0 when every step worked and the program
    // ended with 0.
    int run();

protected:
    // How long the tour waits for anything the desktop or the program is
    // to do.
    static constexpr xdrive::Milliseconds waitLimit{15000};

    // The desktop and the program are the kind's own members, declared
    // there in start order so that the program ends before its desktop;
    // they are not used before run().
    AbstractTour(const Settings &settings, xdrive::AbstractDesktop &desktop, xdrive::Program &program);

    // Starts the program on the desktop; the window is the kind's to find.
    bool launchProgram(QString *detail);
    bool watchLoad(QString *detail);
    // Writes the grabbed picture, null when the screen did not settle.
    bool writeScreenshot(const QImage &image, QString *detail);
    // After the close was sent: the program is to end by itself, with no
    // crash.
    bool waitForProgramEnd(QString *detail);
    bool stopDesktop(QString *detail);

    const Settings settings;

private:
    virtual QString heading() const = 0;
    virtual QList<TourStep> steps() = 0;

    xdrive::AbstractDesktop &desktopOfPlatform;
    xdrive::Program &programUnderTest;
    QString screenshotPath;
};

#endif // LOADBED_ABSTRACTTOUR_H

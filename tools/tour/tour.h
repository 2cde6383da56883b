#ifndef LOADBED_TOUR_H
#define LOADBED_TOUR_H

#include "abstractdesktop.h"
#include "program.h"
#include "testbedactions.h"
#include "tourstep.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

QT_BEGIN_NAMESPACE
class QImage;
QT_END_NAMESPACE

// The typical event of the test bed, played with real input on a private
// desktop of either kind: the button, the list under the wheel and the
// arrow keys, Escape, and the close a user asks for in a title bar. It
// leaves a screenshot of the window with the open dialog and nothing
// running. One table of steps, taken through the desktop's driver.
class Tour
{
public:
    struct Settings
    {
        QString program;
        QStringList programArguments;
        QString outputDirectory;
    };

    // The desktop is not started yet; it outlives the tour.
    Tour(const Settings &settings, drive::AbstractDesktop &desktop);
    Tour(const Tour &) = delete;
    Tour &operator=(const Tour &) = delete;

    // The exit status of the tour: 0 when every step worked and the program
    // ended with 0.
    int run();

    // Where the screenshot goes in the output directory, absolute.
    static QString screenshotFile(const QString &outputDirectory);

private:
    QList<TourStep> steps();

    bool startDesktop(QString *detail);
    bool startProgram(QString *detail);
    bool openDialog(QString *detail);
    bool moveDialogAside(QString *detail);
    bool scrollWithWheel(QString *detail);
    bool scrollWithKeys(QString *detail);
    bool watchLoad(QString *detail);
    bool saveScreenshot(QString *detail);
    bool closeDialog(QString *detail);
    bool closeWindow(QString *detail);
    bool stopDesktop(QString *detail);

    bool listChangesAfter(const std::function<bool()> &input, QString *detail, const char *what);
    bool parkPointer();
    // The part of the desktop that has ended, if one has, as a step names it.
    QString endedPartOfDesktop();

    const Settings settings;
    drive::AbstractDesktop &desktop;
    drive::Program program;
    // Once the desktop and the program have started.
    std::optional<testbed::TestBedActions> actions;
    drive::WindowId window = drive::noWindow;
    drive::WindowId dialog = drive::noWindow;
    QString screenshotPath;
    // An output that cannot be written is a setup failure, not the program's.
    bool screenshotUnwritable = false;
};

#endif // LOADBED_TOUR_H

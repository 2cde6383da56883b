// The unloaded twin: the test bed's own window and dialog, built the way its
// main() builds them, with the load timer stopped before the event loop runs.
// What the twin shows is what the same widgets cost without the 10 ms block.

#include "test.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    testWindow = new TestWindow;
    testDialog = new TestDialog;
    // The window's only timer is the load timer; it has not fired yet, since
    // no event loop has run.
    if (auto *loadTimer = testWindow->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        loadTimer->stop();
    else
        return 3;
    testWindow->show();
    return app.exec();
}

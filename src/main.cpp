/*
 * Creates the window and dialog, then runs the event loop.
 */
#include "test.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    testWindow = new TestWindow;
    testDialog = new TestDialog;
    testWindow->show();
    return app.exec();
}

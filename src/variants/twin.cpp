// The unloaded twin: the test bed's own window and dialog, built the way its
// main() builds them, with the load timer stopped before the event loop runs.
// What the twin shows is what the same widgets cost without the 10 ms block.

#include "test.h"
#include "testbedload.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    testWindow = new TestWindow;
    testDialog = new TestDialog;
    if (!stopTestBedLoad(testWindow))
        return 3;
    testWindow->show();
    return app.exec();
}

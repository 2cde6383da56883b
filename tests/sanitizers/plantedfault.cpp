// The test bed with one memory or undefined-behaviour fault planted after
// its event loop ends, chosen by LOADBED_PLANTED_FAULT: "leak",
// "use-after-free" or "overflow"; without it the program is the test bed.
// Built only with the sanitizers, to prove that a report from the program
// fails the tests that run it.

#include "test.h"

#include <QApplication>
#include <QByteArray>

#include <climits>

namespace {

// Through a volatile pointer the compiler can neither see the fault nor
// optimise it away.
int *volatile planted = nullptr;
volatile int nearLimit = INT_MAX;
volatile int sink = 0;

int plantFault(const QByteArray &fault)
{
    if (fault == "leak") {
        planted = new int[16]();
        planted = nullptr;
        return 0;
    }
    if (fault == "use-after-free") {
        planted = new int(1);
        delete planted;
        return *planted - 1; // NOLINT(clang-analyzer-cplusplus.NewDelete): the planted fault
    }
    if (fault == "overflow")
        sink = nearLimit + 1;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    testWindow = new TestWindow;
    testDialog = new TestDialog;
    testWindow->show();
    const int status = app.exec();
    return status + plantFault(qgetenv("LOADBED_PLANTED_FAULT"));
}

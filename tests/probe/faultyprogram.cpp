// The test bed with one fault, chosen by LOADBED_PROBE_FAULT, for checking
// that the probe names the step that fails and leaves nothing behind:
//   never-maps          builds the window but never shows it
//   crashes-on-press    aborts when the button is pressed
//   keeps-dialog        a dialog that Escape does not close
//   hangs-on-close      closing the window does not end the program

#include "test.h"

#include <QApplication>
#include <QByteArray>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

namespace {

class StubbornDialog : public TestDialog
{
    Q_OBJECT

public:
    void reject() override {}
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QByteArray fault = qgetenv("LOADBED_PROBE_FAULT");
    testWindow = new TestWindow;
    testDialog = fault == "keeps-dialog" ? new StubbornDialog : new TestDialog;

    if (fault == "crashes-on-press") {
        auto *button = testWindow->findChild<QPushButton *>();
        QObject::connect(button, &QPushButton::pressed, [] { std::abort(); });
    } else if (fault == "hangs-on-close") {
        QApplication::setQuitOnLastWindowClosed(false);
    } else if (fault != "never-maps" && fault != "keeps-dialog") {
        std::fprintf(stderr, "unknown LOADBED_PROBE_FAULT \"%s\"\n", fault.constData());
        return 2;
    }
    if (fault != "never-maps")
        testWindow->show();
    return app.exec();
}

#include "faultyprogram.moc"

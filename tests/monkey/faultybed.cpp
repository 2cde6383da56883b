// The test bed with one fault built in, chosen by LOADBED_FAULT, so that the
// monkey and the memory check can be shown to catch each kind. A fault strikes on the dialog's
// second showing; a start without input, as the monkey's quiet start is,
// never meets it.

#include "test.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QPushButton>
#include <QThread>
#include <QtGlobal>

#include <cstdlib>

namespace {

// Volatile, so that the allocation is made and its only pointer really dropped.
int *volatile lostBlock = nullptr;

class FaultInjector : public QObject
{
    Q_OBJECT

public:
    explicit FaultInjector(const QByteArray &fault)
        : fault(fault)
    {
    }

    bool shownOnce() const { return shows > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && ++shows == 2)
            strike();
        return QObject::eventFilter(watched, event);
    }

private:
    void strike()
    {
        if (fault == "warning") {
            qWarning("faultybed: a warning that only the input brings out");
        } else if (fault == "crash") {
            std::abort();
        } else if (fault == "hang") {
            for (;;)
                QThread::sleep(1);
        } else if (fault == "leak") {
            lostBlock = new int[64];
            lostBlock = nullptr;
        } else if (fault == "deaf") {
            // The button stops opening the dialog.
            testWindow->findChild<QPushButton *>()->disconnect();
        }
    }

    QByteArray fault;
    int shows = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    testWindow = new TestWindow;
    testDialog = new TestDialog;
    FaultInjector injector(qgetenv("LOADBED_FAULT"));
    testDialog->installEventFilter(&injector);
    testWindow->show();
    const int status = app.exec();
    // "status": the loop's result is lost once the dialog has been used.
    return injector.shownOnce() && qgetenv("LOADBED_FAULT") == "status" ? 3 : status;
}

#include "faultybed.moc"

// The test bed with one fault built in, chosen by LOADBED_FAULT, so that each
// tool and check can be shown to catch its kind; without it the program is
// the test bed. The faults, by when they strike:
//   at start         never-maps (the window is built but never shown)
//   on the button    crashes-on-press (abort() when it is pressed)
//   on Escape        keeps-dialog (a dialog that Escape does not close)
//   on the wheel     numb-wheel (a list that the wheel does not move)
//   in the list      numb-handle (a scroll bar that the mouse does not move),
//                    no-search (a list that typed digits do not search),
//                    forgets-position (a list back at its top at every
//                    showing of the dialog)
//   on the button    modeless (a new dialog at every release, which blocks
//                    no window), late-dialog (each release runs a modal
//                    dialog of its own on the loop's next pass, so that
//                    two releases taken in one pass open two)
//   on the close     hangs-on-close (closing the window does not end the loop)
//   at the dialog's second showing, which a start without input never meets:
//                    warning (a new line on standard error), crash, hang,
//                    deaf (the button stops opening the dialog), status
//                    (the exit status is 3)
//   after the loop   leak, use-after-free, overflow (signed integer)

#include "test.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

bool isKnownFault(const QByteArray &fault)
{
    static const QByteArrayList known{"never-maps", "crashes-on-press", "keeps-dialog", "hangs-on-close",
                                      "warning",    "crash",            "hang",         "deaf",
                                      "status",     "leak",             "use-after-free", "overflow",
                                      "numb-wheel", "numb-handle",      "no-search",    "forgets-position",
                                      "modeless",   "late-dialog"};
    return known.contains(fault);
}

// Through volatile objects the compiler can neither see a fault nor
// optimise it away.
int *volatile planted = nullptr;
volatile int nearLimit = INT_MAX;
volatile int sink = 0;

class StubbornDialog : public TestDialog
{
    Q_OBJECT

public:
    void reject() override {}
};

class WheelEater : public QObject
{
    Q_OBJECT

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return event->type() == QEvent::Wheel || QObject::eventFilter(watched, event);
    }
};

// Digits typed into the list go nowhere.
class DigitEater : public QObject
{
    Q_OBJECT

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            if (!text.isEmpty() && text.at(0).isDigit())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Each showing of the dialog starts its list afresh.
class PositionForgetter : public QObject
{
    Q_OBJECT

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            QListWidget *list = testDialog->findChild<QListWidget *>();
            list->setCurrentRow(0);
            list->scrollToTop();
        }
        return QObject::eventFilter(watched, event);
    }
};

class SecondShowing : public QObject
{
    Q_OBJECT

public:
    explicit SecondShowing(const QByteArray &fault)
        : fault(fault)
    {
    }

    bool happened() const { return shows >= 2; }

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
        } else if (fault == "deaf") {
            testWindow->findChild<QPushButton *>()->disconnect();
        }
    }

    QByteArray fault;
    int shows = 0;
};

int plantAfterTheLoop(const QByteArray &fault)
{
    if (fault == "leak") {
        planted = new int[16]();
        planted = nullptr;
    } else if (fault == "use-after-free") {
        planted = new int(1);
        delete planted;
        return *planted - 1; // NOLINT(clang-analyzer-cplusplus.NewDelete): the planted fault
    } else if (fault == "overflow") {
        sink = nearLimit + 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QByteArray fault = qgetenv("LOADBED_FAULT");
    if (!fault.isEmpty() && !isKnownFault(fault)) {
        std::fprintf(stderr, "unknown LOADBED_FAULT \"%s\"\n", fault.constData());
        return 2;
    }
    testWindow = new TestWindow;
    testDialog = fault == "keeps-dialog" ? new StubbornDialog : new TestDialog;
    SecondShowing secondShowing(fault);
    testDialog->installEventFilter(&secondShowing);

    QListWidget *list = testDialog->findChild<QListWidget *>();
    WheelEater wheelEater;
    if (fault == "numb-wheel")
        list->viewport()->installEventFilter(&wheelEater);
    else if (fault == "numb-handle")
        list->verticalScrollBar()->setAttribute(Qt::WA_TransparentForMouseEvents);
    DigitEater digitEater;
    if (fault == "no-search")
        list->installEventFilter(&digitEater);
    PositionForgetter positionForgetter;
    if (fault == "forgets-position")
        testDialog->installEventFilter(&positionForgetter);
    QPushButton *button = testWindow->findChild<QPushButton *>();
    if (fault == "modeless") {
        button->disconnect();
        QObject::connect(button, &QPushButton::released, button, [] {
            auto *dialog = new TestDialog;
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
        });
    }
    // The dialog blocks the window only once it is shown: until then the
    // button takes every click.
    if (fault == "late-dialog") {
        button->disconnect();
        QObject::connect(
            button, &QPushButton::released, button,
            [] {
                TestDialog dialog;
                dialog.exec();
            },
            Qt::QueuedConnection);
    }
    if (fault == "crashes-on-press")
        QObject::connect(button, &QPushButton::pressed, [] { std::abort(); });
    else if (fault == "hangs-on-close")
        QApplication::setQuitOnLastWindowClosed(false);
    if (fault != "never-maps")
        testWindow->show();
    const int status = app.exec();
    if (fault == "status" && secondShowing.happened())
        return 3;
    return status + plantAfterTheLoop(fault);
}

#include "faultybed.moc"

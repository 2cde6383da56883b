#ifndef LOADBED_TEST_H
#define LOADBED_TEST_H

#include <QDialog>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QListWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;
QT_END_NAMESPACE

// The main window: a button that runs the dialog modally, and a load timer
// that puts the GUI thread to sleep for 10 ms on every pass of every event loop.
class TestWindow : public QWidget
{
    Q_OBJECT

public:
    TestWindow();

public slots:
    void showDialogBox();
    // This slot is reached through the load timer's timeout() only; it is not
    // QObject::timerEvent(QTimerEvent *), which stays as inherited, and its
    // name is part of the program's signal-slot interface.
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Woverloaded-virtual"
#endif
    void timerEvent(); // NOLINT(bugprone-virtual-near-miss)
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

private:
    QTimer *timer;
    QVBoxLayout *layout;
    QPushButton *button;
};

// The modal dialog: one list of 128 fixed entries, "000" to "127". One
// instance serves every opening, so the list keeps its state between them.
class TestDialog : public QDialog
{
    Q_OBJECT

public:
    TestDialog();

private:
    QVBoxLayout *layout;
    QListWidget *list;
};

// Set once by main() before the event loop starts; never deleted.
extern TestWindow *testWindow;
extern TestDialog *testDialog;

#endif // LOADBED_TEST_H

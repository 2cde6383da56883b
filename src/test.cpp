#include "test.h"

#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

TestWindow *testWindow = nullptr;
TestDialog *testDialog = nullptr;

TestWindow::TestWindow()
    : QWidget(nullptr)
{
    layout = new QVBoxLayout;
    setLayout(layout);

    button = new QPushButton(QString("Show Dialog Box ..."));
    // The dialog runs on the release, not on clicked(): whatever makes the
    // button emit released() opens it.
    connect(button, SIGNAL(released()), this, SLOT(showDialogBox())); // clazy:exclude=old-style-connect (by signature, as in Qt 4)
    layout->addWidget(button);

    // With an interval of 0 the timer fires on every pass of the event loop,
    // so no loop of the program, the dialog's nested one included, is idle.
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(timerEvent())); // clazy:exclude=old-style-connect (by signature, as in Qt 4)
    timer->start(0);
}

void TestWindow::showDialogBox()
{
    testDialog->exec();
}

void TestWindow::timerEvent()
{
    QThread::msleep(10);
}

TestDialog::TestDialog()
    : QDialog(nullptr)
{
    layout = new QVBoxLayout;
    setLayout(layout);

    list = new QListWidget;
    layout->addWidget(list);

    for (unsigned int i = 0; i < 128; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%.3u", i);
        list->insertItem(list->count(), QString(text));
    }
}

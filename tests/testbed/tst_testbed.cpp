#include "test.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <QTimer>

#include <functional>

class TestBedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listHoldsTheEntriesInInsertionOrder();
    void reopeningKeepsEntriesRowAndScrollPosition();
    void buttonText();
    void dialogRunsOnReleaseNotOnPress();
    void loadTimerIsConfiguredAndWired();
    void loadTimerIsSilentUntilTheEventLoopRuns();
    void loadTimerKeepsFiringInsideTheDialog();
    void oneFiringBlocksTenMilliseconds();
    void windowsKeepToolkitDefaults_data();
    void windowsKeepToolkitDefaults();
    void metaObjectDeclaresExactlyTheTwoSlots();

private:
    // Runs the dialog modally through the window's slot, calls whileOpen from
    // inside the nested loop and then closes the dialog the way Escape does.
    static void runDialog(const std::function<void()> &whileOpen);
    static QTimer *loadTimer(const TestWindow *window);

    QListWidget *list = nullptr;
    QPushButton *button = nullptr;
};

void TestBedTest::runDialog(const std::function<void()> &whileOpen)
{
    QTimer::singleShot(0, testDialog, [whileOpen] {
        whileOpen();
        testDialog->reject();
    });
    testWindow->showDialogBox();
}

QTimer *TestBedTest::loadTimer(const TestWindow *window)
{
    return window->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

void TestBedTest::initTestCase()
{
    // The same two objects as in the program, published the same way.
    testWindow = new TestWindow;
    testDialog = new TestDialog;
    testWindow->show();

    list = testDialog->findChild<QListWidget *>();
    button = testWindow->findChild<QPushButton *>();
    QVERIFY(list);
    QVERIFY(button);
}

void TestBedTest::listHoldsTheEntriesInInsertionOrder()
{
    QCOMPARE(list->count(), 128);
    QVERIFY(!list->isSortingEnabled());
    for (int row = 0; row < list->count(); ++row) {
        const QString text = list->item(row)->text();
        QCOMPARE(text.size(), 3);
        QCOMPARE(text, QString::number(row).rightJustified(3, QLatin1Char('0')));
    }
    QCOMPARE(list->item(0)->text(), QString("000"));
    QCOMPARE(list->item(127)->text(), QString("127"));
}

void TestBedTest::reopeningKeepsEntriesRowAndScrollPosition()
{
    int scrolledTo = -1;
    runDialog([&] {
        QVERIFY(testDialog->isVisible());
        list->setCurrentRow(100);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        scrolledTo = list->verticalScrollBar()->value();
    });
    QVERIFY(!testDialog->isVisible());
    QVERIFY2(scrolledTo > 0, "the list must be scrollable for this check to mean anything");

    int countOnReopen = -1;
    int rowOnReopen = -1;
    int scrollOnReopen = -1;
    runDialog([&] {
        countOnReopen = list->count();
        rowOnReopen = list->currentRow();
        scrollOnReopen = list->verticalScrollBar()->value();
    });
    QCOMPARE(countOnReopen, 128);
    QCOMPARE(rowOnReopen, 100);
    QCOMPARE(scrollOnReopen, scrolledTo);
}

void TestBedTest::buttonText()
{
    QCOMPARE(button->text(), QString("Show Dialog Box ..."));
}

void TestBedTest::dialogRunsOnReleaseNotOnPress()
{
    QTest::mousePress(button, Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(!testDialog->isVisible());

    bool openedByRelease = false;
    QTimer::singleShot(0, testDialog, [&] {
        openedByRelease = testDialog->isVisible();
        testDialog->reject();
    });
    QTest::mouseRelease(button, Qt::LeftButton);
    QVERIFY(openedByRelease);
    QVERIFY(!testDialog->isVisible());
}

void TestBedTest::loadTimerIsConfiguredAndWired()
{
    const QTimer *timer = loadTimer(testWindow);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 0);
    QVERIFY(!timer->isSingleShot());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->parent(), testWindow);
    QCOMPARE(testWindow->findChildren<QTimer *>().size(), 1);

    // A disconnect by signature succeeds only for a connection that exists,
    // so it proves the wiring by signature; a fresh window is used so that
    // the published one stays untouched.
    TestWindow window;
    QVERIFY(QObject::disconnect(loadTimer(&window), SIGNAL(timeout()), // clazy:exclude=old-style-connect
                                &window, SLOT(timerEvent())));
    QVERIFY(QObject::disconnect(window.findChild<QPushButton *>(), SIGNAL(released()), // clazy:exclude=old-style-connect
                                &window, SLOT(showDialogBox())));
}

// Everything that happens before the event loop runs, and nothing of the
// loop itself: the window is shown and the posted events of showing and
// laying it out are delivered, but no timer is run. A load that came by
// posted events or queued calls instead of a timer would fire here.
void TestBedTest::loadTimerIsSilentUntilTheEventLoopRuns()
{
    TestWindow window;
    QSignalSpy firings(loadTimer(&window), &QTimer::timeout);
    window.show();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(firings.count(), 0);

    QCoreApplication::processEvents();
    QTRY_VERIFY(firings.count() > 0);
}

void TestBedTest::loadTimerKeepsFiringInsideTheDialog()
{
    QSignalSpy firings(loadTimer(testWindow), &QTimer::timeout);
    int firingsWhileOpen = -1;
    qint64 openForMs = -1;
    runDialog([&] {
        QElapsedTimer open;
        open.start();
        QTest::qWait(100);
        firingsWhileOpen = firings.count();
        openForMs = open.elapsed();
    });
    QVERIFY(firingsWhileOpen > 0);
    // Each firing sleeps 10 ms, so the time open bounds the count from above.
    QVERIFY2(openForMs >= 10LL * (firingsWhileOpen - 1),
             qPrintable(QString("%1 firings in %2 ms").arg(firingsWhileOpen).arg(openForMs)));
}

void TestBedTest::oneFiringBlocksTenMilliseconds()
{
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(QMetaObject::invokeMethod(testWindow, "timerEvent"));
    QVERIFY2(elapsed.elapsed() >= 10, qPrintable(QString::number(elapsed.elapsed())));

    // The load timer reaches the same slot: n firings take at least n blocks.
    QSignalSpy firings(loadTimer(testWindow), &QTimer::timeout);
    elapsed.restart();
    QTRY_VERIFY(firings.count() >= 5);
    QVERIFY(elapsed.elapsed() >= 10LL * (firings.count() - 1));
}

void TestBedTest::windowsKeepToolkitDefaults_data()
{
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<int>("windowType");
    QTest::newRow("window") << static_cast<QWidget *>(testWindow) << int(Qt::Window);
    QTest::newRow("dialog") << static_cast<QWidget *>(testDialog) << int(Qt::Dialog);
}

void TestBedTest::windowsKeepToolkitDefaults()
{
    QFETCH(QWidget *, widget);
    QFETCH(int, windowType);
    QCOMPARE(widget->parent(), nullptr);
    QVERIFY(widget->isWindow());
    QCOMPARE(int(widget->windowType()), windowType);
    QVERIFY(widget->windowTitle().isEmpty());
    QVERIFY(!widget->testAttribute(Qt::WA_Resized));
    QVERIFY(!widget->testAttribute(Qt::WA_Moved));
    QVERIFY(widget->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
}

void TestBedTest::metaObjectDeclaresExactlyTheTwoSlots()
{
    const QMetaObject *window = testWindow->metaObject();
    QCOMPARE(window->methodCount() - window->methodOffset(), 2);
    const QMetaMethod first = window->method(window->methodOffset());
    const QMetaMethod second = window->method(window->methodOffset() + 1);
    QCOMPARE(first.methodSignature(), QByteArray("showDialogBox()"));
    QCOMPARE(second.methodSignature(), QByteArray("timerEvent()"));
    for (const QMetaMethod &slot : {first, second}) {
        QCOMPARE(slot.methodType(), QMetaMethod::Slot);
        QCOMPARE(slot.access(), QMetaMethod::Public);
    }
    QCOMPARE(window->propertyCount(), window->propertyOffset());

    const QMetaObject *dialog = testDialog->metaObject();
    QCOMPARE(dialog->methodCount(), dialog->methodOffset());
    QCOMPARE(dialog->propertyCount(), dialog->propertyOffset());
}

QTEST_MAIN(TestBedTest)
#include "tst_testbed.moc"

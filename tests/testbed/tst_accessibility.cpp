// The real loadbed as a screen reader sees it: on a private desktop with the
// accessibility bus and registry, its tree read over AT-SPI, while real
// input opens the dialog and moves the list's current entry; on Xvfb under
// openbox with XTest and on a headless sway with its virtual keyboard and
// pointer, as AT-SPI goes over D-Bus whatever the display.

#include "desktopforplatform.h"
#include "testbedactions.h"
#include "testsupport.h"

#include <QTest>

#include <memory>
#include <utility>

using testsupport::waitLimit;

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void screenReaderSeesTheButtonAndTheList_data();
    void screenReaderSeesTheButtonAndTheList();

private:
    // The name of the entry of the list that has the focus, polled until
    // it is expected; the last one read otherwise.
    QString waitForFocusedEntry(const drive::Accessible &list, const QString &expected);

    std::unique_ptr<drive::ScreenReader> reader;
    QList<drive::Accessible> entries;
};

QString AccessibilityTest::waitForFocusedEntry(const drive::Accessible &list, const QString &expected)
{
    QString focused;
    const bool reached = QTest::qWaitFor(
        [&] {
            entries = reader->children(list);
            for (const drive::Accessible &entry : std::as_const(entries)) {
                if (reader->isFocused(entry)) {
                    focused = reader->name(entry);
                    break;
                }
            }
            return focused == expected;
        },
        int(waitLimit.count()));
    return reached ? expected : focused;
}

// A failed row leaves no reader listening on the next row's bus.
void AccessibilityTest::cleanup()
{
    reader.reset();
    entries.clear();
}

void AccessibilityTest::screenReaderSeesTheButtonAndTheList_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("xcb") << QStringLiteral("xcb");
    QTest::newRow("wayland") << QStringLiteral("wayland");
}

void AccessibilityTest::screenReaderSeesTheButtonAndTheList()
{
    QFETCH(QString, platform);
    const std::unique_ptr<drive::AbstractDesktop> desktop = testbed::makeDesktop(platform);
    QString error;
    QVERIFY2(desktop->start(&error), qPrintable(error));
    QVERIFY2(desktop->setAccessibility(true, &error), qPrintable(error));
    reader = drive::ScreenReader::connect(desktop->accessibilityBusAddress(), &error);
    QVERIFY2(reader, qPrintable(error));
    QVERIFY2(reader->listenAsAScreenReader(), qPrintable(reader->lastError()));

    drive::DesktopDriver &driver = desktop->driver();
    QVERIFY(driver.pointerMotion(driver.screenRect().bottomRight()));
    drive::Program program;
    QVERIFY2(program.start(testsupport::programPath(), {}, desktop->environment(), &error), qPrintable(error));
    testbed::TestBedActions actions(driver, program, waitLimit);
    QVERIFY2(actions.waitForWindow(), qPrintable(actions.lastError() + QLatin1Char('\n') + QString::fromLocal8Bit(program.standardError())));

    // Qt's bridge embeds the program in the registry once it has seen the
    // accessibility bus; a screen reader finds it there.
    drive::Accessible application;
    QVERIFY2(QTest::qWaitFor([&] { return !(application = reader->applicationOf(program.pid())).isNull(); },
                             int(waitLimit.count())),
             qPrintable(QStringLiteral("the program is not in the registry: ") + reader->lastError()));
    qInfo(R"(application "%s" of pid %d at %s %s)", qPrintable(reader->name(application)), int(program.pid()),
          qPrintable(application.service), qPrintable(application.path));

    const drive::Accessible button =
        reader->find(application, QStringLiteral("push button"), QStringLiteral("Show Dialog Box ..."));
    QVERIFY2(!button.isNull(), qPrintable(QStringLiteral("no push button \"Show Dialog Box ...\"; ")
                                          + reader->lastError()));
    qInfo(R"(push button "%s")", qPrintable(reader->name(button)));

    QVERIFY2(actions.openDialog(), qPrintable(actions.lastError()));
    drive::Accessible dialog;
    QVERIFY2(QTest::qWaitFor([&] { return !(dialog = reader->find(application, QStringLiteral("dialog"))).isNull(); },
                             int(waitLimit.count())),
             "the open dialog is not in the tree");
    const drive::Accessible list = reader->find(dialog, QStringLiteral("list"));
    QVERIFY2(!list.isNull(), "the dialog holds no list");

    entries = reader->children(list);
    QCOMPARE(entries.size(), 128);
    for (int row = 0; row < entries.size(); ++row) {
        QCOMPARE(reader->role(entries.at(row)), QStringLiteral("list item"));
        QCOMPARE(reader->name(entries.at(row)), QString::number(row).rightJustified(3, QLatin1Char('0')));
    }
    qInfo(R"(list of %lld items, "%s" to "%s", in order)", qint64(entries.size()),
          qPrintable(reader->name(entries.constFirst())), qPrintable(reader->name(entries.constLast())));

    // The list has the focus, and the current entry is the first; a key
    // moves it, and the reader sees the move.
    QCOMPARE(waitForFocusedEntry(list, QStringLiteral("000")), QStringLiteral("000"));
    QVERIFY2(driver.keyTap(drive::Key::Down), qPrintable(driver.lastError()));
    QCOMPARE(waitForFocusedEntry(list, QStringLiteral("001")), QStringLiteral("001"));
    QVERIFY2(driver.keyTap(drive::Key::End), qPrintable(driver.lastError()));
    QCOMPARE(waitForFocusedEntry(list, QStringLiteral("127")), QStringLiteral("127"));
    qInfo(R"(focused entry: "000", after Down "001", after End "127")");

    QVERIFY2(actions.closeDialogWithEscape(), qPrintable(actions.lastError()));
    QVERIFY2(actions.closeWindow(), qPrintable(actions.lastError()));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    reader.reset();
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(AccessibilityTest)

#include "tst_accessibility.moc"

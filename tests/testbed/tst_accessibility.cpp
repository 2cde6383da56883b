// The real loadbed as a screen reader sees it: on a private desktop with the
// accessibility bus and registry, its tree read over AT-SPI, while real
// input through XTest opens the dialog and moves the list's current entry.

#include "testsupport.h"

#include <QTest>

#include <memory>
#include <utility>

#include <X11/keysym.h>

using testsupport::waitLimit;

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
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

void AccessibilityTest::screenReaderSeesTheButtonAndTheList()
{
    drive::x11::X11Desktop::Options options;
    options.accessibility = true;
    drive::x11::X11Desktop desktop(options);
    QString error;
    QVERIFY2(desktop.start(&error), qPrintable(error));
    reader = drive::ScreenReader::connect(desktop.accessibilityBusAddress(), &error);
    QVERIFY2(reader, qPrintable(error));
    QVERIFY2(reader->listenAsAScreenReader(), qPrintable(reader->lastError()));

    drive::Program program;
    QVERIFY2(program.start(testsupport::programPath(), {}, desktop.environment(), &error), qPrintable(error));
    const xcb_window_t window = desktop.display().waitForWindowOf(program.pid(), waitLimit);
    QVERIFY2(window != XCB_WINDOW_NONE, program.standardError().constData());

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

    const xcb_window_t dialogWindow = testsupport::openDialog(desktop, program.pid(), window);
    QVERIFY(dialogWindow != XCB_WINDOW_NONE);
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
    desktop.input().tapKey(XK_Down);
    QCOMPARE(waitForFocusedEntry(list, QStringLiteral("001")), QStringLiteral("001"));
    desktop.input().tapKey(XK_End);
    QCOMPARE(waitForFocusedEntry(list, QStringLiteral("127")), QStringLiteral("127"));
    qInfo(R"(focused entry: "000", after Down "001", after End "127")");

    desktop.input().tapKey(XK_Escape);
    QVERIFY(desktop.display().waitUntil([&] { return !desktop.display().isViewable(dialogWindow); }, waitLimit));
    desktop.display().requestClose(window);
    QVERIFY(program.waitForExit(waitLimit));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    reader.reset();
    const QStringList left = desktop.stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(AccessibilityTest)

#include "tst_accessibility.moc"

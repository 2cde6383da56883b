// Keys under a screen reader: the real loadbed on a private Xvfb under
// openbox with the accessibility bus and registry, a reader registered for
// the events Qt's bridge sends, real keys through XTest. With no keystroke
// listener, with one that lets every key through and with one that consumes
// End, registered before the program starts or while it runs, the dialog's
// list gets End and then Down, and the reader reads where
// its current entry went: End's last entry when End came through, the
// second when only Down did. What a listener is asked about is every key,
// pressed and released, in order. On the host's Qt and on the Qt that
// tools/qt/qt.sh built with patches/bookworm/qt6-base.

#include "desktopforplatform.h"
#include "keystrokelistener.h"
#include "ownqt.h"
#include "patchedqt.h"
#include "procfs.h"
#include "testbedactions.h"
#include "testsupport.h"

#include <QTest>

#include <memory>
#include <utility>

using testsupport::waitLimit;

namespace {

// The series is for this suite's qtbase.
constexpr char patchedSuite[] = "bookworm";

} // namespace

class KeystrokesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void keysReachTheListAsListenersSay_data();
    void keysReachTheListAsListenersSay();

private:
    // The name of the entry of the list that has the focus once it is one
    // of those expected; the last one read otherwise.
    QString waitForFocusedEntry(const drive::Accessible &list, const QStringList &expected);

    probe::OwnQt patchedQt;
    QString patchedQtMissing;
    std::unique_ptr<drive::ScreenReader> reader;
    std::unique_ptr<KeystrokeListener> listener;
};

void KeystrokesTest::initTestCase()
{
    QVERIFY(testsupport::becomeSubreaper());
    QString error;
    QVERIFY2(findPatchedQt(QStringLiteral("patches/bookworm/qt6-base"), QString::fromLatin1(patchedSuite), &patchedQt,
                           &patchedQtMissing, &error),
             qPrintable(error));
}

// A failed row leaves nobody listening on the next row's bus.
void KeystrokesTest::cleanup()
{
    listener.reset();
    reader.reset();
}

QString KeystrokesTest::waitForFocusedEntry(const drive::Accessible &list, const QStringList &expected)
{
    QString focused;
    // Past the time the last one read is returned, for the comparison to
    // name.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const QList<drive::Accessible> entries = reader->children(list);
            for (const drive::Accessible &entry : entries) {
                if (reader->isFocused(entry)) {
                    focused = reader->name(entry);
                    break;
                }
            }
            return expected.contains(focused);
        },
        int(waitLimit.count())));
    return focused;
}

void KeystrokesTest::keysReachTheListAsListenersSay_data()
{
    QTest::addColumn<bool>("onPatchedQt");
    QTest::addColumn<bool>("withListener");
    QTest::addColumn<bool>("listenerComesLate");
    QTest::addColumn<QStringList>("consumed");
    QTest::addColumn<QString>("focusedAfter");
    for (const bool onPatchedQt : {false, true}) {
        const QString qt = onPatchedQt ? QStringLiteral("patched Qt") : QStringLiteral("host Qt");
        QTest::newRow(qPrintable(qt + QStringLiteral(", no keystroke listener")))
            << onPatchedQt << false << false << QStringList() << QStringLiteral("127");
        QTest::newRow(qPrintable(qt + QStringLiteral(", a listener that consumes nothing")))
            << onPatchedQt << true << false << QStringList() << QStringLiteral("127");
        QTest::newRow(qPrintable(qt + QStringLiteral(", a listener that consumes End")))
            << onPatchedQt << true << false << QStringList{QStringLiteral("End")} << QStringLiteral("001");
        QTest::newRow(qPrintable(qt + QStringLiteral(", a listener that consumes End, registered while it runs")))
            << onPatchedQt << true << true << QStringList{QStringLiteral("End")} << QStringLiteral("001");
    }
}

void KeystrokesTest::keysReachTheListAsListenersSay()
{
    QFETCH(bool, onPatchedQt);
    QFETCH(bool, withListener);
    QFETCH(bool, listenerComesLate);
    QFETCH(QStringList, consumed);
    QFETCH(QString, focusedAfter);
    if (onPatchedQt && !patchedQt.isSet()) {
        // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
        QTest::qSkip(qPrintable(patchedQtMissing), __FILE__, __LINE__);
        return;
    }

    const std::unique_ptr<drive::AbstractDesktop> desktop = testbed::makeDesktop(QStringLiteral("xcb"));
    QString error;
    QVERIFY2(desktop->start(&error), qPrintable(error));
    QVERIFY2(desktop->setAccessibility(true, &error), qPrintable(error));
    reader = drive::ScreenReader::connect(desktop->accessibilityBusAddress(), &error);
    QVERIFY2(reader, qPrintable(error));
    QVERIFY2(reader->listenAsAScreenReader(), qPrintable(reader->lastError()));
    if (withListener && !listenerComesLate) {
        listener = KeystrokeListener::listen(desktop->accessibilityBusAddress(), consumed, &error);
        QVERIFY2(listener, qPrintable(error));
    }

    QProcessEnvironment environment = desktop->environment();
    if (onPatchedQt)
        probe::runOnOwnQt(patchedQt, QString(), &environment);
    drive::DesktopDriver &driver = desktop->driver();
    QVERIFY(driver.pointerMotion(driver.screenRect().bottomRight()));
    drive::Program program;
    QVERIFY2(program.start(testsupport::programPath(), {}, environment, &error), qPrintable(error));
    testbed::TestBedActions actions(driver, program, waitLimit);
    QVERIFY2(actions.waitForWindow(),
             qPrintable(actions.lastError() + QLatin1Char('\n') + QString::fromLocal8Bit(program.standardError())));
    if (onPatchedQt) {
        const QStringList qtFiles = drive::procfs::qtFilesOfLibraries(drive::procfs::mappedFiles(program.pid()));
        for (const QString &file : qtFiles)
            QVERIFY2(file.startsWith(patchedQt.path + QLatin1Char('/')), qPrintable(file));
    }

    drive::Accessible application;
    QVERIFY2(QTest::qWaitFor([&] { return !(application = reader->applicationOf(program.pid())).isNull(); },
                             int(waitLimit.count())),
             qPrintable(QStringLiteral("the program is not in the registry: ") + reader->lastError()));
    QVERIFY2(actions.openDialog(), qPrintable(actions.lastError()));
    drive::Accessible list;
    QVERIFY2(QTest::qWaitFor([&] { return !(list = reader->find(application, QStringLiteral("list"))).isNull(); },
                             int(waitLimit.count())),
             "the open dialog's list is not in the tree");
    QCOMPARE(waitForFocusedEntry(list, {QStringLiteral("000")}), QStringLiteral("000"));

    // A bridge learns of a listener that comes later from the registry's
    // announcement, in its own time: Home, which leaves the first entry
    // current, until the listener hears it pressed and released.
    if (withListener && listenerComesLate) {
        listener = KeystrokeListener::listen(desktop->accessibilityBusAddress(), consumed, &error);
        QVERIFY2(listener, qPrintable(error));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (!driver.keyTap(drive::Key::Home))
                             return false;
                         return QTest::qWaitFor([&] { return listener->heard().endsWith(QStringLiteral("release Home")); }, 500);
                     },
                     int(waitLimit.count())),
                 qPrintable(QStringLiteral("the program's bridge never asked the registry about a key: ")
                            + driver.lastError()));
    }
    const int heardBefore = listener ? int(listener->heard().size()) : 0;
    QVERIFY2(driver.keyTap(drive::Key::End), qPrintable(driver.lastError()));
    QVERIFY2(driver.keyTap(drive::Key::Down), qPrintable(driver.lastError()));
    // Down after End stays on the last entry; Down alone goes to the second.
    QCOMPARE(waitForFocusedEntry(list, {QStringLiteral("001"), QStringLiteral("127")}), focusedAfter);
    if (listener) {
        const QStringList expected{QStringLiteral("press End"), QStringLiteral("release End"),
                                   QStringLiteral("press Down"), QStringLiteral("release Down")};
        QStringList heard;
        // Past the time the comparison names what was heard.
        static_cast<void>(QTest::qWaitFor(
            [&] { return (heard = listener->heard().mid(heardBefore)).size() >= expected.size(); },
            int(waitLimit.count())));
        QCOMPARE(heard, expected);
    }

    QVERIFY2(actions.closeDialogWithEscape(), qPrintable(actions.lastError()));
    QVERIFY2(actions.closeWindow(), qPrintable(actions.lastError()));
    QCOMPARE(program.exitCode(), 0);
    listener.reset();
    reader.reset();
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(KeystrokesTest)

#include "tst_keystrokes.moc"

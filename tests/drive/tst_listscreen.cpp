// The dialog's list read from the screen, on a private Xvfb under openbox
// and on a private headless sway, with the real loadbed and real input:
// from the top, each input of a table leaves the list where the toolkit
// puts it, and the reading says so.

#include "desktopforplatform.h"
#include "listscreen.h"
#include "testbedactions.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using testbed::ListPosition;
using testbed::ListScreen;
using testsupport::waitLimit;

// Where the input goes: the open dialog, a place off both windows.
struct Scene
{
    drive::WindowId dialog = drive::noWindow;
    QRect area;
    QPoint parking;
    const ListScreen &list;
};

// An input from the list's top, and where it leaves the list, given the
// rows the list shows whole.
struct Case
{
    const char *name;
    std::function<drive::Scenario(const Scene &scene)> input;
    std::function<ListPosition(const Scene &scene, int rows)> expected;
};

const Case cases[] = {
    {"nothing", [](const Scene &) { return drive::Scenario(); },
     [](const Scene &, int rows) { return ListPosition{0, rows, 0}; }},
    {"three down",
     [](const Scene &) { return drive::Scenario().tap(drive::Key::Down).tap(drive::Key::Down).tap(drive::Key::Down); },
     [](const Scene &, int rows) { return ListPosition{0, rows, 3}; }},
    {"end", [](const Scene &) { return drive::Scenario().tap(drive::Key::End); },
     [](const Scene &, int rows) { return ListPosition{ListScreen::entries - rows, rows, ListScreen::entries - 1}; }},
    // Three rows a step, QApplication's default; the current entry stays
    // where it was, out of view.
    // The pointer stays on the list: a step followed by the pointer's way out
    // in the same batch is the behaviour check wheel-then-leave's question,
    // which Qt 6.11 on Wayland answers no; the test moves it off after the
    // program has answered.
    {"two wheel steps", [](const Scene &scene) { return drive::Scenario().moveTo(scene.area.center()).wheel(2); },
     [](const Scene &, int rows) { return ListPosition{6, rows, -1}; }},
    {"typed 05", [](const Scene &) { return drive::Scenario().type('0').type('5'); },
     [](const Scene &, int rows) { return ListPosition{50 - rows + 1, rows, 50}; }},
    // A quarter of the handle's travel: the rows are those for where the
    // handle was let go, the current entry out of view. The pointer leaves
    // once the program has taken the release: what a move away in the same
    // burst does is the probe's drag-the-handle's question, not the
    // reading's.
    {"handle dragged",
     [](const Scene &scene) {
         const QPoint handle = scene.list.handleAtTop(scene.dialog);
         const QPoint down(0, scene.list.handleTravel() / 4);
         return drive::Scenario().moveTo(handle).press().moveTo(handle + down / 2).moveTo(handle + down).release();
     },
     [](const Scene &scene, int rows) {
         return ListPosition{scene.list.firstRowForHandleAt(scene.list.handleTravel() / 4), rows, -1};
     }},
};

} // namespace

class TestListScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatInputLeaves_data();
    void readsWhatInputLeaves();
};

void TestListScreen::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::programPath()), qPrintable(testsupport::programPath()));
    QVERIFY(testsupport::becomeSubreaper());
}

void TestListScreen::readsWhatInputLeaves_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("xcb") << QStringLiteral("xcb");
    QTest::newRow("wayland") << QStringLiteral("wayland");
}

// One desktop and one program for the whole table: each case starts from
// the list brought to its top, which is the reading's own promise.
void TestListScreen::readsWhatInputLeaves()
{
    QFETCH(QString, platform);
    const std::unique_ptr<drive::AbstractDesktop> desktop = testbed::makeDesktop(platform);
    QString error;
    QVERIFY2(desktop->start(&error), qPrintable(error));
    drive::DesktopDriver &driver = desktop->driver();
    const QPoint parking = driver.screenRect().bottomRight() - QPoint(2, 2);
    QVERIFY(driver.pointerMotion(parking));
    drive::Program program;
    QVERIFY2(program.start(testsupport::programPath(), {}, desktop->environment(), &error), qPrintable(error));
    testbed::TestBedActions actions(driver, program, waitLimit);
    QVERIFY2(actions.waitForWindow() && actions.openDialog(), qPrintable(actions.lastError()));
    QVERIFY(driver.pointerMotion(parking));
    const drive::WindowId dialog = actions.dialog();

    ListScreen list(driver, [&] { return driver.waitForAnswer(program.pid(), dialog, waitLimit); }, waitLimit);
    QVERIFY2(list.learn(dialog), qPrintable(list.lastError()));
    const Scene scene{dialog, driver.windowGeometry(dialog), parking, list};
    for (const Case &each : cases) {
        QVERIFY2(list.bringToTop(dialog), qPrintable(QStringLiteral("%1: %2").arg(each.name, list.lastError())));
        QVERIFY2(driver.send(each.input(scene)), qPrintable(driver.lastError()));
        // Off the list, whose hover and, on Wayland, the cursor would be in
        // the picture.
        QVERIFY(driver.waitForAnswer(program.pid(), dialog, waitLimit));
        QVERIFY(driver.pointerMotion(parking));
        ListPosition shown;
        QVERIFY2(list.read(dialog, &shown), qPrintable(QStringLiteral("%1: %2").arg(each.name, list.lastError())));
        const ListPosition expected = each.expected(scene, shown.rows);
        QVERIFY2(shown.rows >= 2, qPrintable(QStringLiteral("%1: %2").arg(each.name, shown.toString())));
        QVERIFY2(shown == expected, qPrintable(QStringLiteral("%1: read %2, expected %3")
                                                   .arg(QLatin1String(each.name), shown.toString(),
                                                        expected.toString())));
    }

    QVERIFY2(actions.closeDialogWithEscape() && actions.closeWindow(), qPrintable(actions.lastError()));
    QCOMPARE(program.exitCode(), 0);
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestListScreen)

#include "tst_listscreen.moc"

// The inputs the probe's key samples send, sent to the real test bed on a
// private desktop under openbox through XTest, and checked on the screen:
// each does what its name says. A state is told by the dialog's picture and
// reached another way for comparison; whether the list scrolled is told by
// its scroll bar's column, which changes with every scroll and with nothing
// else.

#include "listinputs.h"
#include "testsupport.h"
#include "x11driver.h"

#include <QImage>
#include <QRect>
#include <QTest>

#include <X11/keysym.h>

namespace {

using testsupport::waitLimit;

// The dialog's content as the test bed lays it out under Fusion: a margin
// and the list's frame, 12 px, around the viewport and a scroll bar 14 px
// wide. The rows' height follows the font, and so the screen's dpi, which
// Qt 5 takes from the screen's size (100 under Xvfb) and Qt 6 leaves at 96:
// it is read from the picture.
const int border = 12;
const int barWidth = 14;

struct Desktop : drive::x11::X11Desktop
{
    Desktop()
        : drive::x11::X11Desktop(Options())
    {
    }
};

} // namespace

class TestListInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void arrowsMoveTheCurrentEntryByOne();
    void pagesFromTheLastEntryNeverScroll();
    void homeAndEndScrollFromEndToEnd();
    void digitPairsJumpToTheirEntries();
    void scrollArrowsScrollByOneRow();
    void handleDragScrollsAndComesBack();

private:
    QImage settled();
    QImage barOf(const QImage &image) const;
    QImage viewportOf(const QImage &image) const;
    // The height of the highlighted row lowest in viewport.
    static int highlightedRowHeight(const QImage &viewport);
    void tap(xcb_keysym_t keysym, int times = 1);
    void tap(drive::Key key, int times = 1);
    // Longer than Qt's keyboard input interval: the next digit starts a new
    // search.
    void endSearch();
    probe::ListInputs inputsOf(probe::Keys keys) const;

    std::unique_ptr<Desktop> desktop;
    drive::Program program;
    xcb_window_t dialog = XCB_WINDOW_NONE;
    QRect dialogRect;
    QImage atEnd;
    int rowHeight = 0;
    // The rows the view shows whole.
    int shown = 0;
};

void TestListInputs::initTestCase()
{
    QVERIFY(testsupport::becomeSubreaper());
    desktop = std::make_unique<Desktop>();
    QString error;
    QVERIFY2(desktop->start(&error), qPrintable(error));
    desktop->input().moveTo(desktop->display().screenRect().bottomRight());
    QVERIFY2(program.start(testsupport::programPath(), {}, desktop->environment(), &error), qPrintable(error));
    const xcb_window_t window = desktop->display().waitForWindowOf(program.pid(), waitLimit);
    QVERIFY(window != XCB_WINDOW_NONE);
    dialog = testsupport::openDialog(*desktop, program, window);
    QVERIFY(dialog != XCB_WINDOW_NONE);
    desktop->input().moveTo(desktop->display().screenRect().bottomRight());
    dialogRect = desktop->display().geometryOnRoot(dialog);
    tap(XK_End);
    atEnd = settled();
    QVERIFY(!atEnd.isNull());
    rowHeight = highlightedRowHeight(viewportOf(atEnd));
    QVERIFY(rowHeight > 0);
    shown = viewportOf(atEnd).height() / rowHeight;
    QVERIFY(shown > 2);
}

void TestListInputs::cleanupTestCase()
{
    program.kill();
    program.waitForExit(waitLimit);
    desktop.reset();
}

// Every case starts as the probe's key samples do: from the last entry, the
// pointer away from the dialog. Home first, as Qt 5's list scrolls to an
// entry only when it becomes the current one: a case that failed with the
// view scrolled does not spoil the next.
void TestListInputs::init()
{
    desktop->input().moveTo(desktop->display().screenRect().bottomRight());
    endSearch();
    tap(XK_Home);
    tap(XK_End);
    QCOMPARE(settled(), atEnd);
}

QImage TestListInputs::settled()
{
    // The program answers from its loop once it has taken the input sent so far.
    if (!desktop->driver().waitForAnswer(program.pid(), drive::WindowId(dialog), waitLimit))
        return QImage();
    return drive::x11::grabSettled(desktop->display(), dialogRect, waitLimit);
}

QImage TestListInputs::barOf(const QImage &image) const
{
    return image.copy(image.width() - border - barWidth, border, barWidth, image.height() - 2 * border);
}

QImage TestListInputs::viewportOf(const QImage &image) const
{
    return image.copy(border, border, image.width() - 2 * border - barWidth, image.height() - 2 * border);
}

// Read down the viewport's left edge, left of the text, where only the
// highlight differs from the base.
int TestListInputs::highlightedRowHeight(const QImage &viewport)
{
    const QRgb base = viewport.pixel(0, 0);
    int bottom = viewport.height() - 1;
    while (bottom >= 0 && viewport.pixel(0, bottom) == base)
        --bottom;
    int top = bottom;
    while (top >= 0 && viewport.pixel(0, top) != base)
        --top;
    return bottom - top;
}

void TestListInputs::tap(xcb_keysym_t keysym, int times)
{
    for (int i = 0; i < times; ++i)
        desktop->input().tapKey(keysym);
}

void TestListInputs::tap(drive::Key key, int times)
{
    tap(drive::x11::X11Driver::keysymOf(key), times);
}

void TestListInputs::endSearch()
{
    QTest::qWait(600);
}

probe::ListInputs TestListInputs::inputsOf(probe::Keys keys) const
{
    return probe::ListInputs(keys, dialogRect);
}

// One Up fewer than the rows shown stays inside the last page (115 to 127
// with 13 rows); the next, to 114, is the first to scroll; as many Downs
// come back.
void TestListInputs::arrowsMoveTheCurrentEntryByOne()
{
    tap(XK_Up);
    const QImage up = settled();
    QVERIFY(viewportOf(up) != viewportOf(atEnd));
    QCOMPARE(barOf(up), barOf(atEnd));
    tap(XK_Up, shown - 2);
    QCOMPARE(barOf(settled()), barOf(atEnd));
    tap(XK_Up);
    QVERIFY(barOf(settled()) != barOf(atEnd));
    tap(XK_Down, shown - 1);
    QVERIFY(barOf(settled()) != barOf(atEnd));
    tap(XK_Down);
    QCOMPARE(settled(), atEnd);
}

void TestListInputs::pagesFromTheLastEntryNeverScroll()
{
    tap(XK_Page_Up);
    const QImage pageUp = settled();
    QVERIFY(viewportOf(pageUp) != viewportOf(atEnd));
    QCOMPARE(barOf(pageUp), barOf(atEnd));
    tap(XK_Page_Down);
    QCOMPARE(settled(), atEnd);
    tap(XK_Page_Up);
    QCOMPARE(settled(), pageUp);
}

// Home shows what typing 0 shows, the first entry at the top.
void TestListInputs::homeAndEndScrollFromEndToEnd()
{
    tap(XK_Home);
    const QImage home = settled();
    QVERIFY(barOf(home) != barOf(atEnd));
    QVERIFY(viewportOf(home) != viewportOf(atEnd));
    tap(XK_End);
    QCOMPARE(settled(), atEnd);
    endSearch();
    tap(XK_0);
    QCOMPARE(settled(), home);
}

// Typed as the probe types them, each after the pause that ends a search for
// its first digit: 1 goes to 100, which Up reaches from 127 after 27 keys,
// at the top of the view; 2 then makes "12", 120, 20 entries down.
// 0 then goes to 000, as Home does, and 6 to 060.
void TestListInputs::digitPairsJumpToTheirEntries()
{
    const probe::ListInputs digits = inputsOf(probe::Keys::Digits);
    QImage typed[4];
    for (int sample = 0; sample < 4; ++sample) {
        if (digits.pauseBefore(sample).count() > 0)
            QTest::qWait(int(digits.pauseBefore(sample).count()));
        tap(probe::ListInputs::digitOf(sample));
        typed[sample] = settled();
        QVERIFY(barOf(typed[sample]) != barOf(sample == 0 ? atEnd : typed[sample - 1]));
    }

    endSearch();
    tap(XK_End);
    tap(XK_Up, 27);
    QCOMPARE(settled(), typed[0]);
    tap(XK_Down, 20);
    QCOMPARE(settled(), typed[1]);
    tap(XK_Home);
    QCOMPARE(settled(), typed[2]);
    tap(XK_Down, 60);
    QCOMPARE(settled(), typed[3]);
}

// The up arrow shows the rows one lower: what was the view's top row is its
// second, and the current entry at the bottom is out of view. The down
// arrow comes back.
void TestListInputs::scrollArrowsScrollByOneRow()
{
    const probe::ListInputs arrows = inputsOf(probe::Keys::ScrollArrows);
    desktop->input().moveTo(*arrows.pointerBefore(0));
    const QImage hovered = settled();
    desktop->input().pressButton(1);
    desktop->input().releaseButton(1);
    const QImage up = settled();
    QVERIFY(barOf(up) != barOf(hovered));
    const QImage rows = viewportOf(up);
    const QImage rowsAtEnd = viewportOf(atEnd);
    QCOMPARE(rows.copy(0, rowHeight, rows.width(), (shown - 1) * rowHeight),
             rowsAtEnd.copy(0, 0, rows.width(), (shown - 1) * rowHeight));

    desktop->input().moveTo(*arrows.pointerBefore(1));
    settled();
    desktop->input().pressButton(1);
    desktop->input().releaseButton(1);
    const QImage down = settled();
    QCOMPARE(viewportOf(down), rowsAtEnd);
}

// With the handle held, the motion up scrolls the list away from the end
// and the motion back brings the end again, the current entry unchanged.
void TestListInputs::handleDragScrollsAndComesBack()
{
    const probe::ListInputs drag = inputsOf(probe::Keys::HandleDrag);
    const QPoint held = *drag.heldAt();
    desktop->input().moveTo(held);
    settled();
    desktop->input().pressButton(1);
    const QImage pressed = settled();
    QCOMPARE(viewportOf(pressed), viewportOf(atEnd));
    desktop->input().moveTo(drag.handleDragged());
    const QImage dragged = settled();
    QVERIFY(viewportOf(dragged) != viewportOf(atEnd));
    QVERIFY(barOf(dragged) != barOf(pressed));
    desktop->input().moveTo(drag.handleAtEnd());
    const QImage back = settled();
    QCOMPARE(viewportOf(back), viewportOf(atEnd));
    desktop->input().releaseButton(1);
    QCOMPARE(viewportOf(settled()), viewportOf(atEnd));
}

QTEST_GUILESS_MAIN(TestListInputs)
#include "tst_listinputs.moc"

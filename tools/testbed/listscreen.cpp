#include "listscreen.h"

#include <QList>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <utility>

namespace testbed {

namespace {

using Run = ListScreen::Run;

// Where two pictures of a column differ, as runs of rows; runs a pixel or
// two apart are one, for a border can look alike in both.
QList<Run> differingRuns(const QImage &one, const QImage &other, int x)
{
    const int gap = 2;
    QList<Run> runs;
    for (int y = 0; y < one.height(); ++y) {
        if (one.pixel(x, y) == other.pixel(x, y))
            continue;
        if (!runs.isEmpty() && y - runs.last().last <= gap + 1)
            runs.last().last = y;
        else
            runs.append({y, y});
    }
    return runs;
}

int rightmostDifferingColumn(const QImage &one, const QImage &other)
{
    for (int x = one.width() - 1; x >= 0; --x) {
        for (int y = 0; y < one.height(); ++y) {
            if (one.pixel(x, y) != other.pixel(x, y))
                return x;
        }
    }
    return -1;
}

// The share of length pixels of a column of shown, from y on, that are
// those of the column of learned from learnedY on.
double likeness(const QImage &shown, int y, const QImage &learned, int learnedY, int x, int length)
{
    int same = 0;
    for (int i = 0; i < length; ++i) {
        if (y + i < shown.height() && shown.pixel(x, y + i) == learned.pixel(x, learnedY + i))
            ++same;
    }
    return double(same) / length;
}

// A lit row counts as found when nearly all its pixels are there: a style
// may draw the focus frame of the first row a little otherwise.
const double found = 0.9;

} // namespace

QString ListPosition::toString() const
{
    const QString shown = QStringLiteral("rows %1 to %2").arg(firstRow).arg(firstRow + rows - 1);
    return current < 0 ? shown + QStringLiteral(", the current entry out of view")
                       : shown + QStringLiteral(", current %1").arg(current);
}

ListScreen::ListScreen(drive::DesktopDriver &driver, Answer answer, drive::Milliseconds timeout)
    : driver(driver), answer(std::move(answer)), timeout(timeout)
{
}

bool ListScreen::fail(const QString &why)
{
    error = why;
    return false;
}

// A paint that waits several blocks (a key under a screen reader does) can
// come after the screen has looked at rest once: the picture counts when
// two grabs a while apart agree.
bool ListScreen::grabAnswered(drive::WindowId dialog, QImage *grab)
{
    if (!answer())
        return fail(QStringLiteral("the program did not answer within %1 ms").arg(timeout.count()));
    const QRect area = driver.windowGeometry(dialog);
    *grab = driver.grabSettled(area, timeout);
    if (grab->isNull())
        return fail(QStringLiteral("the dialog did not come to rest on the screen within %1 ms").arg(timeout.count()));
    return true;
}

bool ListScreen::learn(drive::WindowId dialog)
{
    // A user looks before typing: a dialog just shown takes the keyboard
    // a moment after the desktop says it has it.
    QImage shown;
    if (!grabAnswered(dialog, &shown))
        return false;
    QImage end;
    if (!driver.keyTap(drive::Key::End) || !grabAnswered(dialog, &end))
        return error.isEmpty() ? fail(driver.lastError()) : false;
    // The first Page Up only makes the first row shown current.
    QImage between;
    if (!driver.send(drive::Scenario().tap(drive::Key::PageUp).tap(drive::Key::PageUp))
        || !grabAnswered(dialog, &between))
        return error.isEmpty() ? fail(driver.lastError()) : false;
    QImage top;
    if (!driver.keyTap(drive::Key::Home) || !grabAnswered(dialog, &top))
        return error.isEmpty() ? fail(driver.lastError()) : false;
    if (top.size() != end.size() || between.size() != end.size())
        return fail(QStringLiteral("the dialog changed its size between the list's end and its top"));

    // The scroll bar is the rightmost thing that End and Home change.
    const int edge = rightmostDifferingColumn(top, end);
    if (edge < 0)
        return fail(QStringLiteral("the list looked the same at its end and at its top"));
    handleColumn = qMax(0, edge - 3);
    atTop = top;
    atEnd = end;
    if (!findHandle(between))
        return fail(QStringLiteral("no scroll bar handle that moves from the list's top to its end"));

    // Right of the entries' three digits and well left of the scroll bar,
    // only the lit row differs.
    rowColumn = top.width() * 5 / 8;
    const QList<Run> lit = differingRuns(top, end, rowColumn);
    if (lit.size() < 2)
        return fail(QStringLiteral("no lit current row at the list's top and at its end"));
    firstRowTop = lit.first().first;
    rowHeight = lit.first().length();
    visibleRows = int(std::lround(double(lit.last().first - firstRowTop) / rowHeight)) + 1;
    if (handleTravel() <= 0 || visibleRows < 2 || visibleRows >= entries) {
        atTop = QImage();
        return fail(QStringLiteral("the list's scroll bar and rows could not be told apart"));
    }
    return true;
}

// The handle is where the pictures at the top and at the end differ in
// its column, at the top in the one and at the end in the other. At either
// end of its track a style may draw the arrow's edge over a pixel or two
// of the handle's, and not as many at both ends (Qt 6.8's Fusion hides one
// at the top and two at the end): its whole length is the one it shows on
// the way, in between, where it is the lowest thing that differs from the
// picture at the top. The arrow buttons beside the track may differ too,
// and are told from the handle by their length.
bool ListScreen::findHandle(const QImage &between)
{
    const QList<Run> moved = differingRuns(atTop, atEnd, handleColumn);
    const QList<Run> onTheWay = differingRuns(between, atTop, handleColumn);
    if (moved.size() < 2 || onTheWay.isEmpty())
        return false;
    const Run whole = onTheWay.last();
    const auto isHandle = [&whole](const Run &run) {
        const int hidden = whole.length() - run.length();
        return run.length() >= 4 && hidden >= 0 && hidden <= 2;
    };
    const auto atTrackTop = std::find_if(moved.cbegin(), moved.cend(), isHandle);
    const auto atTrackEnd = std::find_if(moved.crbegin(), moved.crend(), isHandle);
    if (atTrackTop == moved.cend() || atTrackEnd == moved.crend() || atTrackTop->last >= whole.first
        || whole.first >= atTrackEnd->first) {
        return false;
    }
    handleLength = whole.length();
    handleTopAtTop = atTrackTop->last - handleLength + 1;
    handleTopAtEnd = atTrackEnd->first;
    return true;
}

// The track without the handle is the picture at the end above its
// handle and the one at the top below its own; a handle shown anywhere on
// it differs from that over its whole length, whatever its shading.
Run ListScreen::handleRun(const QImage &grab) const
{
    const int middle = (handleTopAtTop + handleTopAtEnd + handleLength) / 2;
    Run run{-1, -1};
    for (int y = handleTopAtTop; y < handleTopAtEnd + handleLength; ++y) {
        const QImage &track = y < middle ? atEnd : atTop;
        if (grab.pixel(handleColumn, y) != track.pixel(handleColumn, y)) {
            if (run.first < 0)
                run.first = y;
            run.last = y;
        }
    }
    return run;
}

bool ListScreen::bringToTop(drive::WindowId dialog)
{
    if (!isLearned())
        return fail(QStringLiteral("the list's pictures have not been learned"));
    if (!driver.keyTap(drive::Key::End) || !driver.keyTap(drive::Key::Home))
        return fail(driver.lastError());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QImage shown;
        if (!grabAnswered(dialog, &shown))
            return false;
        if (shown == atTop)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(QStringLiteral("the list did not come back to its top within %1 ms").arg(timeout.count()));
    }
}

// At either end of the track the handle's edge is drawn over by the
// arrow's, and the rest of it is where it is.
int ListScreen::firstRowShown(const QImage &grab) const
{
    const Run shown = handleRun(grab);
    const int hidden = handleLength - shown.length();
    if (shown.first < 0 || hidden < 0 || hidden > 2)
        return -1;
    const bool atTrackTop = shown.first - handleTopAtTop <= hidden;
    return firstRowForHandleAt((atTrackTop ? shown.last - handleLength + 1 : shown.first) - handleTopAtTop);
}

// QStyle::sliderPositionFromValue() rounds a value to the nearest pixel;
// with more pixels of travel than rows, rounding back finds the value.
int ListScreen::firstRowForHandleAt(int pixels) const
{
    return int(std::lround(double(pixels) * lastFirstRow() / handleTravel()));
}

int ListScreen::currentRowShown(const QImage &grab) const
{
    for (int row = 0; row < visibleRows; ++row) {
        if (likeness(grab, firstRowTop + row * rowHeight, atTop, firstRowTop, rowColumn, rowHeight) >= found)
            return row;
    }
    return -1;
}

bool ListScreen::read(drive::WindowId dialog, ListPosition *position)
{
    if (!isLearned())
        return fail(QStringLiteral("the list's pictures have not been learned"));
    QImage shown;
    if (!grabAnswered(dialog, &shown))
        return false;
    if (shown.size() != atTop.size())
        return fail(QStringLiteral("the dialog is no longer the size it was when its list was learned"));
    const int first = firstRowShown(shown);
    if (first < 0)
        return fail(QStringLiteral("the scroll bar's handle is nowhere on its track"));
    const int row = currentRowShown(shown);
    *position = ListPosition{first, visibleRows, row < 0 ? -1 : first + row};
    return true;
}

QPoint ListScreen::handleAtTop(drive::WindowId dialog) const
{
    return driver.windowGeometry(dialog).topLeft() + QPoint(handleColumn, handleTopAtTop + handleLength / 2);
}

} // namespace testbed

#include "listscreen.h"

#include <QList>
#include <QThread>

#include <cmath>

namespace testbed {

namespace {

// Where two pictures of a column differ, as runs of rows [first, last];
// runs a pixel or two apart are one, for a border can look alike in both.
struct Run
{
    int first;
    int last;
    int length() const { return last - first + 1; }
};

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

// A picture of the handle or of a lit row counts as found when nearly all
// its pixels are there: the edges of a handle the style shades can differ
// by a pixel from where it was learned.
const double found = 0.9;

} // namespace

QString ListPosition::toString() const
{
    const QString shown = QStringLiteral("rows %1 to %2").arg(firstRow).arg(firstRow + rows - 1);
    return current < 0 ? shown + QStringLiteral(", the current entry out of view")
                       : shown + QStringLiteral(", current %1").arg(current);
}

ListScreen::ListScreen(drive::DesktopDriver &driver, pid_t pid, drive::Milliseconds timeout)
    : driver(driver), pid(pid), timeout(timeout)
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
    if (!driver.waitForAnswer(pid, dialog, timeout))
        return fail(QStringLiteral("the program did not answer within %1 ms").arg(timeout.count()));
    const QRect area = driver.windowGeometry(dialog);
    *grab = driver.grabSettled(area, timeout);
    if (grab->isNull())
        return fail(QStringLiteral("the dialog did not come to rest on the screen within %1 ms").arg(timeout.count()));
    return true;
}

bool ListScreen::learn(drive::WindowId dialog)
{
    QImage atEnd;
    if (!driver.keyTap(drive::Key::End) || !grabAnswered(dialog, &atEnd))
        return error.isEmpty() ? fail(driver.lastError()) : false;
    QImage top;
    if (!driver.keyTap(drive::Key::Home) || !grabAnswered(dialog, &top))
        return error.isEmpty() ? fail(driver.lastError()) : false;
    if (top.size() != atEnd.size())
        return fail(QStringLiteral("the dialog changed its size between the list's end and its top"));

    // The scroll bar is the rightmost thing that End and Home change.
    const int edge = rightmostDifferingColumn(top, atEnd);
    if (edge < 0)
        return fail(QStringLiteral("the list looked the same at its end and at its top"));
    handleColumn = qMax(0, edge - 3);
    const QList<Run> handle = differingRuns(top, atEnd, handleColumn);
    if (handle.size() < 2)
        return fail(QStringLiteral("no scroll bar handle that moves from the list's top to its end"));
    handleTopAtTop = handle.first().first;
    handleLength = handle.first().length();
    handleTopAtEnd = handle.last().last - handleLength + 1;

    // Right of the entries' three digits and well left of the scroll bar,
    // only the lit row differs.
    rowColumn = top.width() * 5 / 8;
    const QList<Run> lit = differingRuns(top, atEnd, rowColumn);
    if (lit.size() < 2)
        return fail(QStringLiteral("no lit current row at the list's top and at its end"));
    firstRowTop = lit.first().first;
    rowHeight = lit.first().length();
    visibleRows = int(std::lround(double(lit.last().first - firstRowTop) / rowHeight)) + 1;
    if (handleTravel() <= 0 || visibleRows < 2 || visibleRows >= entries)
        return fail(QStringLiteral("the list's scroll bar and rows could not be told apart"));
    atTop = top;
    return true;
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

int ListScreen::firstRowShown(const QImage &grab) const
{
    int bestTop = -1;
    double best = 0;
    for (int y = handleTopAtTop; y <= handleTopAtEnd; ++y) {
        const double like = likeness(grab, y, atTop, handleTopAtTop, handleColumn, handleLength);
        if (like > best) {
            best = like;
            bestTop = y;
        }
    }
    return best < found ? -1 : firstRowForHandleAt(bestTop - handleTopAtTop);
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

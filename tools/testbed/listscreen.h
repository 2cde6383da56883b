#ifndef LOADBED_TESTBED_LISTSCREEN_H
#define LOADBED_TESTBED_LISTSCREEN_H

#include "desktopdriver.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>

namespace testbed {

// Where the dialog's list stands, as the screen shows it: the entry in its
// first visible row, how many rows it shows whole, and the current entry,
// -1 while that is out of view.
struct ListPosition
{
    int firstRow = -1;
    int rows = 0;
    int current = -1;

    bool operator==(const ListPosition &other) const
    {
        return firstRow == other.firstRow && rows == other.rows && current == other.current;
    }
    bool operator!=(const ListPosition &other) const { return !(*this == other); }
    // "rows 6 to 15, current 50"
    QString toString() const;
};

// The dialog's list read from the screen as a user reads it: where the
// scroll bar's handle stands, and which row is lit as current. What is
// read is matched against two pictures taken in states the keyboard makes
// for certain, the list at its end and at its top, so that nothing of the
// style, the font or the Qt need be known beforehand. It reads a list that
// scrolls by whole items, as the test bed's does, with the dialog holding
// the keyboard (a dialog without it lights its current row otherwise) and
// the pointer off the list (hovering paints a row as well).
class ListScreen
{
public:
    // The test bed's list has this many entries, "000" to "127".
    static constexpr int entries = 128;

    // Waits until the program has taken in the input sent so far; false
    // when it did not answer.
    using Answer = std::function<bool()>;

    ListScreen(drive::DesktopDriver &driver, Answer answer, drive::Milliseconds timeout);

    // End, then Home, with both pictures taken once each has been painted.
    // The dialog must show the list and hold the keyboard.
    bool learn(drive::WindowId dialog);
    bool isLearned() const { return !atTop.isNull(); }

    // Home after End, for Home alone leaves a list whose first entry is
    // current where it is, and the wait until the screen shows the list at
    // its top as learned.
    bool bringToTop(drive::WindowId dialog);
    // The list as the screen shows it once the program has answered and
    // painting has come to rest.
    bool read(drive::WindowId dialog, ListPosition *position);

    // For a drag of the handle: its middle, on the screen, with the list at
    // its top; how far it travels along its track from top to end; and the
    // first row a handle moved down by pixels from the top shows.
    QPoint handleAtTop(drive::WindowId dialog) const;
    int handleTravel() const { return handleTopAtEnd - handleTopAtTop; }
    int firstRowForHandleAt(int pixels) const;

    QString lastError() const { return error; }

    // Rows [first, last] of a picture; first is -1 for none.
    struct Run
    {
        int first;
        int last;
        int length() const { return first < 0 ? 0 : last - first + 1; }
    };

private:
    bool fail(const QString &why);
    bool grabAnswered(drive::WindowId dialog, QImage *grab);
    bool findHandle(const QImage &between);
    Run handleRun(const QImage &grab) const;
    int firstRowShown(const QImage &grab) const;
    int currentRowShown(const QImage &grab) const;
    int lastFirstRow() const { return entries - visibleRows; }

    drive::DesktopDriver &driver;
    Answer answer;
    drive::Milliseconds timeout;
    QImage atTop;
    QImage atEnd;
    // The column through the scroll bar's handle, and its extent with the
    // list at the top and at the end.
    int handleColumn = 0;
    int handleTopAtTop = 0;
    int handleLength = 0;
    int handleTopAtEnd = 0;
    // The column through the list's rows, right of their text, and the
    // lit first row with the list at the top.
    int rowColumn = 0;
    int firstRowTop = 0;
    int rowHeight = 0;
    int visibleRows = 0;
    QString error;
};

} // namespace testbed

#endif // LOADBED_TESTBED_LISTSCREEN_H

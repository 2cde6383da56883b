#include "listinputs.h"

namespace probe {

namespace {

// From the dialog's right and bottom edges to the middle of the scroll bar's
// column and of its down arrow: the margin and the frame, 12 px, and half
// the bar's 14 px; from the bottom edge to the middle of the handle at the
// end of the list: the arrow's 14 px more and half the handle's 26 px.
// Fusion scales its sizes by the screen's dpi: under Qt 5, which takes the
// 100 dpi Xvfb reports, the handle is 27 px long and its middle half a pixel
// higher, still well inside it.
const int toBarMiddle = 19;
const int toHandleMiddle = 39;

const drive::Key digits[] = {drive::Key::Digit1, drive::Key::Digit2, drive::Key::Digit0, drive::Key::Digit6};

// Longer than Qt's keyboard input interval, with room for a handling that
// waits a few blocks.
const std::chrono::milliseconds searchPause(600);

} // namespace

ListInputs::ListInputs(Keys keys, const QRect &dialog)
    : keys(keys), dialog(dialog)
{
}

std::optional<QPoint> ListInputs::heldAt() const
{
    return keys == Keys::HandleDrag ? std::optional<QPoint>(handleAtEnd()) : std::nullopt;
}

std::optional<QPoint> ListInputs::pointerBefore(int sample) const
{
    if (keys != Keys::ScrollArrows)
        return std::nullopt;
    return sample % 2 == 0 ? upArrow() : downArrow();
}

std::chrono::milliseconds ListInputs::pauseBefore(int sample) const
{
    return keys == Keys::Digits && sample % 2 == 0 ? searchPause : std::chrono::milliseconds(0);
}

PaintTimer::Timing ListInputs::time(int sample, PaintTimer &timer, std::chrono::milliseconds timeout) const
{
    const bool first = sample % 2 == 0;
    switch (keys) {
    case Keys::Arrows:
        return timer.timeKey(first ? drive::Key::Up : drive::Key::Down, timeout);
    case Keys::Pages:
        return timer.timeKey(first ? drive::Key::PageUp : drive::Key::PageDown, timeout);
    case Keys::HomeEnd:
        return timer.timeKey(first ? drive::Key::Home : drive::Key::End, timeout);
    case Keys::Digits:
        return timer.timeKey(digitOf(sample), timeout);
    case Keys::ScrollArrows:
        return timer.timeClick(timeout);
    case Keys::HandleDrag:
        return timer.timeMotion(first ? handleDragged() : handleAtEnd(), timeout);
    }
    return PaintTimer::Timing();
}

QPoint ListInputs::upArrow() const
{
    return QPoint(dialog.x() + dialog.width() - toBarMiddle, dialog.y() + toBarMiddle);
}

QPoint ListInputs::downArrow() const
{
    return QPoint(dialog.x() + dialog.width() - toBarMiddle, dialog.y() + dialog.height() - toBarMiddle);
}

QPoint ListInputs::handleAtEnd() const
{
    return QPoint(dialog.x() + dialog.width() - toBarMiddle, dialog.y() + dialog.height() - toHandleMiddle);
}

QPoint ListInputs::handleDragged() const
{
    return handleAtEnd() - QPoint(0, dragDistance);
}

drive::Key ListInputs::digitOf(int sample)
{
    return digits[sample % 4];
}

} // namespace probe

#ifndef LOADBED_PROBE_LISTINPUTS_H
#define LOADBED_PROBE_LISTINPUTS_H

#include "configuration.h"
#include "painttimer.h"

#include <QPoint>
#include <QRect>

#include <chrono>
#include <optional>

namespace probe {

// What the key samples of one configuration send to the dialog's list, from
// its last entry on, and what goes untimed around each of them. Every input
// changes what the list shows, so that it is answered by a paint: the
// patterns go back and forth between two states, except the digits, which
// jump round four entries.
//
// The pointer's inputs aim at the list's vertical scroll bar, placed from
// the dialog's content as the test bed lays it out under Qt's Fusion style
// (a margin of 11 px and the list's frame of 1 px around a scroll bar 14 px
// wide, with arrows 14 px high and a handle at least 26 px long).
class ListInputs
{
public:
    ListInputs(Keys keys, const QRect &dialog);

    // Where the pointer is held pressed through all the samples; none for
    // inputs that leave the button alone.
    std::optional<QPoint> heldAt() const;
    // Where the pointer goes, untimed, before sample's quiet time; none
    // where it stays where it is.
    std::optional<QPoint> pointerBefore(int sample) const;
    // How long the input before sample must lie back first: the list takes
    // digits typed within Qt's keyboard input interval (400 ms by default)
    // as one search, so each pair starts after a longer pause.
    std::chrono::milliseconds pauseBefore(int sample) const;
    PaintTimer::Timing time(int sample, PaintTimer &timer, std::chrono::milliseconds timeout) const;

    QPoint upArrow() const;
    QPoint downArrow() const;
    // The handle's middle with the list at its end, and that point dragged
    // up by dragDistance.
    QPoint handleAtEnd() const;
    QPoint handleDragged() const;
    // A quarter of the handle's span: some 27 of the 115 rows the bar spans
    // with 13 rows shown (117 with the 11 of Qt 5's larger font).
    static const int dragDistance = 32;

    // The keys of the digits pattern, in the order they are typed: the pair
    // 1 2 jumps to 100 and then 120, the pair 0 6 to 000 and then 060.
    static drive::Key digitOf(int sample);

private:
    Keys keys;
    QRect dialog;
};

} // namespace probe

#endif // LOADBED_PROBE_LISTINPUTS_H

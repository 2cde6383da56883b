#ifndef LOADBED_DRIVE_SCENARIO_H
#define LOADBED_DRIVE_SCENARIO_H

#include <QList>
#include <QPoint>

namespace drive {

// The keys the tools type, whatever a desktop calls them.
// The digits are in order, so that Digit0 plus n is the digit n.
enum class Key {
    Up,
    Down,
    PageUp,
    PageDown,
    Home,
    End,
    Return,
    Escape,
    Space,
    Tab,
    Left,
    Right,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9
};

// One thing a hand does with a keyboard or a mouse.
struct InputStep
{
    enum class Kind { Motion, Press, Release, Wheel, KeyTap, CharacterTap };

    Kind kind = Kind::Motion;
    QPoint position;     // Motion: where the pointer goes, on the screen
    int steps = 0;       // Wheel: positive down, as DesktopDriver::wheel()
    Key key = Key::Escape;
    char character = 0;  // CharacterTap: a to z or 0 to 9, by its US key
};

// A sequence of input that a desktop is handed at once, with its own
// batching (one flush of XTest requests, one round trip of the virtual
// devices' frames): a busy program reads it all in one go, as it reads what
// a quick hand did during one of its blocks. A new kind of input is a new
// sequence, not a new call of every driver.
class Scenario
{
public:
    Scenario &moveTo(QPoint position) { return add({InputStep::Kind::Motion, position, 0, Key::Escape, 0}); }
    // The left button.
    Scenario &press() { return add({InputStep::Kind::Press, {}, 0, Key::Escape, 0}); }
    Scenario &release() { return add({InputStep::Kind::Release, {}, 0, Key::Escape, 0}); }
    Scenario &wheel(int steps) { return add({InputStep::Kind::Wheel, {}, steps, Key::Escape, 0}); }
    Scenario &tap(Key key) { return add({InputStep::Kind::KeyTap, {}, 0, key, 0}); }
    Scenario &type(char character) { return add({InputStep::Kind::CharacterTap, {}, 0, Key::Escape, character}); }

    const QList<InputStep> &steps() const { return sequence; }

private:
    Scenario &add(const InputStep &step)
    {
        sequence.append(step);
        return *this;
    }

    QList<InputStep> sequence;
};

} // namespace drive

#endif // LOADBED_DRIVE_SCENARIO_H

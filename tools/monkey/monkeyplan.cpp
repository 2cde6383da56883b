/*
 * Makes the events that a run plays, either drawn from a seeded engine or taken from a fixed list,
 * and puts them into words. EventSource picks a kind by weight and then draws just the details
 * that kind needs, all from one engine, so the seed and the order of the draws together determine
 * the whole sequence. Adding, removing or moving a draw changes what every existing seed produces.
 * The fixed session uses no engine, and both sorts of event are described by the same code.
 */
#include "monkeyplan.h"

#include <iterator>

#include <X11/keysym.h>

namespace monkey {

namespace {

struct NamedKey
{
    std::uint32_t keysym;
    const char *name;
};

// The keys a user presses on the button and in the list. Letters come on
// top of these, drawn as one group so that they do not crowd the others out.
constexpr NamedKey namedKeys[] = {
    {XK_space, "space"}, {XK_Return, "Return"}, {XK_Up, "Up"},           {XK_Down, "Down"},
    {XK_Left, "Left"},   {XK_Right, "Right"},   {XK_Page_Up, "Page_Up"}, {XK_Page_Down, "Page_Down"},
    {XK_Home, "Home"},   {XK_End, "End"},       {XK_Escape, "Escape"},
};
// The letters count as three entries beside the eleven named keys: each named key has a chance of
// 1 in 14, and all letters together 3 in 14.
constexpr std::uint32_t letterGroupWeight = 3;

struct WeightedKind
{
    EventKind kind;
    std::uint32_t weight;
};

// A weight is a share of the sum, now 81, so a key comes up in 30 of 81 events. The sum is
// computed when drawing and need not be a round number. OpenDialog and WaitDialogClosed are
// absent: only the scripted session uses them.
constexpr WeightedKind randomKinds[] = {
    {EventKind::Key, 30},
    {EventKind::Wheel, 14},
    {EventKind::ClickDialog, 12},
    {EventKind::ClickMain, 8},
    {EventKind::ClickBeside, 5},
    {EventKind::PressAndDragOff, 3},
    {EventKind::CloseDialog, 3},
    {EventKind::CloseMainWhileModal, 3},
    {EventKind::OpenCloseCycle, 3},
};

// This bound is exclusive, giving pauses of 0 to 29 ms. The two below are inclusive, as 1 is added
// to their draws: 1 to 5.
constexpr int maxPauseMs = 30;
constexpr int maxWheelSteps = 5;
constexpr int maxCycles = 5;

QString at(int x, int y)
{
    return QStringLiteral("@%1,%2").arg(x).arg(y);
}

Event scripted(EventKind kind)
{
    Event event;
    event.kind = kind;
    return event;
}

Event scriptedKey(std::uint32_t keysym)
{
    Event event = scripted(EventKind::Key);
    event.keysym = keysym;
    return event;
}

// The sign of steps is the direction: positive scrolls down, negative up.
Event scriptedWheel(int steps)
{
    Event event = scripted(EventKind::Wheel);
    event.target = Target::Dialog;
    event.count = steps;
    return event;
}

} // namespace

// Named keys come first, then lower-case letters, whose keysyms equal their character codes.
// Anything else is shown in hexadecimal, such as 0xff09 for XK_Tab, so no key is left without a
// name.
QString keyName(std::uint32_t keysym)
{
    for (const NamedKey &key : namedKeys) {
        if (key.keysym == keysym)
            return QString::fromLatin1(key.name);
    }
    if (keysym >= 'a' && keysym <= 'z')
        return QString(QChar(char16_t(keysym)));
    return QStringLiteral("0x%1").arg(keysym, 0, 16);
}

QString Event::describe() const
{
    QString text;
    switch (kind) {
    case EventKind::ClickMain:
        text = QStringLiteral("click main ") + at(xPermille, yPermille);
        break;
    case EventKind::ClickDialog:
        text = QStringLiteral("click dialog ") + at(xPermille, yPermille);
        break;
    case EventKind::ClickBeside:
        text = QStringLiteral("click desktop ") + at(xPermille, yPermille);
        break;
    case EventKind::PressAndDragOff:
        text = QStringLiteral("press main %1, release on desktop %2")
                   .arg(at(xPermille, yPermille), at(releaseXPermille, releaseYPermille));
        break;
    case EventKind::Key:
        text = QStringLiteral("key ") + keyName(keysym);
        break;
    case EventKind::Wheel:
        // The signed count is split into a size and a direction, so -3 on the dialog reads "wheel
        // dialog @120,640 3 up".
        text = QStringLiteral("wheel %1 %2 %3 %4")
                   .arg(target == Target::Dialog ? QStringLiteral("dialog") : QStringLiteral("main"),
                        at(xPermille, yPermille))
                   .arg(count < 0 ? -count : count)
                   .arg(count < 0 ? QStringLiteral("up") : QStringLiteral("down"));
        break;
    case EventKind::CloseDialog:
        text = QStringLiteral("close request to dialog");
        break;
    case EventKind::CloseMainWhileModal:
        text = QStringLiteral("close request to main while dialog is open");
        break;
    case EventKind::OpenCloseCycle:
        text = QStringLiteral("open and close dialog %1x").arg(count);
        break;
    case EventKind::OpenDialog:
        text = QStringLiteral("open dialog");
        break;
    case EventKind::WaitDialogClosed:
        text = QStringLiteral("wait until dialog is closed");
        break;
    }
    if (pauseMs > 0)
        text += QStringLiteral(", pause %1 ms").arg(pauseMs);
    return text;
}

// The standard fixes the output of std::mt19937 for a given seed, so equal seeds give equal
// sequences on every platform.
EventSource::EventSource(std::uint32_t seed)
    : engine(seed)
{
}

// cppcheck-suppress constParameter ; drawing from the engine advances its state
std::uint32_t EventSource::below(std::mt19937 &engine, std::uint32_t bound)
{
    // Rejection keeps every value equally likely: the top, incomplete run of
    // the engine's 2^32 outputs is thrown away.
    const std::uint64_t range = std::uint64_t(1) << 32;
    // For a bound of 1000, 2^32 leaves a remainder of 296, so the limit is 4294967000 and the 296
    // outputs from there up are drawn again. The sum needs 64 bits, since 2^32 itself does not fit
    // in 32. The bound must not be 0.
    const std::uint64_t limit = range - range % bound;
    std::uint64_t value;
    do {
        value = engine();
    } while (value >= limit);
    return std::uint32_t(value % bound);
}

// Gives 0 to 999, never 1000.
int EventSource::permille()
{
    return int(below(engine, 1000));
}

Event EventSource::next()
{
    std::uint32_t totalWeight = 0;
    for (const WeightedKind &entry : randomKinds)
        totalWeight += entry.weight;
    // The pick walks down the table, losing each weight it passes. A pick of 35 is not below 30,
    // becomes 5, and 5 is below 14, so it is a Wheel. As the pick is below the total, some entry
    // always matches.
    std::uint32_t pick = below(engine, totalWeight);
    Event event;
    for (const WeightedKind &entry : randomKinds) {
        if (pick < entry.weight) {
            event.kind = entry.kind;
            break;
        }
        pick -= entry.weight;
    }

    switch (event.kind) {
    case EventKind::ClickMain:
    case EventKind::ClickDialog:
    case EventKind::ClickBeside:
        // Each draw has its own statement, which fixes x before y; as arguments of one call their
        // order would be unspecified.
        event.xPermille = permille();
        event.yPermille = permille();
        break;
    case EventKind::PressAndDragOff:
        event.xPermille = permille();
        event.yPermille = permille();
        event.releaseXPermille = permille();
        event.releaseYPermille = permille();
        break;
    case EventKind::Key: {
        const std::uint32_t named = std::uint32_t(std::size(namedKeys));
        const std::uint32_t index = below(engine, named + letterGroupWeight);
        // Indexes 0 to 10 select a named key. 11 to 13 stand for the letters and cost a second
        // draw to choose one.
        event.keysym = index < named ? namedKeys[index].keysym : 'a' + below(engine, 26);
        break;
    }
    case EventKind::Wheel: {
        // One wheel event in three goes to the main window, the rest to the dialog.
        event.target = below(engine, 3) == 0 ? Target::MainWindow : Target::Dialog;
        event.xPermille = permille();
        event.yPermille = permille();
        const int steps = 1 + int(below(engine, maxWheelSteps));
        event.count = below(engine, 2) == 0 ? steps : -steps;
        break;
    }
    case EventKind::OpenCloseCycle:
        event.count = 1 + int(below(engine, maxCycles));
        break;
    case EventKind::CloseDialog:
    case EventKind::CloseMainWhileModal:
    case EventKind::OpenDialog:
    case EventKind::WaitDialogClosed:
        break;
    }
    // Drawn last and for every kind, including those without details.
    event.pauseMs = int(below(engine, maxPauseMs));
    return event;
}

// The first round closes the dialog with Escape, the second with a close request. Each wait keeps
// the next step from running while the dialog is still up. The list ends with the dialog closed
// and holds no event that closes the main window.
QList<Event> scriptedSession()
{
    return {
        scripted(EventKind::OpenDialog),
        scriptedWheel(5), scriptedKey(XK_Page_Down), scriptedKey(XK_End), scriptedWheel(-3),
        scriptedKey(XK_Home), scriptedKey(XK_Escape),
        scripted(EventKind::WaitDialogClosed),
        scripted(EventKind::OpenDialog),
        scriptedWheel(10), scriptedKey(XK_Down), scriptedKey(XK_Page_Up), scriptedWheel(-2),
        scripted(EventKind::CloseDialog),
        scripted(EventKind::WaitDialogClosed),
    };
}

} // namespace monkey

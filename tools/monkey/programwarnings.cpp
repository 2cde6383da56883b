/*
 * Sorts what the program wrote during a run into new warnings and known toolkit messages. Both
 * outputs are cut into trimmed lines; lines that the quiet start wrote as well are dropped, and
 * the rest are matched against a table of patterns, which decides the list each goes to.
 */
#include "programwarnings.h"

#include <QRegularExpression>
#include <QSet>

namespace monkey {

namespace {

QByteArrayList warningLines(const QByteArray &output)
{
    QByteArrayList lines;
    // Trimming both outputs alike keeps a trailing carriage return or indentation from making a
    // known line look new; blank lines are dropped.
    for (const QByteArray &line : output.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

// Messages of the toolkit itself that the input can bring out and that say
// nothing about the program. Each is counted and reported, never hidden.
struct KnownNoise
{
    QRegularExpression pattern;
    QString reason;
};

const QList<KnownNoise> &knownNoise()
{
    // Being static, the table compiles its patterns once, on the first call. Both are anchored at
    // start and end, so a line with additional text is not taken for noise.
    static const QList<KnownNoise> noise = {
        {QRegularExpression(QStringLiteral(
             R"(^qt\.qpa\.xcb: QXcbConnection: XCB error: 3 \(BadWindow\), sequence: \d+, resource id: \d+, )"
             R"(major code: 40 \(TranslateCoords\), minor code: 0$)")),
         QStringLiteral("Qt 5's xcb plugin asks the server where a window is on each configure notice and logs "
                        "BadWindow when the window has gone meanwhile; fast opening and closing of the dialog "
                        "brings it out")},
        {QRegularExpression(QStringLiteral(R"(^qt\.qpa\.wayland: Wayland does not support QWindow::requestActivate\(\)$)")),
         QStringLiteral("Qt 5's Wayland plugin logs it when a click gives the focus to a widget of a window that Qt "
                        "does not take for the active one: its xdg-shell cannot ask the compositor to activate a "
                        "window")},
    };
    return noise;
}

} // namespace

ProgramWarnings newWarnings(const QByteArray &quietOutput, const QByteArray &standardError)
{
    const QByteArrayList quiet = warningLines(quietOutput);
    // Lines are compared whole: one that holds a changing number, such as a process id, counts as
    // new when the number differs. A known line is dropped however often it recurs, while a new
    // one is listed each time.
    const QSet<QByteArray> known(quiet.cbegin(), quiet.cend());
    ProgramWarnings warnings;
    for (const QByteArray &line : warningLines(standardError)) {
        if (known.contains(line))
            continue;
        const QString text = QString::fromLocal8Bit(line);
        bool isNoise = false;
        for (const KnownNoise &noise : knownNoise()) {
            if (noise.pattern.match(text).hasMatch()) {
                warnings.toolkitNoise.append(text + QStringLiteral(" (") + noise.reason + QLatin1Char(')'));
                isNoise = true;
                // The first matching pattern settles it, so a line is listed once and with one
                // reason.
                break;
            }
        }
        if (!isNoise)
            warnings.added.append(text);
    }
    return warnings;
}

} // namespace monkey

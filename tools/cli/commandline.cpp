/*
 * Gives command line tools a common help text, exit statuses, error messages and option checks. A
 * tool calls describeTool() first, since parse() relies on the help and version options and the
 * version set there. parse() then either yields a status to exit with or lets the tool go on to
 * read its option values. The readers report a bad value through their error string and leave
 * printing and exiting to the caller.
 */
#include "commandline.h"

#include <QCoreApplication>

#include <cstdio>

namespace cli {

// SIGINT is 2, which gives the 130 that the help text promises for Ctrl-C.
int exitCodeForSignal(int signalNumber)
{
    return 128 + signalNumber;
}

void describeTool(QCommandLineParser &parser, const QString &description, const QString &stepFailed,
                  const QString &otherStatus)
{
    // The arg() call binds to the literal alone, so a percent sign in description stays as it is.
    // Both texts are filled in by one call, so a "%2" inside stepFailed is not replaced either.
    parser.setApplicationDescription(description + QStringLiteral("\n\nExit status:\n"
                          "  0       done\n"
                          "  1       %1\n"
                          "  2       the command line is wrong\n"
                          "  3       nothing could be run: a program is missing, or the desktop\n"
                          "          (Xvfb, openbox, the session bus) or an output file could not be set up\n"
                          "  128+N   interrupted by signal N (130 for Ctrl-C); everything started was stopped%2")
                                         .arg(stepFailed,
                                              otherStatus.isEmpty() ? QString() : QLatin1Char('\n') + otherStatus));
    QCoreApplication::setApplicationVersion(QStringLiteral(LOADBED_VERSION));
    parser.addHelpOption();
    parser.addVersionOption();
}

void warn(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::fflush(stderr);
}

// Hands the code back so that a caller can report and return in one statement.
int fail(int code, const QString &message)
{
    warn(message);
    return code;
}

namespace {

// Qt's help with its usage line, "Usage: NAME [options] ARGS", replaced by a
// line for each synopsis.
QString helpText(const QCommandLineParser &parser, const QStringList &synopses)
{
    QString text = parser.helpText();
    if (synopses.isEmpty())
        return text;
    const QString name = QCoreApplication::applicationName();
    QStringList usage;
    // Both prefixes are seven characters wide, so the tool names line up below each other.
    for (const QString &synopsis : synopses)
        usage << (usage.isEmpty() ? QStringLiteral("Usage: ") : QStringLiteral("  or:  ")) + name + QLatin1Char(' ') + synopsis;
    // Only the first line is replaced; its line break and everything after it stay.
    return text.replace(0, text.indexOf(QLatin1Char('\n')), usage.join(QLatin1Char('\n')));
}

} // namespace

// Returns an exit status when the tool should stop, with the message or help already printed, and
// nullopt when it should go on.
std::optional<int> parse(QCommandLineParser &parser, const QStringList &arguments, Positional positional,
                         const QStringList &synopses)
{
    if (!parser.parse(arguments))
        return fail(BadCommandLine, parser.errorText() + QStringLiteral("; see --help"));
    // Only Qt's own handling lists its options; it ends the process after,
    // as with nothing started yet it may.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
    // Asked for before the stray words are counted, so --help works even beside an unexpected
    // argument.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(helpText(parser, synopses)), stdout);
        std::fflush(stdout);
        return Done;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::fflush(stdout);
        return Done;
    }
    const QStringList words = parser.positionalArguments();
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    // For "tool x -- a b" there are five arguments with the separator at index 2, so two words
    // follow it. Of the three positional words one is then stray. Without a separator this is 0,
    // and AfterSeparator refuses every word.
    const qsizetype afterSeparator = separator < 0 ? 0 : arguments.size() - separator - 1;
    const qsizetype stray = positional == Positional::Any ? 0
        : positional == Positional::None                  ? words.size()
                                                          : words.size() - afterSeparator;
    if (stray > 0) {
        // Words before the separator come first in the list, so the first word is a stray one.
        return fail(BadCommandLine, QStringLiteral("unexpected argument \"%1\"%2; see --help")
                                        .arg(words.constFirst(), positional == Positional::AfterSeparator
                                                 ? QStringLiteral(" (the program's arguments go after --)")
                                                 : QString()));
    }
    return std::nullopt;
}

// Both bounds are inclusive. *value is written even on failure, so use it only after true is
// returned.
bool readNumber(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 minimum,
                qint64 *value, QString *error, qint64 maximum)
{
    bool ok = false;
    const QString text = parser.value(option);
    *value = text.toLongLong(&ok);
    // Text that is no number and a number too large for 64 bits both clear ok.
    if (ok && *value >= minimum && *value <= maximum)
        return true;
    *error = QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"")
                 .arg(option.names().constFirst())
                 .arg(minimum)
                 .arg(maximum)
                 .arg(text);
    return false;
}

QCommandLineOption platformOption(const QString &description, const QString &valueName, const QString &defaultValue)
{
    // Either spelling sets the same option; messages use the first name.
    return QCommandLineOption({QStringLiteral("platform"), QStringLiteral("platforms")}, description, valueName,
                              defaultValue);
}

// The comparison is exact and case-sensitive. On failure *platform holds the refused text.
bool readPlatform(const QCommandLineParser &parser, const QCommandLineOption &option, QString *platform,
                  QString *error)
{
    *platform = parser.value(option);
    if (*platform == QLatin1String("xcb") || *platform == QLatin1String("wayland"))
        return true;
    *error = QStringLiteral("--%1: \"%2\" is neither xcb nor wayland").arg(option.names().constFirst(), *platform);
    // A list such as "xcb,wayland" fails the comparison above even though both names are valid, so
    // the message adds why.
    if (platform->contains(QLatin1Char(',')))
        error->append(QStringLiteral("; this tool runs on one"));
    return false;
}

} // namespace cli

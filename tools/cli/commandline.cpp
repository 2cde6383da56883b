#include "commandline.h"

#include <QCoreApplication>

#include <cstdio>

namespace cli {

int exitCodeForSignal(int signalNumber)
{
    return 128 + signalNumber;
}

void describeTool(QCommandLineParser &parser, const QString &description, const QString &stepFailed)
{
    parser.setApplicationDescription(description + QStringLiteral("\n\nExit status:\n"
                          "  0       done\n"
                          "  1       %1\n"
                          "  2       the command line is wrong\n"
                          "  3       nothing could be run: a program is missing, or the desktop\n"
                          "          (Xvfb, openbox, the session bus) or an output file could not be set up\n"
                          "  128+N   interrupted by signal N (130 for Ctrl-C); everything started was stopped")
                                         .arg(stepFailed));
    QCoreApplication::setApplicationVersion(QStringLiteral(LOADBED_VERSION));
    parser.addHelpOption();
    parser.addVersionOption();
}

void warn(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::fflush(stderr);
}

int fail(int code, const QString &message)
{
    warn(message);
    return code;
}

std::optional<int> parse(QCommandLineParser &parser, const QStringList &arguments, bool takesPositionalArguments)
{
    if (!parser.parse(arguments))
        return fail(BadCommandLine, parser.errorText() + QStringLiteral("; see --help"));
    // Only Qt's own handling lists its options; it ends the process after,
    // as with nothing started yet it may.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fflush(stdout);
        return Done;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::fflush(stdout);
        return Done;
    }
    const QStringList positional = parser.positionalArguments();
    if (!takesPositionalArguments && !positional.isEmpty())
        return fail(BadCommandLine, QStringLiteral("unexpected argument \"%1\"; see --help").arg(positional.constFirst()));
    return std::nullopt;
}

bool readNumber(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 minimum,
                qint64 *value, QString *error, qint64 maximum)
{
    bool ok = false;
    const QString text = parser.value(option);
    *value = text.toLongLong(&ok);
    if (ok && *value >= minimum && *value <= maximum)
        return true;
    *error = QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"")
                 .arg(option.names().constFirst())
                 .arg(minimum)
                 .arg(maximum)
                 .arg(text);
    return false;
}

bool readPlatform(const QCommandLineParser &parser, const QCommandLineOption &option, QString *platform,
                  QString *error)
{
    *platform = parser.value(option);
    if (*platform == QLatin1String("xcb") || *platform == QLatin1String("wayland"))
        return true;
    *error = QStringLiteral("--%1: \"%2\" is neither xcb nor wayland").arg(option.names().constFirst(), *platform);
    return false;
}

} // namespace cli

#ifndef LOADBED_CLI_COMMANDLINE_H
#define LOADBED_CLI_COMMANDLINE_H

// What every tool's command line has in common: the exit codes, --help,
// the reading of numbers and the form of its messages.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

namespace cli {

enum ExitCode {
    Done = 0,
    StepFailed = 1,      // the output names the step and why
    BadCommandLine = 2,
    SetupFailed = 3,     // nothing could be run: a program, the desktop or an output file is missing
    // Interrupted: exitCodeForSignal()
};

// 128 plus the signal's number, as a shell reports it (130 for Ctrl-C).
int exitCodeForSignal(int signalNumber);

// What every tool's --help says: its description, then the exit status,
// the same in every tool but for what a failed step (status 1) is in this
// one; and the --help and --version options, which parse() answers with
// the project's version.
// otherStatus, where given, is one more line of the table: the tool's
// statuses beyond the shared ones.
void describeTool(QCommandLineParser &parser, const QString &description, const QString &stepFailed,
                  const QString &otherStatus = QString());

// "loadbed-tour: message" on standard error; returns code.
int fail(int code, const QString &message);
void warn(const QString &message);

// Which words a tool takes beside its options.
enum class Positional {
    None,
    Any,
    // Only after "--", for a program the tool runs: a word meant as an
    // option's value or a mode ("loadbed-tour wayland") is refused, not
    // handed to the program.
    AfterSeparator,
};

// Reads the application's arguments. --help, --help-all (with Qt's own
// options; the process ends there) and --version are answered on
// standard output (Done) and a wrong command line on standard error
// (BadCommandLine); the tool goes on when this returns nothing. Words
// beside the options are refused unless the tool takes them. synopses, where
// given, replace the usage line of --help, one line for each way the tool
// is called ("--compare [options] A.json B.json"), as help2man reads them.
std::optional<int> parse(QCommandLineParser &parser, const QStringList &arguments, Positional positional,
                         const QStringList &synopses = QStringList());

// The option's value as a whole number from minimum to maximum; otherwise
// false, with a message that names the option and the value.
bool readNumber(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 minimum,
                qint64 *value, QString *error, qint64 maximum = std::numeric_limits<int>::max());

// Every tool's --platform, a desktop to run on, with --platforms accepted
// for it: the probe takes a list, and a user of one tool types the other's.
QCommandLineOption platformOption(const QString &description, const QString &valueName,
                                  const QString &defaultValue = QStringLiteral("xcb"));

// The value of a tool's --platform, a desktop to run on: xcb or wayland;
// otherwise false, with a message that names the value.
bool readPlatform(const QCommandLineParser &parser, const QCommandLineOption &option, QString *platform,
                  QString *error);

} // namespace cli

#endif // LOADBED_CLI_COMMANDLINE_H

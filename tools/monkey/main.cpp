// loadbed-monkey: seeded random real input against the real program on a
// private X server with a real window manager; see README.md.

#include "monkeyplan.h"
#include "monkeysession.h"
#include "pinger.h"
#include "xdrive.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace {

using Milliseconds = std::chrono::milliseconds;

enum ExitCode {
    Passed = 0,
    CheckFailed = 1,   // the program misbehaved, or its memory grew too much
    UsageError = 2,
    SetupFailed = 3,   // no X server, window manager or program to drive
};

struct Options
{
    QString program;
    QStringList programArguments;
    QStringList launcher;
    std::uint32_t seed = 0;
    bool seedFromClock = true;
    qint64 maxEvents = 500;
    Milliseconds maxTime{60000};
    Milliseconds patience{10000};
    bool scripted = false;
    bool dryRun = false;
    // Soak: memory is sampled only then.
    bool soak = false;
    Milliseconds sampleInterval{5000};
    Milliseconds warmUp{60000};
    long long growthLimitKiB = 1024;
};

struct MemorySample
{
    double seconds;
    long long residentKiB;
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool positiveNumber(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok && *value > 0;
}

std::optional<Options> parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays seeded random real input through XTest against the program on a private Xvfb\n"
        "with openbox, and checks that it stays alive and answering, writes no new warnings\n"
        "and ends with status 0 when its window is closed.\n"
        "Exit status: 0 passed, 1 a check failed, 2 bad usage, 3 could not set up the run."));
    parser.addHelpOption();
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("The program to drive (the loadbed binary)."),
                                           QStringLiteral("path"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed of the run, 0 to 4294967295; default: from the clock."),
                                        QStringLiteral("n"));
    const QCommandLineOption eventsOption(QStringLiteral("events"),
                                          QStringLiteral("Stop after this many events (default 500)."),
                                          QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption timeOption(QStringLiteral("max-time"),
                                        QStringLiteral("Stop playing after this many seconds (default 60)."),
                                        QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption patienceOption(
        QStringLiteral("patience"),
        QStringLiteral("How long to wait for the program to react, in ms (default 10000)."),
        QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption launcherOption(
        QStringLiteral("launcher"),
        QStringLiteral("Run the program through this command line, e.g. \"valgrind --log-file=x\"; "
                       "the launcher must exec the program in its own process."),
        QStringLiteral("command"));
    const QCommandLineOption scriptOption(
        QStringLiteral("script"),
        QStringLiteral("Play the fixed session instead of random events: open, scroll and close the "
                       "dialog twice, then close the window."));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"),
                                          QStringLiteral("Print the events and exit; needs no display."));
    const QCommandLineOption soakOption(
        QStringLiteral("soak"),
        QStringLiteral("Play for this many seconds, sampling resident memory; fail if it grows after "
                       "the warm-up by more than the limit."),
        QStringLiteral("seconds"));
    const QCommandLineOption intervalOption(QStringLiteral("sample-interval"),
                                            QStringLiteral("Seconds between memory samples (default 5)."),
                                            QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption warmUpOption(QStringLiteral("warm-up"),
                                          QStringLiteral("Seconds of soak before growth counts (default 60)."),
                                          QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption limitOption(QStringLiteral("growth-limit"),
                                         QStringLiteral("Allowed growth after the warm-up, KiB (default 1024)."),
                                         QStringLiteral("KiB"), QStringLiteral("1024"));
    parser.addOptions({programOption, seedOption, eventsOption, timeOption, patienceOption, launcherOption,
                       scriptOption, dryRunOption, soakOption, intervalOption, warmUpOption, limitOption});
    parser.addPositionalArgument(QStringLiteral("arguments"),
                                 QStringLiteral("Arguments for the program (after --)."),
                                 QStringLiteral("[-- arguments...]"));

    if (!parser.parse(app.arguments())) {
        err() << parser.errorText() << "\n";
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out() << parser.helpText();
        out().flush();
        std::exit(Passed);
    }

    Options options;
    auto usage = [](const QString &message) {
        err() << "loadbed-monkey: " << message << "\n";
        return std::nullopt;
    };
    qint64 number = 0;
    options.dryRun = parser.isSet(dryRunOption);
    options.scripted = parser.isSet(scriptOption);
    options.programArguments = parser.positionalArguments();
    if (parser.isSet(seedOption)) {
        bool ok = false;
        const qulonglong seed = parser.value(seedOption).toULongLong(&ok);
        if (!ok || seed > std::numeric_limits<std::uint32_t>::max())
            return usage(QStringLiteral("--seed takes a number from 0 to 4294967295"));
        options.seed = std::uint32_t(seed);
        options.seedFromClock = false;
    } else {
        options.seed = std::uint32_t(std::chrono::system_clock::now().time_since_epoch().count());
    }
    if (!positiveNumber(parser.value(eventsOption), &options.maxEvents))
        return usage(QStringLiteral("--events takes a positive number"));
    if (!positiveNumber(parser.value(timeOption), &number))
        return usage(QStringLiteral("--max-time takes a positive number of seconds"));
    options.maxTime = Milliseconds(number * 1000);
    if (!positiveNumber(parser.value(patienceOption), &number))
        return usage(QStringLiteral("--patience takes a positive number of milliseconds"));
    options.patience = Milliseconds(number);
    if (parser.isSet(launcherOption)) {
        options.launcher = QProcess::splitCommand(parser.value(launcherOption));
        if (options.launcher.isEmpty())
            return usage(QStringLiteral("--launcher takes a command"));
    }
    if (parser.isSet(soakOption)) {
        if (options.scripted)
            return usage(QStringLiteral("--soak and --script exclude each other"));
        qint64 soakSeconds = 0;
        qint64 intervalSeconds = 0;
        qint64 warmUpSeconds = 0;
        if (!positiveNumber(parser.value(soakOption), &soakSeconds)
            || !positiveNumber(parser.value(intervalOption), &intervalSeconds)
            || !positiveNumber(parser.value(warmUpOption), &warmUpSeconds)
            || !positiveNumber(parser.value(limitOption), &options.growthLimitKiB)) {
            return usage(QStringLiteral("--soak, --sample-interval, --warm-up and --growth-limit take positive numbers"));
        }
        if (soakSeconds < warmUpSeconds + 2 * intervalSeconds)
            return usage(QStringLiteral("--soak must leave at least two samples after the warm-up"));
        options.soak = true;
        options.maxTime = Milliseconds(soakSeconds * 1000);
        options.maxEvents = std::numeric_limits<qint64>::max();
        options.sampleInterval = Milliseconds(intervalSeconds * 1000);
        options.warmUp = Milliseconds(warmUpSeconds * 1000);
    }
    if (!options.dryRun) {
        if (!parser.isSet(programOption))
            return usage(QStringLiteral("--program is needed, unless --dry-run"));
        const QFileInfo program(parser.value(programOption));
        if (!program.isFile() || !program.isExecutable())
            return usage(QStringLiteral("not an executable: %1").arg(program.filePath()));
        options.program = program.absoluteFilePath();
    }
    return options;
}

// Plans a session, the random one from the seed or the fixed one.
class Plan
{
public:
    explicit Plan(const Options &options)
        : source(options.seed)
        , script(options.scripted ? monkey::scriptedSession() : QList<monkey::Event>())
        , scripted(options.scripted)
        , limit(options.scripted ? script.size() : options.maxEvents)
    {
    }

    bool hasNext(qint64 played) const { return played < limit; }
    monkey::Event next(qint64 played) { return scripted ? script.at(int(played)) : source.next(); }

private:
    monkey::EventSource source;
    QList<monkey::Event> script;
    bool scripted;
    qint64 limit;
};

QString seedText(const Options &options)
{
    if (options.scripted)
        return QStringLiteral("scripted session");
    return QStringLiteral("seed %1%2").arg(options.seed).arg(options.seedFromClock ? QStringLiteral(" (from the clock)")
                                                                                 : QString());
}

int dryRun(const Options &options)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    Plan plan(options);
    for (qint64 played = 0; plan.hasNext(played); ++played)
        out() << "#" << played + 1 << " " << plan.next(played).describe() << "\n";
    return Passed;
}

int setupFailed(const QString &what)
{
    err() << "loadbed-monkey: cannot set up the run: " << what << "\n";
    return SetupFailed;
}

int reportFailure(const Options &options, const QString &reason, qint64 played, const QStringList &recent,
                  const QByteArray &programError)
{
    err() << "loadbed-monkey: FAILED: " << reason << "\n"
          << "loadbed-monkey: " << seedText(options) << ", " << played << " events played"
          << (options.scripted ? QString() : QStringLiteral("; replay with --seed %1").arg(options.seed)) << "\n";
    if (!recent.isEmpty()) {
        err() << "last events:\n";
        for (const QString &event : recent)
            err() << "  " << event << "\n";
    }
    if (!programError.isEmpty())
        err() << "the program's standard error:\n" << programError << "\n";
    return CheckFailed;
}

// Starts the program plainly, without input, and closes it: what it writes
// then is its normal chatter, not a warning that the input caused.
bool quietOutput(const Options &options, xdrive::Display &display, monkey::Pinger &pinger,
                 const QString &displayName, QByteArray *output, QString *error)
{
    xdrive::Program program;
    if (!program.start(options.program, options.programArguments, displayName, error,
                       {QStringLiteral("QT_QPA_PLATFORM=xcb")})) {
        return false;
    }
    monkey::Session session(display, pinger, program, options.patience);
    if (!session.attach() || !session.closeMainWindow()) {
        *error = QStringLiteral("quiet start: ") + session.failure()
            + QStringLiteral("; its standard error: ") + QString::fromLocal8Bit(program.standardError());
        return false;
    }
    *output = program.standardError();
    return true;
}

void printSample(const Options &options, const MemorySample &sample)
{
    const bool warmingUp = sample.seconds * 1000 < double(options.warmUp.count());
    out() << QStringLiteral("resident memory at %1 s: %2 KiB%3\n")
                 .arg(sample.seconds, 6, 'f', 1)
                 .arg(sample.residentKiB, 7)
                 .arg(warmingUp ? QStringLiteral(" (warm-up)") : QString());
    out().flush();
}

// The growth of resident memory after the warm-up: the highest sample over
// the first one, so that a rise that falls back before the end still counts.
int reportMemory(const Options &options, const std::vector<MemorySample> &samples)
{
    std::vector<MemorySample> afterWarmUp;
    for (const MemorySample &sample : samples) {
        if (sample.seconds * 1000 >= double(options.warmUp.count()))
            afterWarmUp.push_back(sample);
    }
    if (afterWarmUp.size() < 2) {
        err() << "loadbed-monkey: FAILED: fewer than two memory samples after the warm-up\n";
        return CheckFailed;
    }
    const long long first = afterWarmUp.front().residentKiB;
    const long long last = afterWarmUp.back().residentKiB;
    const long long highest =
        std::max_element(afterWarmUp.cbegin(), afterWarmUp.cend(), [](const MemorySample &a, const MemorySample &b) {
            return a.residentKiB < b.residentKiB;
        })->residentKiB;
    const long long growth = highest - first;
    out() << "resident memory after the warm-up (" << afterWarmUp.size() << " samples): first " << first << " KiB, last " << last << " KiB, highest " << highest
          << " KiB; growth " << growth << " KiB (last minus first " << last - first << " KiB), limit "
          << options.growthLimitKiB << " KiB\n";
    if (growth > options.growthLimitKiB) {
        err() << "loadbed-monkey: FAILED: resident memory grew by " << growth << " KiB after the warm-up\n";
        return CheckFailed;
    }
    return Passed;
}

int run(const Options &options)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    out().flush();

    QString error;
    xdrive::XvfbServer server;
    if (!server.start(&error))
        return setupFailed(error);
    xdrive::WindowManager windowManager;
    if (!windowManager.start(server.displayName(), &error))
        return setupFailed(error);
    const std::unique_ptr<xdrive::Display> display = xdrive::Display::open(server.displayName(), &error);
    if (!display)
        return setupFailed(error);
    const std::unique_ptr<monkey::Pinger> pinger = monkey::Pinger::open(server.displayName(), &error);
    if (!pinger)
        return setupFailed(error);

    QByteArray quiet;
    if (!quietOutput(options, *display, *pinger, server.displayName(), &quiet, &error))
        return setupFailed(error);

    QString executable = options.program;
    QStringList arguments = options.programArguments;
    if (!options.launcher.isEmpty()) {
        executable = QStandardPaths::findExecutable(options.launcher.first());
        if (executable.isEmpty())
            return setupFailed(QStringLiteral("launcher not found: ") + options.launcher.first());
        arguments = options.launcher.mid(1) + QStringList(options.program) + options.programArguments;
    }
    xdrive::Program program;
    if (!program.start(executable, arguments, server.displayName(), &error, {QStringLiteral("QT_QPA_PLATFORM=xcb")}))
        return setupFailed(error);

    monkey::Session session(*display, *pinger, program, options.patience);
    qint64 played = 0;
    if (!session.attach())
        return reportFailure(options, session.failure(), played, {}, program.standardError());

    Plan plan(options);
    std::vector<MemorySample> samples;
    QElapsedTimer clock;
    clock.start();
    qint64 nextSampleMs = 0;
    while (plan.hasNext(played) && clock.elapsed() < options.maxTime.count()) {
        if (options.soak && clock.elapsed() >= nextSampleMs) {
            samples.push_back({double(clock.elapsed()) / 1000, program.residentKiB()});
            printSample(options, samples.back());
            nextSampleMs += options.sampleInterval.count();
        }
        if (!session.play(plan.next(played), int(played + 1)))
            return reportFailure(options, session.failure(), played + 1, session.recentEvents(),
                                 program.standardError());
        ++played;
    }
    if (options.soak) {
        samples.push_back({double(clock.elapsed()) / 1000, program.residentKiB()});
        printSample(options, samples.back());
    }
    const double playedSeconds = double(clock.elapsed()) / 1000;

    if (!session.finish())
        return reportFailure(options, session.failure(), played, session.recentEvents(), program.standardError());
    const monkey::Session::Warnings warnings = session.newWarnings(quiet);
    if (!warnings.toolkitNoise.isEmpty()) {
        out() << "known toolkit messages, not counted: " << warnings.toolkitNoise.size() << ", the first: "
              << warnings.toolkitNoise.first() << "\n";
    }
    if (!warnings.added.isEmpty()) {
        return reportFailure(options, QStringLiteral("new lines on the program's standard error:\n  ")
                                 + warnings.added.join(QStringLiteral("\n  ")),
                             played, session.recentEvents(), QByteArray());
    }

    out() << "loadbed-monkey: passed: " << seedText(options) << ", " << played << " events in "
          << QString::number(playedSeconds, 'f', 1) << " s; the dialog still opens and closes, the program "
          << "ended with status 0 and wrote no new warnings\n";
    return options.soak ? reportMemory(options, samples) : int(Passed);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parseOptions(app);
    if (!options)
        return UsageError;
    const int status = options->dryRun ? dryRun(*options) : run(*options);
    out().flush();
    err().flush();
    return status;
}

// loadbed-monkey: seeded random real input against the real program on a
// private desktop with a real window manager; see README.md.

#include "commandline.h"
#include "interruption.h"
#include "monkeyplan.h"
#include "monkeysession.h"
#include "pinger.h"
#include "runtimedirectory.h"
#include "x11drive.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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

// The command line in checked form: parseOptions() fills it, and the rest of the tool only reads
// it. Times are held in milliseconds, though most options take seconds.
struct Options
{
    QString program;
    QStringList programArguments;
    QStringList launcher;
    // Together with seedFromClock this ends up in every report of a random run, so that a run
    // whose seed came from the clock can be repeated too.
    std::uint32_t seed = 0;
    bool seedFromClock = true;
    qint64 maxEvents = 500;
    Milliseconds maxTime{60000};
    Milliseconds patience{10000};
    bool scripted = false;
    bool dryRun = false;
    // Soak: memory is sampled only then.
    bool soak = false;
    // This and the next two fields are overwritten only under --soak; otherwise they keep these
    // defaults and nothing uses them.
    Milliseconds sampleInterval{5000};
    Milliseconds warmUp{60000};
    long long growthLimitKiB = 1024;
};

// One reading of the program's resident memory; seconds count from the start of play, not from the
// start of the program.
struct MemorySample
{
    double seconds;
    long long residentKiB;
};

// The stream is made on first use and keeps its text in a buffer, so whoever wants a line seen
// during a long run must flush it; main() flushes both streams at the end.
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

// Returns the exit status when the tool is to stop here: after --help or
// a wrong command line.
std::optional<int> parseOptions(const QCoreApplication &app, Options *options)
{
    QCommandLineParser parser;
    cli::describeTool(
        parser,
        QStringLiteral(
            "Plays seeded random real input through XTest against the program on a private desktop\n"
            "(Xvfb, openbox, a session bus), and checks that it stays alive and answering, writes no new\n"
            "warnings and ends with status 0 when its window is closed."),
        QStringLiteral("a check failed: the program misbehaved, or its memory grew too much"));
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("The program to drive (the loadbed binary)."),
                                           QStringLiteral("path"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed of the run, 0 to 4294967295; default: from the clock."),
                                        QStringLiteral("n"));
    // The default goes through the same readNumber() call as a value from the user, so it is this
    // text, not the field in Options, that counts when the option is absent. The same holds for
    // the time and patience options.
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
    // The exec matters because the tool knows the program only by the process id it started: with
    // a launcher that forks, the memory samples would be the launcher's.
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
    if (const std::optional<int> status = cli::parse(parser, app.arguments(), true))
        return status;

    QString error;
    // Holds error by reference, so it reports the message that the failed readNumber() call has
    // just written.
    const auto usage = [&error] { return cli::fail(cli::BadCommandLine, error); };
    qint64 number = 0;
    options->dryRun = parser.isSet(dryRunOption);
    options->scripted = parser.isSet(scriptOption);
    options->programArguments = parser.positionalArguments();
    if (parser.isSet(seedOption)) {
        // The upper bound makes the cast below lossless: 4294967295 is accepted, 4294967296 is
        // refused.
        if (!cli::readNumber(parser, seedOption, 0, &number, &error, std::numeric_limits<std::uint32_t>::max()))
            return usage();
        options->seed = std::uint32_t(number);
        options->seedFromClock = false;
    } else {
        // The cast keeps the low 32 bits of the tick count, which change fastest: a count of
        // 4294967301 gives seed 5. Runs started shortly after one another thus still differ.
        options->seed = std::uint32_t(std::chrono::system_clock::now().time_since_epoch().count());
    }
    if (!cli::readNumber(parser, eventsOption, 1, &options->maxEvents, &error))
        return usage();
    if (!cli::readNumber(parser, timeOption, 1, &number, &error))
        return usage();
    options->maxTime = Milliseconds(number * 1000);
    if (!cli::readNumber(parser, patienceOption, 1, &number, &error))
        return usage();
    options->patience = Milliseconds(number);
    if (parser.isSet(launcherOption)) {
        // Splits at spaces but respects quotes, so "valgrind --log-file=x" gives two items. A
        // value of nothing but spaces gives none and is refused, since run() takes the first item
        // as the executable.
        options->launcher = QProcess::splitCommand(parser.value(launcherOption));
        if (options->launcher.isEmpty())
            return cli::fail(cli::BadCommandLine, QStringLiteral("--launcher takes a command"));
    }
    if (parser.isSet(soakOption)) {
        // The script ends after a fixed number of events, while a soak has to last for a given
        // time.
        if (options->scripted)
            return cli::fail(cli::BadCommandLine, QStringLiteral("--soak and --script exclude each other"));
        qint64 soakSeconds = 0;
        qint64 intervalSeconds = 0;
        qint64 warmUpSeconds = 0;
        if (!cli::readNumber(parser, soakOption, 1, &soakSeconds, &error)
            || !cli::readNumber(parser, intervalOption, 1, &intervalSeconds, &error)
            || !cli::readNumber(parser, warmUpOption, 1, &warmUpSeconds, &error)
            || !cli::readNumber(parser, limitOption, 1, &options->growthLimitKiB, &error))
            return usage();
        // With a warm-up of 60 s and samples every 5 s, a soak needs 70 s: the samples due at 60
        // and 65 s and the closing one then all count. 69 s would be refused.
        if (soakSeconds < warmUpSeconds + 2 * intervalSeconds)
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--soak must leave at least two samples after the warm-up"));
        options->soak = true;
        // A soak replaces both limits, whatever --max-time and --events say: the clock ends it, as
        // the number of events is practically unbounded.
        options->maxTime = Milliseconds(soakSeconds * 1000);
        options->maxEvents = std::numeric_limits<qint64>::max();
        options->sampleInterval = Milliseconds(intervalSeconds * 1000);
        options->warmUp = Milliseconds(warmUpSeconds * 1000);
    }
    // A dry run starts nothing, so it gets by without a program.
    if (!options->dryRun) {
        if (!parser.isSet(programOption))
            return cli::fail(cli::BadCommandLine, QStringLiteral("--program is needed, unless --dry-run"));
        const QFileInfo program(parser.value(programOption));
        // A path that cannot be run ends with the set-up status, whereas leaving the option out
        // counts as a wrong command line.
        if (!program.isFile() || !program.isExecutable())
            return cli::fail(cli::SetupFailed, QStringLiteral("not an executable: %1").arg(program.filePath()));
        options->program = program.absoluteFilePath();
    }
    return std::nullopt;
}

// Plans a session, the random one from the seed or the fixed one.
class Plan
{
public:
    // Members are initialised in the order of their declaration, not of this list, and limit reads
    // the size of script. So script must stay declared before limit.
    explicit Plan(const Options &options)
        : source(options.seed)
        , script(options.scripted ? monkey::scriptedSession() : QList<monkey::Event>())
        , scripted(options.scripted)
        , limit(options.scripted ? script.size() : options.maxEvents)
    {
    }

    // played is the number of events already played and so also the index of the next one. Call
    // this before next(): past the end, script.at() would be out of range.
    bool hasNext(qint64 played) const { return played < limit; }
    // The random source moves on with each call and ignores played, so ask exactly once for each
    // event, in order. The script is looked up by index instead.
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

// Draws from the same Plan as run(), so a seed lists the events that a run with it would play. The
// time limit does not apply here, so a real run may stop earlier in the list.
int dryRun(const Options &options)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    Plan plan(options);
    // The numbers start at 1, like those that run() hands to the session, so an event in a failure
    // report can be found in this list.
    for (qint64 played = 0; plan.hasNext(played); ++played)
        out() << "#" << played + 1 << " " << plan.next(played).describe() << "\n";
    return cli::Done;
}

int setupFailed(const QString &what)
{
    // A signal may come while the desktop or the program is starting and then look like a failed
    // set-up; the exit status must name the signal in that case. The cast gives both branches the
    // type int.
    const int signalNumber = cli::interruptionSignal();
    return cli::fail(signalNumber ? cli::exitCodeForSignal(signalNumber) : int(cli::SetupFailed),
                     QStringLiteral("cannot set up the run: ") + what);
}

int reportFailure(const Options &options, const QString &reason, qint64 played, const QStringList &recent,
                  const QByteArray &programError)
{
    // Asked first, because a check that fails after an interruption says nothing about the
    // program: such a run ends with the signal's status and without a failure report.
    if (const int signalNumber = cli::interruptionSignal())
        return cli::fail(cli::exitCodeForSignal(signalNumber),
                         QStringLiteral("interrupted by signal %1; everything it started is stopped").arg(signalNumber));
    err() << "loadbed-monkey: FAILED: " << reason << "\n"
          << "loadbed-monkey: " << seedText(options) << ", " << played << " events played"
          << (options.scripted ? QString() : QStringLiteral("; replay with --seed %1").arg(options.seed)) << "\n";
    // A replay plays the same events in the same order, but the program
    // meets them at its own pace: what made this run fail may be when they
    // came, which the times below and the machine's load tell.
    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    if (!options.scripted && loadAverage.open(QIODevice::ReadOnly)) {
        // The line reads like "0.52 0.41 0.30 2/345 6789"; the first three fields are the
        // averages, the rest is dropped.
        const QList<QByteArray> fields = loadAverage.readAll().split(' ');
        err() << "loadbed-monkey: a replay plays the same events but not at the same moments; this run failed at a "
                 "load average of "
              << QString::fromLatin1(fields.mid(0, 3).join(' ')) << " (1, 5, 15 min), with patience "
              << options.patience.count() << " ms\n";
    }
    if (!recent.isEmpty()) {
        err() << "last events:\n";
        for (const QString &event : recent)
            err() << "  " << event << "\n";
    }
    // Callers that have already put the offending lines into the reason pass an empty array, so
    // that they are not printed twice.
    if (!programError.isEmpty())
        err() << "the program's standard error:\n" << programError << "\n";
    return cli::StepFailed;
}

// Starts the program plainly, without input, and closes it: what it writes
// then is its normal chatter, not a warning that the input caused.
bool quietOutput(const Options &options, drive::x11::X11Desktop &desktop, monkey::Pinger &pinger, QByteArray *output,
                 QString *error)
{
    drive::Program program;
    // Started directly, even when a launcher is given, so whatever a launcher writes itself is not
    // part of this baseline.
    if (!program.start(options.program, options.programArguments, desktop.environment(), error))
        return false;
    // Registered as soon as there is a process id, before the waits in attach(); run() registers
    // its own program in the same way later.
    cli::setProgramUnderTest(program.pid());
    monkey::Session session(desktop, pinger, program, options.patience);
    // If attach() fails, closing is not tried, and failure() then tells of the step that went
    // wrong.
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
    // The same boundary as in reportMemory(), so a sample marked here is one that does not count
    // there. At 59.96 s of a 60 s warm-up the line shows 60.0 but is still marked.
    const bool warmingUp = sample.seconds * 1000 < double(options.warmUp.count());
    out() << QStringLiteral("resident memory at %1 s: %2 KiB%3\n")
                 .arg(sample.seconds, 6, 'f', 1)
                 .arg(sample.residentKiB, 7)
                 .arg(warmingUp ? QStringLiteral(" (warm-up)") : QString());
    // Lets a long soak be followed while it runs, also when the output goes to a file or a pipe.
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
    // Growth needs two samples to compare. The check also protects front(), back() and the
    // dereferenced result of max_element() below, which need a list that is not empty.
    if (afterWarmUp.size() < 2) {
        err() << "loadbed-monkey: FAILED: fewer than two memory samples after the warm-up\n";
        return cli::StepFailed;
    }
    const long long first = afterWarmUp.front().residentKiB;
    const long long last = afterWarmUp.back().residentKiB;
    const long long highest =
        std::max_element(afterWarmUp.cbegin(), afterWarmUp.cend(), [](const MemorySample &a, const MemorySample &b) {
            return a.residentKiB < b.residentKiB;
        })->residentKiB;
    // Samples of 20000, 21500 and 20400 KiB give a growth of 1500, over a limit of 1024, although
    // last minus first is only 400. It cannot be negative, as the first sample takes part in the
    // search for the highest.
    const long long growth = highest - first;
    out() << "resident memory after the warm-up (" << afterWarmUp.size() << " samples): first " << first << " KiB, last " << last << " KiB, highest " << highest
          << " KiB; growth " << growth << " KiB (last minus first " << last - first << " KiB), limit "
          << options.growthLimitKiB << " KiB\n";
    // Growth equal to the limit still passes.
    if (growth > options.growthLimitKiB) {
        err() << "loadbed-monkey: FAILED: resident memory grew by " << growth << " KiB after the warm-up\n";
        return cli::StepFailed;
    }
    return cli::Done;
}

// Plays one whole run: desktop, quiet start, the program itself, the events, then the closing
// checks. The early returns rely on the order of the locals: the desktop is declared first and so
// destroyed last, after the program and the pinger that use its display.
int run(const Options &options)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    out().flush();

    QString error;
    drive::x11::X11Desktop desktop;
    if (!desktop.start(&error))
        return setupFailed(error);
    // Opened only now because displayName() is empty until the desktop has started.
    const std::unique_ptr<monkey::Pinger> pinger = monkey::Pinger::open(desktop.displayName(), &error);
    if (!pinger)
        return setupFailed(error);

    QByteArray quiet;
    // The baseline has to exist before the run is judged: newWarnings() compares the program's
    // output with it at the end.
    if (!quietOutput(options, desktop, *pinger, &quiet, &error))
        return setupFailed(error);

    QString executable = options.program;
    QStringList arguments = options.programArguments;
    if (!options.launcher.isEmpty()) {
        executable = QStandardPaths::findExecutable(options.launcher.first());
        if (executable.isEmpty())
            return setupFailed(QStringLiteral("launcher not found: ") + options.launcher.first());
        // For "valgrind --log-file=x" and a program /opt/loadbed with the argument -v, the
        // launcher gets --log-file=x /opt/loadbed -v.
        arguments = options.launcher.mid(1) + QStringList(options.program) + options.programArguments;
    }
    drive::Program program;
    if (!program.start(executable, arguments, desktop.environment(), &error))
        return setupFailed(error);
    cli::setProgramUnderTest(program.pid());

    monkey::Session session(desktop, *pinger, program, options.patience);
    qint64 played = 0;
    // The clock starts only after this, so a slow start, for instance under a launcher, takes
    // nothing from the playing time.
    if (!session.attach())
        return reportFailure(options, session.failure(), played, {}, program.standardError());

    Plan plan(options);
    std::vector<MemorySample> samples;
    QElapsedTimer clock;
    clock.start();
    qint64 nextSampleMs = 0;
    // Time is looked at only between events, so the last event may run past the limit.
    while (plan.hasNext(played) && clock.elapsed() < options.maxTime.count()) {
        if (options.soak && clock.elapsed() >= nextSampleMs) {
            samples.push_back({double(clock.elapsed()) / 1000, program.residentKiB()});
            printSample(options, samples.back());
            // Counts from the due time, not from when the sample was taken, so delays do not add
            // up: a sample due at 5000 ms but taken at 5300 is followed by one due at 10000. After
            // a longer stall the overdue samples come one per event.
            nextSampleMs += options.sampleInterval.count();
        }
        // A failing event counts as played in the report, hence the added one; the counter itself
        // moves on only after success.
        if (!session.play(plan.next(played), int(played + 1)))
            return reportFailure(options, session.failure(), played + 1, session.recentEvents(),
                                 program.standardError());
        ++played;
    }
    if (options.soak) {
        // A closing sample, so that growth since the last regular one is seen as well. It must
        // come before finish(), after which the program has ended and has no resident memory to
        // read.
        samples.push_back({double(clock.elapsed()) / 1000, program.residentKiB()});
        printSample(options, samples.back());
    }
    // Read before finish(), so the time reported is that of playing alone.
    const double playedSeconds = double(clock.elapsed()) / 1000;

    if (!session.finish())
        return reportFailure(options, session.failure(), played, session.recentEvents(), program.standardError());
    // Compared only after finish(), so that lines written while the program closes count too.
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

    // Stopped by hand rather than left to the destructor, because the list of what was still
    // running is itself a check. The program has ended by now, so it is not in that list.
    const QStringList left = desktop.stop();
    if (!left.isEmpty()) {
        return reportFailure(options, QStringLiteral("left running on the desktop, now stopped: ")
                                 + left.join(QLatin1String(", ")),
                             played, session.recentEvents(), QByteArray());
    }

    out() << "loadbed-monkey: passed: " << seedText(options) << ", " << played << " events in "
          << QString::number(playedSeconds, 'f', 1) << " s; the dialog still opens and closes, the program "
          << "ended with status 0 and wrote no new warnings\n";
    // The memory verdict comes last and decides the exit status of a soak that has got this far.
    return options.soak ? reportMemory(options, samples) : int(cli::Done);
}

} // namespace

int main(int argc, char *argv[])
{
    // Declared before everything else, so it is set up before the application object and destroyed
    // after it.
    const cli::RuntimeDirectory runtimeDirectory;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loadbed-monkey"));
    Options options;
    if (const std::optional<int> status = parseOptions(app, &options))
        return *status;
    // Installed before run() starts any process, so a signal during set-up already finds the
    // handler in place.
    cli::installInterruptionHandler();
    const int status = options.dryRun ? dryRun(options) : run(options);
    out().flush();
    err().flush();
    return status;
}

/*
 * Reads the monkey's command line into an Options and refuses values and combinations that make no
 * sense, before anything is started. Single values come first, then the modes that change their
 * meaning: a heap profile, a soak, and a replay, which takes its plan from a log. The program is
 * located last, because a replay may supply it and a dry run needs none. Later steps overwrite
 * what earlier ones stored, so their order matters.
 */
#include "monkeyoptions.h"

#include "atomicfile.h"
#include "commandline.h"
#include "companions.h"
#include "rootprogram.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <limits>

namespace monkey {

// Options is filled as the checks go, so after a returned status it may be half written and must
// not be used. An empty result means that the run can go on.
std::optional<int> readOptions(const QStringList &arguments, Options *options)
{
    QCommandLineParser parser;
    cli::describeTool(
        parser,
        QStringLiteral(
            "Plays seeded random real input against the program on a private desktop (Xvfb, openbox,\n"
            "a session bus, input through XTest; or with --platform wayland a headless sway with its\n"
            "virtual keyboard and pointer), and checks that it stays alive and answering, writes no new\n"
            "warnings and ends with status 0 when its window is closed. A program built in a root of\n"
            "tools/roots runs in that root."),
        QStringLiteral("a check failed: the program misbehaved, or its memory grew too much"));
    // It has no default value: an empty one lets a replay take the program from its log, and
    // otherwise leaves the choice to cli::findTestBed.
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("The program to drive (default: the loadbed installed with this monkey; in "
                                                          "a build tree, the one of its build); one in a root of "
                                                          "tools/roots is started in it."),
                                           QStringLiteral("path"));
    const QCommandLineOption platformOption = cli::platformOption(
        QStringLiteral("xcb (Xvfb and openbox, the default) or wayland (a headless sway, Qt's Wayland platform)."),
        QStringLiteral("name"));
    // Without a default, as the clock stands in when it is not set.
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed of the run, 0 to 4294967295; default: from the clock."),
                                        QStringLiteral("n"));
    // A default given here is what value() yields when the option is absent, while isSet() stays
    // false. The checks below use isSet() to tell what the user asked for from what was filled in.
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
    const QCommandLineOption printEventsOption(
        QStringLiteral("print-events"),
        QStringLiteral("Print each event as it is played, in the words of --dry-run."));
    // It has no default because its presence alone switches the soak on.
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
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Write the event log here as the run goes: each event, each input with when it was sent, "
                       "each answer of the program (a new file; default: one in the current directory, kept "
                       "when the run fails)."),
        QStringLiteral("file"));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Play the events of this log again, each input as long after the program's answer as in "
                       "the logged run, and tell how closely that held."),
        QStringLiteral("log"));
    const QCommandLineOption replayOnFailureOption(
        QStringLiteral("replay-on-failure"),
        QStringLiteral("Replay a failed run's log this many times to see whether it fails alike (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption heapProfileOption(
        QStringLiteral("heap-profile"),
        QStringLiteral("Run the program under valgrind's massif (slow: give a long --patience) and print where its "
                       "heap grew after the warm-up, the program's own code told from the toolkit's."));
    // An option must be added here before the parser can recognise it or answer isSet() and
    // value() for it.
    parser.addOptions({programOption, platformOption, seedOption, eventsOption, timeOption, patienceOption, launcherOption,
                       scriptOption, dryRunOption, printEventsOption, soakOption, intervalOption, warmUpOption, limitOption,
                       logOption, replayOption, replayOnFailureOption, heapProfileOption});
    parser.addPositionalArgument(QStringLiteral("arguments"),
                                 QStringLiteral("Arguments for the program (after --)."),
                                 QStringLiteral("[-- arguments...]"));
    // A status here ends the call before anything in options has been touched.
    if (const std::optional<int> status = cli::parse(parser, arguments, cli::Positional::AfterSeparator))
        return status;

    QString error;
    // Captures error by reference, so it reports the message that the failed call has just
    // written, not the text at the time of this line.
    const auto usage = [&error] { return cli::fail(cli::BadCommandLine, error); };
    qint64 number = 0;
    options->dryRun = parser.isSet(dryRunOption);
    options->scripted = parser.isSet(scriptOption);
    options->printEvents = parser.isSet(printEventsOption);
    options->programArguments = parser.positionalArguments();
    if (!cli::readPlatform(parser, platformOption, &options->platform, &error))
        return usage();
    if (parser.isSet(seedOption)) {
        // The upper bound is the largest std::uint32_t, so the cast below loses nothing.
        if (!cli::readNumber(parser, seedOption, 0, &number, &error, std::numeric_limits<std::uint32_t>::max()))
            return usage();
        options->seed = std::uint32_t(number);
        options->seedFromClock = false;
    } else {
        // The cast keeps the low 32 bits of the clock's count. seedFromClock is left at its
        // default, true.
        options->seed = std::uint32_t(std::chrono::system_clock::now().time_since_epoch().count());
    }
    if (!cli::readNumber(parser, eventsOption, 1, &options->maxEvents, &error))
        return usage();
    if (!cli::readNumber(parser, timeOption, 1, &number, &error))
        return usage();
    // Options holds times in milliseconds while this option is in seconds: 60 becomes 60000.
    // --patience is in milliseconds already.
    options->maxTime = Milliseconds(number * 1000);
    if (!cli::readNumber(parser, patienceOption, 1, &number, &error))
        return usage();
    options->patience = Milliseconds(number);
    if (parser.isSet(launcherOption)) {
        // Splits at spaces outside double quotes, so "valgrind --log-file=x" becomes two entries.
        // A blank value gives an empty list, which is refused because an empty launcher means
        // none.
        options->launcher = QProcess::splitCommand(parser.value(launcherOption));
        if (options->launcher.isEmpty())
            return cli::fail(cli::BadCommandLine, QStringLiteral("--launcher takes a command"));
    }
    // Both options have defaults, so only isSet() can show that the user gave one where it would
    // have no effect.
    for (const QCommandLineOption *soakOnly : {&intervalOption, &limitOption}) {
        if (parser.isSet(*soakOnly) && !parser.isSet(soakOption))
            return cli::fail(cli::BadCommandLine, QStringLiteral("--%1 needs --soak: only a soak samples memory")
                                                      .arg(soakOnly->names().constFirst()));
    }
    if (parser.isSet(warmUpOption) && !parser.isSet(soakOption) && !parser.isSet(heapProfileOption))
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--warm-up needs --soak or --heap-profile: only they watch memory grow"));
    options->heapProfile = parser.isSet(heapProfileOption);
    if (options->heapProfile) {
        if (parser.isSet(launcherOption))
            return cli::fail(cli::BadCommandLine, QStringLiteral("--heap-profile is a launcher of its own; --launcher "
                                                                 "has no place beside it"));
        qint64 warmUpSeconds = 0;
        // Zero is accepted here, unlike in a soak. When --soak is given as well, its block reads
        // the same option again with a minimum of 1, and that reading stands.
        if (!cli::readNumber(parser, warmUpOption, 0, &warmUpSeconds, &error))
            return usage();
        options->warmUp = Milliseconds(warmUpSeconds * 1000);
    }
    if (parser.isSet(soakOption)) {
        if (options->scripted)
            return cli::fail(cli::BadCommandLine, QStringLiteral("--soak and --script exclude each other"));
        // A soak's events end with its time, which a list of them has none of.
        if (options->dryRun)
            return cli::fail(cli::BadCommandLine, QStringLiteral("--soak plays for a time, which --dry-run has none of"));
        qint64 soakSeconds = 0;
        qint64 intervalSeconds = 0;
        qint64 warmUpSeconds = 0;
        // The chain stops at the first value that fails, so error holds the message about that
        // one.
        if (!cli::readNumber(parser, soakOption, 1, &soakSeconds, &error)
            || !cli::readNumber(parser, intervalOption, 1, &intervalSeconds, &error)
            || !cli::readNumber(parser, warmUpOption, 1, &warmUpSeconds, &error)
            || !cli::readNumber(parser, limitOption, 1, &options->growthLimitKiB, &error))
            return usage();
        // With a warm-up of 60 and an interval of 5, a soak of 70 seconds is the shortest accepted
        // and 69 is refused. Fewer than two samples would leave no growth to measure.
        if (soakSeconds < warmUpSeconds + 2 * intervalSeconds)
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--soak must leave at least two samples after the warm-up"));
        options->soak = true;
        // Replaces what --max-time and --events stored above, so that the soak's time alone ends
        // the play. This must stay after those two are read.
        options->maxTime = Milliseconds(soakSeconds * 1000);
        options->maxEvents = std::numeric_limits<qint64>::max();
        options->sampleInterval = Milliseconds(intervalSeconds * 1000);
        options->warmUp = Milliseconds(warmUpSeconds * 1000);
    }
    // 0 turns the replays off, and 100 is the most accepted.
    if (!cli::readNumber(parser, replayOnFailureOption, 0, &options->replaysOnFailure, &error, 100))
        return usage();
    options->logPath = parser.value(logOption);
    // An empty path stands for the default log. For a given one, exists() follows links and is
    // false for a dangling link, so isSymLink() is asked too.
    if (!options->logPath.isEmpty()) {
        if (!cli::isOutputPath(options->logPath, &error))
            return usage();
        // Told before a minute of setting up; the log's creation refuses it all the same.
        if (QFileInfo::exists(options->logPath) || QFileInfo(options->logPath).isSymLink())
            return cli::fail(cli::BadCommandLine, QStringLiteral("%1 exists: a log is written anew, never over "
                                                                 "another")
                                                      .arg(options->logPath));
    }
    // Kept in a local until the replay has had its say, because the log's program fills in only
    // when none was given.
    QString program = parser.value(programOption);
    if (parser.isSet(replayOption)) {
        // These options decide which events are played and when they stop, which the log already
        // settles. --platform and --program are not among them: given beside --replay, they
        // override the log. As --dry-run is refused here, a replay never takes the early return
        // further down.
        for (const QCommandLineOption &planning : {seedOption, eventsOption, timeOption, scriptOption, soakOption, dryRunOption}) {
            if (parser.isSet(planning))
                return cli::fail(cli::BadCommandLine, QStringLiteral("--replay plays the events of its log; --%1 has "
                                                                     "no place beside it")
                                                          .arg(planning.names().constFirst()));
        }
        // The reader's status becomes the tool's exit status unchanged, unlike the failures around
        // it, which pick their own.
        const int status = readEventLog(parser.value(replayOption), &options->replayed, &error);
        if (status != cli::Done)
            return cli::fail(status, error);
        if (options->replayed.events.isEmpty())
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("%1 holds no event to replay").arg(parser.value(replayOption)));
        const RunHeader &logged = options->replayed.header;
        options->replaying = true;
        options->seed = logged.seed;
        options->seedFromClock = false;
        options->scripted = logged.scripted;
        // The replay ends with its last event: the count is that of the log, and the time limit is
        // put out of reach. Milliseconds::max() is good for comparing only, as adding it to a time
        // point overflows.
        options->maxEvents = options->replayed.events.size();
        options->maxTime = Milliseconds::max();
        // The logged platform applies unless the user named one, even if that is the default, so a
        // log can be played on the other platform.
        if (!parser.isSet(platformOption))
            options->platform = logged.platform;
        if (program.isEmpty())
            program = logged.program;
    }
    // A dry run stops here with program, root and enterRoot unset, so it works where the program
    // cannot be found.
    if (options->dryRun)
        return std::nullopt;
    // A program of a root by its path as written, found as the root's
    // programs find it: a link there never leads to a program here.
    options->root = program.isEmpty() ? QString() : drive::rootHolding(QFileInfo(program).absoluteFilePath());
    // An empty program goes to findTestBed as well, since its root is empty too. The call is
    // skipped for a program of a root, which the block below handles.
    if (options->root.isEmpty() && !cli::findTestBed(program, &options->program, &error))
        return cli::fail(cli::SetupFailed, error);
    if (!options->root.isEmpty()) {
        // Both this and --launcher are refused only now, because whether the program belongs to a
        // root is not known until its path is settled.
        if (options->heapProfile)
            return cli::fail(cli::BadCommandLine, QStringLiteral("--heap-profile is for a program of this machine, not "
                                                                 "of the root %1").arg(options->root));
        if (!options->launcher.isEmpty())
            return cli::fail(cli::BadCommandLine, QStringLiteral("--launcher is for a program of this machine, not "
                                                                 "of the root %1").arg(options->root));
        // cleanPath works on the text alone: it drops "." and ".." but follows no link, so the
        // path stays as written for the check within the root.
        options->program = QDir::cleanPath(QFileInfo(program).absoluteFilePath());
        if (!drive::isExecutableInRoot(options->root, options->program))
            return cli::fail(cli::SetupFailed,
                             QStringLiteral("not an executable of the root %1, where its links lead within the root: %2")
                                 .arg(options->root, program));
        // The helper is looked for beside the running tool. applicationDirPath() needs a
        // QCoreApplication, so one must exist before readOptions is called.
        options->enterRoot = QCoreApplication::applicationDirPath() + QStringLiteral("/loadbed-enter-root");
        if (!QFileInfo(options->enterRoot).isExecutable())
            return cli::fail(cli::SetupFailed, QStringLiteral("%1 is of the root %2, and %3 is missing")
                                                   .arg(options->program, options->root, options->enterRoot));
        // Comes after the check of the helper, which it is given, so a missing helper gets the
        // plainer message above.
        if (!drive::canMakeSandbox(options->enterRoot, &error))
            return cli::fail(cli::SetupFailed, error);
    }
    return std::nullopt;
}

} // namespace monkey

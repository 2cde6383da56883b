/*
 * Plays one session of events against a program on a private desktop and, if it fails, plays its
 * log again to see whether the failure comes back. run() calls playSession() for the session
 * itself, and replayFailure() calls it again for the replays; each call makes its own desktop,
 * program, working directory and log and returns an Outcome to compare. In playSession() the way
 * out after the log exists is the lambda ended, and after the program has started the lambda
 * failed, which examines a crash, writes the report and then calls ended. dryRun() walks the same
 * Plan without a desktop.
 */
#include "monkeyrun.h"

#include "commandline.h"
#include "crashreport.h"
#include "desktopforplatform.h"
#include "eventlog.h"
#include "heapprofile.h"
#include "interruption.h"
#include "monkeyplan.h"
#include "monkeysession.h"
#include "program.h"
#include "programstart.h"
#include "programwarnings.h"
#include "replaypacer.h"
#include "runreport.h"
#include "temporarydirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

namespace monkey {

namespace {

// Plans a session, the random one from the seed or the fixed one.
class Plan
{
public:
    // The fields are initialised in the order they are declared, so script and scripted must stay
    // declared before limit, which reads both. A replay takes precedence over the fixed script,
    // and either one plays to its end: a log of 12 events gives a limit of 12, whatever maxEvents
    // says.
    explicit Plan(const Options &options)
        : source(options.seed)
        , script(options.replaying ? loggedEvents(options.replayed) : options.scripted ? scriptedSession() : QList<Event>())
        , scripted(options.replaying || options.scripted)
        , limit(scripted ? script.size() : options.maxEvents)
    {
    }

    // played counts the events already taken, so a limit of 3 lets 0, 1 and 2 through. Ask this
    // before next(), as script.at() must not be given an index past the end.
    bool hasNext(qint64 played) const { return played < limit; }
    // A script is read by index, but the random source ignores played and gives its events in the
    // order of the calls. Call this once for each event, or the session shifts against its seed.
    Event next(qint64 played) { return scripted ? script.at(int(played)) : source.next(); }

private:
    // Static because the constructor calls it while the object is still being built. The recorded
    // times are left behind here; a replay gets them through the ReplayPacer, which is given the
    // whole RecordedRun.
    static QList<Event> loggedEvents(const RecordedRun &run)
    {
        QList<Event> events;
        for (const RecordedEvent &recorded : run.events)
            events.append(recorded.event);
        return events;
    }

    EventSource source;
    QList<Event> script;
    bool scripted;
    qint64 limit;
};

// Numbers the events from 1, as playSession() does, so that "#7" here is event 7 of a run with the
// same options. The time limit plays no part here, so a run may stop before the end of this list.
int listEvents(const Options &options)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    Plan plan(options);
    for (qint64 played = 0; plan.hasNext(played); ++played)
        out() << "#" << played + 1 << " " << plan.next(played).describe() << "\n";
    return cli::Done;
}

// An interruption can make a setup step fail, so a pending signal decides the exit status before
// SetupFailed does. The text is written either way.
int setupFailed(const QString &what)
{
    const int signalNumber = cli::interruptionSignal();
    return cli::fail(signalNumber ? cli::exitCodeForSignal(signalNumber) : int(cli::SetupFailed),
                     QStringLiteral("cannot set up the run: ") + what);
}

// How a run ended, and what a replay of its log is compared with.
struct Outcome
{
    // The exit status, which ended sets from the status it is given; only a log that cannot be
    // created sets it directly.
    int status = cli::Done;
    // A check failed: the run's status is 1, and its log is worth a replay.
    bool failed = false;
    // The same words for the same failure: the crash's signal and the
    // function it struck in, or the reason's first line.
    QString failure;
    // Counts the event that failed too: a failure while playing event 7 leaves 7 here. It stays 0
    // when the run fails before its first event, and run() then replays nothing.
    qint64 played = 0;
    QString logPath;
};

// The log of a run: the one given, and beside it those of its replays,
// run-replay-1.jsonl; or new ones in the directory the monkey is run in, as
// the probe's outputs are, named by the seed and this process: a failed
// run's log and core stay with whoever ran it, not in a directory that
// everyone shares.
QString logPathFor(const Options &options, int replay)
{
    // Empty for the run itself, so its log keeps the plain name, and "-replay-2" for the second
    // replay.
    const QString which = replay > 0 ? QStringLiteral("-replay-%1").arg(replay) : QString();
    if (!options.logPath.isEmpty()) {
        const QFileInfo given(options.logPath);
        if (replay == 0)
            return options.logPath;
        // The base name is cut at the last dot: a.b.jsonl becomes a.b-replay-2.jsonl in the same
        // directory. A name without a suffix gets no trailing dot.
        return given.dir().filePath(given.completeBaseName() + which
                                    + (given.suffix().isEmpty() ? QString() : QLatin1Char('.') + given.suffix()));
    }
    // With seed 42 in process 1234 this is loadbed-monkey-42-1234.jsonl. Replays run in the same
    // process with the same seed, so the replay part alone keeps their logs from overwriting the
    // run's.
    return QDir::current().absoluteFilePath(
        QStringLiteral("loadbed-monkey-%1-%2%3.jsonl")
            .arg(options.scripted ? QStringLiteral("script") : QString::number(options.seed))
            .arg(getpid())
            .arg(which));
}

// A replay of a log made elsewhere may not meet the program as it was.
void warnOfDifferences(const Options &options)
{
    // Differences are warned of and the replay goes on. The programs are compared by canonical
    // path, so a symbolic link to the same file gives no warning.
    const RunHeader &logged = options.replayed.header;
    if (logged.platform != options.platform)
        cli::warn(QStringLiteral("the log was made on %1 and is replayed on %2").arg(logged.platform, options.platform));
    if (QFileInfo(logged.program).canonicalFilePath() != QFileInfo(options.program).canonicalFilePath())
        cli::warn(QStringLiteral("the log was made with %1 and is replayed with %2").arg(logged.program, options.program));
}

// The number replay goes into the log's name and nothing else; whether events come from a log is
// decided by options.replaying. Replay 0 is the session itself.
Outcome playSession(const Options &options, int replay)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    out().flush();
    if (options.replaying)
        warnOfDifferences(options);

    // The lambdas below capture outcome, log and error by reference, so these are declared first
    // and outlive them.
    Outcome outcome;
    QString error;
    EventLogWriter log;
    outcome.logPath = logPathFor(options, replay);
    const bool logAsked = !options.logPath.isEmpty();
    if (const int status = log.create(outcome.logPath, &error); status != cli::Done) {
        outcome.status = cli::fail(status, error);
        return outcome;
    }
    // Reads outcome.played at the moment of the call, so the count must be up to date by then. It
    // returns a copy of outcome, which lets callers write "return ended(...)" in one step.
    const auto ended = [&](int status, const QString &result, const QString &reason) {
        log.writeResult(result, reason, outcome.played);
        if (!log.writeError().isEmpty())
            cli::warn(log.writeError());
        // A log nobody asked for is kept for a failed check alone, as that is the one worth a
        // replay. A pass or a failed setup leaves no file behind, unless the user named one.
        if (status != cli::StepFailed && !logAsked)
            log.remove();
        outcome.status = status;
        return outcome;
    };

    // Stays false for the fixed script, which does not try this out first.
    bool blockedWindowCloses = false;
    if (!options.scripted) {
        // A separate desktop for the trial, destroyed at the end of this block, before the one for
        // the session is made. The trial ends its program, so the session could not go on with it.
        const std::unique_ptr<drive::AbstractDesktop> learning = testbed::makeDesktop(options.platform);
        if (!learning->start(&error))
            return ended(setupFailed(error), QStringLiteral("not set up"), error);
        // A program that misbehaves in the trial has failed a check, unlike a desktop that does
        // not start. No event was played, so the report gets 0 events, no program output and no
        // crash.
        if (!learnBlockedClose(options, *learning, &blockedWindowCloses, &error)) {
            outcome.failed = true;
            outcome.failure = error;
            return ended(reportFailure(options, error, {0, {}, {}, outcome.logPath, nullptr}), QStringLiteral("failed"),
                         error);
        }
    }
    // The two values differ here, so one of them settles both words: true reads "closes" here and
    // "kept it" for the logged run.
    if (options.replaying && blockedWindowCloses != options.replayed.header.blockedWindowCloses)
        cli::warn(QStringLiteral("here the toolkit %1 a blocked main window on a close request, where the logged "
                                 "run's %2: those events play otherwise")
                      .arg(blockedWindowCloses ? QStringLiteral("closes") : QStringLiteral("keeps"),
                           blockedWindowCloses ? QStringLiteral("kept it") : QStringLiteral("closed it")));
    // Written after the trial because the header records what it found; a later replay compares
    // that with its own trial. A run that ends earlier has a result in its log but no header.
    log.writeHeader({options.seed, options.scripted, options.platform, options.program, qint64(options.patience.count()),
                     options.soak, blockedWindowCloses, options.replaying ? options.replayed.path : QString()});

    const std::unique_ptr<drive::AbstractDesktop> desktopOfPlatform = testbed::makeDesktop(options.platform);
    drive::AbstractDesktop &desktop = *desktopOfPlatform;
    if (!desktop.start(&error))
        return ended(setupFailed(error), QStringLiteral("not set up"), error);
    out() << "loadbed-monkey: " << desktop.describe() << (options.root.isEmpty() ? QString()
                                                          : QStringLiteral("; the program runs in the root ")
                                                                  + options.root)
          << "\n";
    out().flush();

    // Kept until the program has ended, when newWarnings() sets the session's standard error
    // against it.
    QByteArray quiet;
    if (!quietOutput(options, desktop, &quiet, &error))
        return ended(setupFailed(error), QStringLiteral("not set up"), error);
    if (options.heapProfile && options.soak)
        out() << "loadbed-monkey: the program runs under valgrind's massif: the resident memory sampled is "
                 "valgrind's with the program's\n";
    if (blockedWindowCloses) {
        out() << "loadbed-monkey: here the toolkit closes the main window on a close request while the modal dialog "
                 "is open, and the program ends once the dialog has gone; those events are skipped\n";
    }

    // The program runs in a directory of its own, where a crash leaves its
    // core and massif its output.
    const cli::TemporaryDirectory workingDirectory(QStringLiteral("monkey"));
    if (!workingDirectory.isValid())
        return ended(setupFailed(workingDirectory.errorString()), QStringLiteral("not set up"),
                     workingDirectory.errorString());
    const QString massifOutput = workingDirectory.filePath(QStringLiteral("massif.out"));
    // The heap profile takes the place of a launcher the options name; the two are not combined.
    const QStringList launcher = options.heapProfile ? massifLauncher(massifOutput) : options.launcher;
    const drive::ProgramCommand command = programCommand(options, launcher, &error);
    // programCommand() reports a failure through the text alone, so the text is what is tested.
    if (!error.isEmpty())
        return ended(setupFailed(error), QStringLiteral("not set up"), error);
    // Declared after the desktop and the working directory, so it is destroyed before either of
    // them.
    drive::Program program;
    program.setWorkingDirectory(workingDirectory.path());
    // Under a launcher the core would be the launcher's; a program of a root
    // dumps it in the root.
    const bool ownCore = launcher.isEmpty() && options.root.isEmpty();
    // Has to be settled before start(). The same flag later tells failed whether there is a core
    // to look for in the working directory.
    program.setDumpsCore(ownCore);
    if (!program.start(command, desktop.environment(), &error))
        return ended(setupFailed(error), QStringLiteral("not set up"), error);
    cli::setProgramUnderTest(program.pid());

    // Holds references to the desktop and the program. The log and the pacer must be set before
    // attach(), which already writes the program's first answer to the log.
    Session session(desktop, program, options.patience);
    session.setBlockedWindowCloses(blockedWindowCloses);
    session.setLog(&log);
    // Owned here and lent to the session as a plain pointer. It stays null unless this is a
    // replay, and the timing lines below are printed only when it is set.
    std::unique_ptr<ReplayPacer> pacer;
    if (options.replaying) {
        pacer = std::make_unique<ReplayPacer>(options.replayed);
        session.setPacer(pacer.get());
    }
    // massif writes its output when the program ends, a crash too.
    const auto printHeapGrowth = [&] {
        // Output that cannot be read gives a warning and leaves the run's status as it is.
        HeapGrowth growth;
        QString heapError;
        if (readHeapGrowth(massifOutput, options.program, double(options.warmUp.count()), &growth, &heapError))
            out() << "where the heap grew (valgrind's massif):\n  "
                  << describeHeapGrowth(growth, 12).join(QStringLiteral("\n  ")) << "\n";
        else
            cli::warn(heapError);
        out().flush();
    };
    // Stays null unless the program crashed, and reportFailure() is then given a null crash.
    std::unique_ptr<CrashReport> crash;
    // Every failure from here on: the crash examined, the report, the log's last line.
    const auto failed = [&](const QString &reason, const QStringList &recent, const QByteArray &programError) {
        // A program that exits with a status other than 0 has not crashed by this test; its
        // failure is then named by the reason. After a crash QProcess gives the signal's number as
        // the exit code.
        const bool crashed = !program.isRunning() && program.exitStatus() == QProcess::CrashExit;
        if (crashed && ownCore) {
            // Must happen before playSession() returns, as the working directory with the core
            // goes then. The path given for the core is beside the log: run.jsonl gives
            // run.jsonl.core.
            crash = std::make_unique<CrashReport>(examineCrash(options.program, program.exitCode(),
                                                               workingDirectory.path(),
                                                               outcome.logPath + QStringLiteral(".core")));
        } else if (crashed) {
            crash = std::make_unique<CrashReport>();
            crash->signalNumber = program.exitCode();
            crash->coreNote = QStringLiteral("no core looked for: the program runs %1")
                                  .arg(options.root.isEmpty() ? QStringLiteral("under a launcher")
                                                              : QStringLiteral("in a root"));
            crash->verdict = QStringLiteral("the program crashed: %1 (%2)")
                                 .arg(signalName(crash->signalNumber), crash->coreNote);
        }
        outcome.failed = true;
        // These words are what replays are compared by, so they leave out what varies. For new
        // warnings the first line is the heading alone, so two runs with different warnings count
        // as the same failure.
        if (!crashed)
            outcome.failure = reason.section(QLatin1Char('\n'), 0, 0);
        else if (crash->crashedIn.isEmpty())
            outcome.failure = signalName(crash->signalNumber);
        else
            outcome.failure = QStringLiteral("%1 in %2").arg(signalName(crash->signalNumber), crash->crashedIn);
        if (pacer)
            out() << "loadbed-monkey: replay timing: " << pacer->describe() << "\n";
        out().flush();
        // A program still running has not written its massif output yet, so there is nothing to
        // read.
        if (options.heapProfile && !program.isRunning())
            printHeapGrowth();
        const int status = reportFailure(options, reason,
                                         {outcome.played, recent, programError, outcome.logPath, crash.get()});
        return ended(status, QStringLiteral("failed"), crashed ? crash->verdict + QStringLiteral("; ") + reason : reason);
    };

    // No event has been played, so there are no recent ones to show.
    if (!session.attach())
        return failed(session.failure(), {}, program.standardError());
    const QString qtVersion = program.loadedQtVersion();
    log.writeProgram(program.pid(), qtVersion);
    out() << "loadbed-monkey: the program runs with Qt " << qtVersion << "\n";
    out().flush();
    // A log without a Qt version is not compared.
    if (options.replaying && !options.replayed.qtVersion.isEmpty() && options.replayed.qtVersion != qtVersion)
        cli::warn(QStringLiteral("the log was made with Qt %1, and the program runs with Qt %2 now")
                      .arg(options.replayed.qtVersion, qtVersion));

    Plan plan(options);
    std::vector<MemorySample> samples;
    QElapsedTimer clock;
    clock.start();
    // Starts at 0 so that the first sample is taken before the first event.
    qint64 nextSampleMs = 0;
    // The time is looked at between events, so an event under way is played to its end and the run
    // may exceed maxTime by that much.
    while (plan.hasNext(outcome.played) && clock.elapsed() < options.maxTime.count()) {
        if (options.soak && clock.elapsed() >= nextSampleMs) {
            samples.push_back({double(clock.elapsed()) / 1000, program.residentKiB()});
            printSample(options, samples.back());
            // Moves on from the time the sample was due, not from when it was taken. With an
            // interval of 1000 ms and an event that lasts until 2500, one sample is taken then and
            // the next is due at 2000, so the following round samples again and catches up.
            nextSampleMs += options.sampleInterval.count();
        }
        const Event event = plan.next(outcome.played);
        if (options.printEvents) {
            out() << "#" << outcome.played + 1 << " " << event.describe() << "\n";
            out().flush();
        }
        // The plan counts from 0 and the session from 1. The count goes up before failed is
        // called, so that the report and the log name the event that failed.
        if (!session.play(event, int(outcome.played + 1))) {
            ++outcome.played;
            return failed(session.failure(), session.recentEvents(), program.standardError());
        }
        ++outcome.played;
    }
    // Samples once more after the last event, so the report covers the end of the session even
    // when no sample was due.
    if (options.soak) {
        samples.push_back({double(clock.elapsed()) / 1000, program.residentKiB()});
        printSample(options, samples.back());
    }
    // Taken before finish(), so the closing checks are not counted as playing time.
    const double playedSeconds = double(clock.elapsed()) / 1000;

    // Ends the program, so its standard error is complete when it is compared below.
    if (!session.finish())
        return failed(session.failure(), session.recentEvents(), program.standardError());
    const ProgramWarnings warnings = newWarnings(quiet, program.standardError());
    if (!warnings.toolkitNoise.isEmpty()) {
        out() << "known toolkit messages, not counted: " << warnings.toolkitNoise.size() << ", the first: "
              << warnings.toolkitNoise.first() << "\n";
    }
    // The new lines are already in the reason, so the program's output is passed empty rather than
    // shown twice.
    if (!warnings.added.isEmpty()) {
        return failed(QStringLiteral("new lines on the program's standard error:\n  ")
                          + warnings.added.join(QStringLiteral("\n  ")),
                      session.recentEvents(), QByteArray());
    }

    // The program has ended by now, so what the desktop still finds running was left behind by it
    // or by the session.
    const QStringList left = desktop.stop();
    if (!left.isEmpty()) {
        return failed(QStringLiteral("left running on the desktop, now stopped: ") + left.join(QLatin1String(", ")),
                      session.recentEvents(), QByteArray());
    }

    if (pacer)
        out() << "loadbed-monkey: replay timing: " << pacer->describe() << "\n";
    out() << "loadbed-monkey: passed: " << seedText(options) << ", " << outcome.played << " events in "
          << QString::number(playedSeconds, 'f', 1) << " s; the dialog still opens and closes, the program "
          << "ended with status 0 and wrote no new warnings\n";
    if (logAsked)
        out() << "loadbed-monkey: the event log: " << outcome.logPath << "\n";
    out().flush();
    const int status = options.soak ? reportMemory(options, samples) : int(cli::Done);
    if (options.heapProfile) {
        printHeapGrowth();
    } else if (status != cli::Done) {
        out() << "loadbed-monkey: where it grew, the same events with the program under valgrind's massif tell: "
              << QCoreApplication::applicationFilePath() << " --replay " << outcome.logPath
              << " --heap-profile --patience 120000\n";
    }
    out().flush();
    // run() compares with the words "memory grew" to leave such a failure without replays, so both
    // places must change together.
    if (status != cli::Done) {
        outcome.failed = true;
        outcome.failure = QStringLiteral("memory grew");
    }
    return ended(status, status == cli::Done ? QStringLiteral("passed") : QStringLiteral("failed"),
                 status == cli::Done ? QString() : QStringLiteral("memory grew"));
}

// Plays a failed run's log again, as often as asked, and says each time
// whether it failed alike.
void replayFailure(const Options &options, const Outcome &first)
{
    RecordedRun recorded;
    QString error;
    // Works on the file that playSession() wrote, which ended keeps after a failed check even if
    // no path was asked for.
    if (readEventLog(first.logPath, &recorded, &error) != cli::Done) {
        cli::warn(QStringLiteral("the failed run's log cannot be replayed: ") + error);
        return;
    }
    int atTheSameEvent = 0;
    int elsewhere = 0;
    for (int replay = 1; replay <= options.replaysOnFailure; ++replay) {
        // Checked before each replay; an interruption leaves the remaining ones out, and the
        // summary too.
        if (cli::interruptionSignal())
            return;
        // The copy keeps the log path, seed and patience of the run. The time limit is lifted so
        // that the log is played to its end, and soak is off so that no memory is sampled or
        // judged.
        Options again = options;
        again.replaying = true;
        again.replayed = recorded;
        again.maxEvents = recorded.events.size();
        again.maxTime = Milliseconds::max();
        again.soak = false;
        out() << "loadbed-monkey: replaying the failed run's log, " << replay << " of " << options.replaysOnFailure
              << "\n";
        out().flush();
        const Outcome outcome = playSession(again, replay);
        // A race met again at another event is the same fault, but not this
        // run's moment brought back.
        const bool alike = outcome.failed && outcome.failure == first.failure;
        // If the run failed at event 40, the same words at event 40 count here and at event 43
        // under elsewhere. Other words, or a pass, count under neither.
        const bool sameEvent = alike && outcome.played == first.played;
        atTheSameEvent += sameEvent ? 1 : 0;
        elsewhere += alike && !sameEvent ? 1 : 0;
        // The order of the tests matters: the last branch is left with replays that did not fail a
        // check and did not pass either, such as a desktop that would not start.
        QString verdict;
        if (sameEvent)
            verdict = QStringLiteral("reproduced the failure (%1) at event %2, as the run").arg(first.failure).arg(first.played);
        else if (alike)
            verdict = QStringLiteral("met the same failure (%1) at event %2, the run at event %3")
                          .arg(first.failure).arg(outcome.played).arg(first.played);
        else if (outcome.failed)
            verdict = QStringLiteral("failed otherwise (%1) at event %2; the run: %3 at event %4")
                          .arg(outcome.failure).arg(outcome.played).arg(first.failure).arg(first.played);
        else if (outcome.status == cli::Done)
            verdict = QStringLiteral("did not reproduce it: the replay passed, %1 events").arg(outcome.played);
        else
            verdict = QStringLiteral("could not play (status %1)").arg(outcome.status);
        out() << "loadbed-monkey: replay " << replay << ": " << verdict << "\n";
        out().flush();
    }
    out() << "loadbed-monkey: of " << options.replaysOnFailure << " replays of the log, " << atTheSameEvent
          << " failed alike at the same event, " << elsewhere << " alike at another event\n";
}

} // namespace

// Needs no desktop and starts no program.
int dryRun(const Options &options)
{
    const int status = listEvents(options);
    out().flush();
    return status;
}

int run(const Options &options)
{
    // A failure before the first event has nothing to replay, and a run that is itself a replay is
    // not replayed again.
    const Outcome outcome = playSession(options, 0);
    // A memory growth is not the events': a replay measures none.
    const bool replayable = outcome.failed && outcome.status == cli::StepFailed && outcome.played > 0
        && !options.replaying && outcome.failure != QLatin1String("memory grew");
    if (replayable && options.replaysOnFailure > 0)
        replayFailure(options, outcome);
    out().flush();
    err().flush();
    // The status is that of the first run, whatever the replays showed.
    return outcome.status;
}

} // namespace monkey

#include "monkeyrun.h"

#include "commandline.h"
#include "interruption.h"
#include "monkeyplan.h"
#include "monkeysession.h"
#include "program.h"
#include "rootprogram.h"
#include "waylanddesktop.h"
#include "x11desktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace monkey {

namespace {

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

struct MemorySample
{
    double seconds;
    long long residentKiB;
};

// Plans a session, the random one from the seed or the fixed one.
class Plan
{
public:
    explicit Plan(const Options &options)
        : source(options.seed)
        , script(options.scripted ? scriptedSession() : QList<Event>())
        , scripted(options.scripted)
        , limit(options.scripted ? script.size() : options.maxEvents)
    {
    }

    bool hasNext(qint64 played) const { return played < limit; }
    Event next(qint64 played) { return scripted ? script.at(int(played)) : source.next(); }

private:
    EventSource source;
    QList<Event> script;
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

int listEvents(const Options &options)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    Plan plan(options);
    for (qint64 played = 0; plan.hasNext(played); ++played)
        out() << "#" << played + 1 << " " << plan.next(played).describe() << "\n";
    return cli::Done;
}

int setupFailed(const QString &what)
{
    const int signalNumber = cli::interruptionSignal();
    return cli::fail(signalNumber ? cli::exitCodeForSignal(signalNumber) : int(cli::SetupFailed),
                     QStringLiteral("cannot set up the run: ") + what);
}

int reportFailure(const Options &options, const QString &reason, qint64 played, const QStringList &recent,
                  const QByteArray &programError)
{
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
    if (!programError.isEmpty())
        err() << "the program's standard error:\n" << programError << "\n";
    return cli::StepFailed;
}

std::unique_ptr<drive::AbstractDesktop> makeDesktop(const QString &platform)
{
    if (platform == QLatin1String("wayland"))
        return std::make_unique<drive::wayland::WaylandDesktop>();
    return std::make_unique<drive::x11::X11Desktop>();
}

// The program as given, in its root for one of a root, or through the launcher.
drive::ProgramCommand programCommand(const Options &options, const QStringList &launcher, QString *error)
{
    if (!options.root.isEmpty())
        return drive::commandInRoot(options.root, options.enterRoot, options.program, options.programArguments);
    if (launcher.isEmpty())
        return {options.program, options.programArguments, QString()};
    const QString executable = QStandardPaths::findExecutable(launcher.first());
    if (executable.isEmpty())
        *error = QStringLiteral("launcher not found: ") + launcher.first();
    return {executable, launcher.mid(1) + QStringList(options.program) + options.programArguments, QString()};
}

// Starts the program plainly, without input, attaches a session to it and
// lets act use it; a failure is told as what, with the program's output.
bool withPlainProgram(const Options &options, drive::AbstractDesktop &desktop, const QString &what,
                      const std::function<bool(Session &, drive::Program &)> &act, QString *error)
{
    const drive::ProgramCommand command = programCommand(options, {}, error);
    drive::Program program;
    if (!program.start(command, desktop.environment(), error))
        return false;
    cli::setProgramUnderTest(program.pid());
    Session session(desktop, program, options.patience);
    if (!session.attach() || !act(session, program)) {
        *error = what + QStringLiteral(": ") + session.failure() + QStringLiteral("; its standard error: ")
            + QString::fromLocal8Bit(program.standardError());
        return false;
    }
    return true;
}

// What the program writes when it is started and closed without input is
// its normal chatter, not a warning that the input caused.
bool quietOutput(const Options &options, drive::AbstractDesktop &desktop, QByteArray *output, QString *error)
{
    return withPlainProgram(
        options, desktop, QStringLiteral("quiet start"),
        [output](Session &session, drive::Program &program) {
            if (!session.closeMainWindow())
                return false;
            *output = program.standardError();
            return true;
        },
        error);
}

bool learnBlockedCloseOn(const Options &options, drive::AbstractDesktop &desktop, bool *closes, QString *error)
{
    return withPlainProgram(
        options, desktop, QStringLiteral("a close request to the window while the dialog is open"),
        [closes](Session &session, drive::Program &) {
            if (!session.learnBlockedClose())
                return false;
            *closes = session.blockedWindowClosesHere();
            return true;
        },
        error);
}

// Plays what the toolkit does with a close request to the main window while
// the modal dialog is open, with a program on a desktop of its own, started
// for it and stopped here: on sway, once a window has gone before its
// dialog, the first click on the next program's button is lost now and then.
bool learnBlockedClose(const Options &options, drive::AbstractDesktop &desktop, bool *closes, QString *error)
{
    const bool learned = learnBlockedCloseOn(options, desktop, closes, error);
    const QStringList left = desktop.stop();
    if (learned && !left.isEmpty())
        *error = QStringLiteral("left running on the desktop, now stopped: ") + left.join(QLatin1String(", "));
    return learned && left.isEmpty();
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
        return cli::StepFailed;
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
        return cli::StepFailed;
    }
    return cli::Done;
}

int playSession(const Options &options)
{
    out() << "loadbed-monkey: " << seedText(options) << "\n";
    out().flush();

    QString error;
    bool blockedWindowCloses = false;
    if (!options.scripted) {
        const std::unique_ptr<drive::AbstractDesktop> learning = makeDesktop(options.platform);
        if (!learning->start(&error))
            return setupFailed(error);
        if (!learnBlockedClose(options, *learning, &blockedWindowCloses, &error))
            return reportFailure(options, error, 0, {}, QByteArray());
    }
    const std::unique_ptr<drive::AbstractDesktop> desktopOfPlatform = makeDesktop(options.platform);
    drive::AbstractDesktop &desktop = *desktopOfPlatform;
    if (!desktop.start(&error))
        return setupFailed(error);
    out() << "loadbed-monkey: " << desktop.describe() << (options.root.isEmpty() ? QString()
                                                          : QStringLiteral("; the program runs in the root ")
                                                                  + options.root)
          << "\n";
    out().flush();

    QByteArray quiet;
    if (!quietOutput(options, desktop, &quiet, &error))
        return setupFailed(error);
    if (blockedWindowCloses) {
        out() << "loadbed-monkey: here the toolkit closes the main window on a close request while the modal dialog "
                 "is open, and the program ends once the dialog has gone; those events are skipped\n";
    }

    const drive::ProgramCommand command = programCommand(options, options.launcher, &error);
    if (!error.isEmpty())
        return setupFailed(error);
    drive::Program program;
    if (!program.start(command, desktop.environment(), &error))
        return setupFailed(error);
    cli::setProgramUnderTest(program.pid());

    Session session(desktop, program, options.patience);
    session.setBlockedWindowCloses(blockedWindowCloses);
    qint64 played = 0;
    if (!session.attach())
        return reportFailure(options, session.failure(), played, {}, program.standardError());
    out() << "loadbed-monkey: the program runs with Qt " << program.loadedQtVersion() << "\n";
    out().flush();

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
        const Event event = plan.next(played);
        if (options.printEvents) {
            out() << "#" << played + 1 << " " << event.describe() << "\n";
            out().flush();
        }
        if (!session.play(event, int(played + 1)))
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
    const Session::Warnings warnings = session.newWarnings(quiet);
    if (!warnings.toolkitNoise.isEmpty()) {
        out() << "known toolkit messages, not counted: " << warnings.toolkitNoise.size() << ", the first: "
              << warnings.toolkitNoise.first() << "\n";
    }
    if (!warnings.added.isEmpty()) {
        return reportFailure(options, QStringLiteral("new lines on the program's standard error:\n  ")
                                 + warnings.added.join(QStringLiteral("\n  ")),
                             played, session.recentEvents(), QByteArray());
    }

    const QStringList left = desktop.stop();
    if (!left.isEmpty()) {
        return reportFailure(options, QStringLiteral("left running on the desktop, now stopped: ")
                                 + left.join(QLatin1String(", ")),
                             played, session.recentEvents(), QByteArray());
    }

    out() << "loadbed-monkey: passed: " << seedText(options) << ", " << played << " events in "
          << QString::number(playedSeconds, 'f', 1) << " s; the dialog still opens and closes, the program "
          << "ended with status 0 and wrote no new warnings\n";
    return options.soak ? reportMemory(options, samples) : int(cli::Done);
}

} // namespace

int dryRun(const Options &options)
{
    const int status = listEvents(options);
    out().flush();
    return status;
}

int run(const Options &options)
{
    const int status = playSession(options);
    out().flush();
    err().flush();
    return status;
}

} // namespace monkey

// loadbed-probe: measures how responsive the test bed is, from outside, on a
// private X server with real input. See README.md for what it measures and
// how; --help for the options and exit codes.

#include "chart.h"
#include "commandline.h"
#include "compare.h"
#include "frametimer.h"
#include "companions.h"
#include "inputtimer.h"
#include "interruption.h"
#include "parallelruns.h"
#include "report.h"
#include "runtimedirectory.h"
#include "screenreader.h"
#include "session.h"
#include "timeline.h"
#include "waylanddesktop.h"
#include "x11desktop.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

struct Build
{
    QString name;
    QString program;
    QString twin;    // empty: no twin to measure
    QString traced;  // empty: no traced program
    QString root;    // the root of another release that holds them, if any
};

// The root made by scripts/roots.sh (each is marked with .loadbed-root)
// that holds path, or empty for a path of this machine's own.
QString rootHolding(const QString &path)
{
    QDir directory(path);
    do {
        if (QFileInfo::exists(directory.filePath(QStringLiteral(".loadbed-root"))))
            return directory.path();
    } while (directory.cdUp());
    return QString();
}

QString executableIn(const QString &directory, const QString &relative)
{
    const QFileInfo info(QDir(directory).filePath(relative));
    return info.isFile() && info.isExecutable() ? info.canonicalFilePath() : QString();
}

// NAME=BUILD_DIRECTORY, or NAME=PROGRAM[,TWIN[,TRACED]]. Returns Done, or the exit
// code for a malformed option or a missing program.
int parseBuild(const QString &text, Build *build, QString *error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0 || equals == text.size() - 1) {
        *error = QStringLiteral("--build wants NAME=BUILD_DIRECTORY or NAME=PROGRAM[,TWIN[,TRACED]], not \"%1\"")
                     .arg(text);
        return cli::BadCommandLine;
    }
    build->name = text.left(equals);
    const QStringList paths = text.mid(equals + 1).split(QLatin1Char(','));
    if (paths.size() > 3) {
        *error = QStringLiteral("--build %1: at most a program, its twin and its traced program").arg(text);
        return cli::BadCommandLine;
    }
    const QFileInfo first(paths.first());
    if (first.isDir() && paths.size() == 1) {
        build->program = executableIn(first.absoluteFilePath(), QStringLiteral("src/loadbed"));
        build->twin = executableIn(first.absoluteFilePath(), QStringLiteral("tools/probe/loadbed-twin"));
        build->traced = executableIn(first.absoluteFilePath(), QStringLiteral("tools/probe/loadbed-traced"));
        if (build->program.isEmpty()) {
            *error = QStringLiteral("--build %1: no src/loadbed in that build directory").arg(text);
            return cli::SetupFailed;
        }
        build->root = rootHolding(QFileInfo(build->program).canonicalPath());
        return cli::Done;
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        if (i == 1 && path.isEmpty())
            continue;  // NAME=PROGRAM,,TRACED: no twin
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable()) {
            *error = QStringLiteral("--build %1: %2 is no executable file").arg(text, path);
            return cli::SetupFailed;
        }
    }
    build->program = first.canonicalFilePath();
    if (paths.size() >= 2 && !paths.at(1).isEmpty())
        build->twin = QFileInfo(paths.at(1)).canonicalFilePath();
    if (paths.size() == 3)
        build->traced = QFileInfo(paths.at(2)).canonicalFilePath();
    build->root = rootHolding(QFileInfo(build->program).canonicalPath());
    for (const QString &companion : {build->twin, build->traced}) {
        if (!companion.isEmpty() && rootHolding(QFileInfo(companion).canonicalPath()) != build->root) {
            *error = QStringLiteral("--build %1: the programs of a build must be of one root").arg(text);
            return cli::BadCommandLine;
        }
    }
    return cli::Done;
}

// The test bed and twin that came with this probe: installed, those
// installed with it; in a build tree, those of its own build, and beside it
// those of the other of the two preset builds, build/qt6 and build/qt5,
// where it has been built.
QList<Build> defaultBuilds()
{
    QList<Build> builds;
    const Build own{QStringLiteral("qt%1").arg(QT_VERSION_MAJOR), cli::companionPath(cli::Companion::TestBed),
                    cli::companionPath(cli::Companion::Twin), cli::companionPath(cli::Companion::Traced),
                    QString()};
    if (!own.program.isEmpty())
        builds << own;
    if (!cli::runsFromBuildTree())
        return builds;
    const QString ownRoot = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")).absolutePath();
    for (const QString &other : {QStringLiteral("qt6"), QStringLiteral("qt5")}) {
        if (other == own.name)
            continue;
        const QString root = QDir(ownRoot + QStringLiteral("/../") + other).absolutePath();
        const Build build{other, executableIn(root, QStringLiteral("src/loadbed")),
                          executableIn(root, QStringLiteral("tools/probe/loadbed-twin")),
                          executableIn(root, QStringLiteral("tools/probe/loadbed-traced")), QString()};
        if (root != ownRoot && !build.program.isEmpty())
            builds << build;
    }
    return builds;
}

class ProgressLine
{
public:
    explicit ProgressLine(bool enabled)
        : enabled(enabled), terminal(isatty(STDERR_FILENO) == 1)
    {
    }

    void show(const QString &text)
    {
        if (!enabled)
            return;
        if (terminal) {
            std::fprintf(stderr, "\r\033[K%s", qPrintable(text));
            std::fflush(stderr);
            return;
        }
        // A log gets one line per step, not one per sample.
        static const QRegularExpression laterSample(QStringLiteral(" ([2-9]|\\d\\d+)/\\d+$"));
        if (!laterSample.match(text).hasMatch())
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }

    void finish()
    {
        if (enabled && terminal)
            std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled;
    bool terminal;
};

// An output file is checked before any measuring: a run of a minute should
// not end in "cannot write".
bool isWritable(const QString &path, QString *error)
{
    const QFileInfo file(path);
    const QFileInfo directory(file.absolutePath());
    if (file.exists() ? file.isFile() && file.isWritable() : directory.isDir() && directory.isWritable())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

// A comma-separated list of names, each one of known.
bool readList(const QCommandLineParser &parser, const QCommandLineOption &option, const QStringList &known,
              QStringList *values, QString *error)
{
    *values = parser.value(option).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &value : *values) {
        if (!known.contains(value)) {
            *error = QStringLiteral("--%1: unknown \"%2\" (%3)")
                         .arg(option.names().constFirst(), value, known.join(QLatin1String(", ")));
            return false;
        }
    }
    if (values->isEmpty())
        *error = QStringLiteral("--%1 names none").arg(option.names().constFirst());
    return !values->isEmpty();
}

int failForSetup(const QString &message)
{
    const int signalNumber = cli::interruptionSignal();
    return cli::fail(signalNumber ? cli::exitCodeForSignal(signalNumber) : int(cli::SetupFailed), message);
}

// The table on stdout, the JSON, the chart and, with --trace, the timeline;
// no table and no charts for one run of a matrix with --jobs (chartPath
// empty), whose JSON goes to the probe that runs it.
int writeOutputs(const probe::Report &report, const QStringList &left, const QString &jsonPath,
                 const QString &chartPath, const QString &timelinePath)
{
    if (!chartPath.isEmpty())
        QTextStream(stdout) << probe::formatReport(report);

    QFile json(jsonPath);
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || json.write(QJsonDocument(probe::toJson(report)).toJson()) < 0)
        return cli::fail(cli::SetupFailed, QStringLiteral("cannot write %1: %2").arg(jsonPath, json.errorString()));
    json.close();
    if (!chartPath.isEmpty() && !probe::drawChart(report).save(chartPath, "PNG"))
        return cli::fail(cli::SetupFailed, QStringLiteral("cannot write the chart to %1").arg(chartPath));
    if (!timelinePath.isEmpty() && !probe::drawTimeline(report).save(timelinePath, "PNG"))
        return cli::fail(cli::SetupFailed, QStringLiteral("cannot write the timeline to %1").arg(timelinePath));
    if (!chartPath.isEmpty()) {
        cli::warn(timelinePath.isEmpty() ? QStringLiteral("wrote %1 and %2").arg(jsonPath, chartPath)
                                         : QStringLiteral("wrote %1, %2 and %3").arg(jsonPath, chartPath, timelinePath));
    }
    return report.allSucceeded() && left.isEmpty() ? cli::Done : cli::StepFailed;
}

// The options that make the matrix, as given, for the probes of --jobs.
QStringList matrixArguments(const QCommandLineParser &parser, const QList<QCommandLineOption> &options)
{
    QStringList arguments;
    for (const QCommandLineOption &option : options) {
        const QString name = QStringLiteral("--") + option.names().constFirst();
        if (option.valueName().isEmpty()) {
            if (parser.isSet(option))
                arguments << name;
            continue;
        }
        for (const QString &value : parser.values(option))
            arguments << name << value;
    }
    return arguments;
}

// REPORT or REPORT:BUILD, the one build of the report to compare.
int readComparedReport(const QString &argument, probe::ComparedReport *side)
{
    QString path = argument;
    const int colon = int(argument.lastIndexOf(QLatin1Char(':')));
    if (!QFileInfo::exists(argument) && colon > 0) {
        path = argument.left(colon);
        side->build = argument.mid(colon + 1);
    }
    side->name = argument;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cli::fail(cli::SetupFailed, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    QString error = document.isObject() ? QString() : QStringLiteral("not a report of loadbed-probe (no JSON object: %1)")
                                                          .arg(parseError.errorString());
    if (!error.isEmpty() || !probe::fromJson(document.object(), &side->report, &error))
        return cli::fail(cli::BadCommandLine, QStringLiteral("%1: %2").arg(path, error));
    if (!side->build.isEmpty()) {
        QStringList builds;
        for (const probe::RunResult &run : side->report.runs) {
            if (!builds.contains(run.configuration.build))
                builds << run.configuration.build;
        }
        if (!builds.contains(side->build))
            return cli::fail(cli::BadCommandLine, QStringLiteral("%1 has no build \"%2\" (it has %3)")
                                                      .arg(path, side->build, builds.join(QLatin1String(", "))));
    }
    return cli::Done;
}

int compare(const QStringList &arguments)
{
    if (arguments.size() != 2)
        return cli::fail(cli::BadCommandLine, QStringLiteral("--compare wants two reports, A.json B.json"));
    probe::ComparedReport before;
    probe::ComparedReport after;
    if (const int code = readComparedReport(arguments.at(0), &before))
        return code;
    if (const int code = readComparedReport(arguments.at(1), &after))
        return code;
    QList<probe::ConfigurationChange> changes;
    QString error;
    if (!probe::compareReports(before, after, &changes, &error))
        return cli::fail(cli::BadCommandLine, error);
    QTextStream(stdout) << probe::formatComparison(before, after, changes);
    return cli::Done;
}

// The runs on Qt's Wayland platform, on a headless compositor of their own
// that is stopped before this returns. Returns Done, or the status to exit
// with when the desktop could not be set up or a signal came.
int runOnWayland(const QList<probe::Configuration> &configurations, const probe::SessionOptions &options,
                 ProgressLine &progress, probe::Report *report, QStringList *left)
{
    QString error;
    drive::wayland::WaylandDesktop desktop;
    progress.show(QStringLiteral("starting the Wayland desktop"));
    if (!desktop.start(&error))
        return failForSetup(QStringLiteral("the Wayland desktop: ") + error);
    probe::FrameTimer timer(desktop.connection(), desktop.virtualInput(), desktop.driver());
    for (int i = 0; i < 200; ++i)
        report->waylandRoundTripMs << timer.roundTripMs();
    for (int i = 0; i < configurations.size(); ++i) {
        const probe::Configuration &configuration = configurations.at(i);
        const QString prefix = QStringLiteral("[wayland %1/%2] ").arg(i + 1).arg(configurations.size());
        probe::Session session(desktop, timer, options,
                               [&progress, &prefix](const QString &text) { progress.show(prefix + text); });
        report->runs << session.run(configuration);
        if (const int signalNumber = cli::interruptionSignal()) {
            progress.finish();
            return cli::fail(cli::exitCodeForSignal(signalNumber),
                             QStringLiteral("interrupted by signal %1 during %2; everything it started is stopped")
                                 .arg(signalNumber)
                                 .arg(configuration.label()));
        }
        // A compositor that has gone takes every later run with it.
        if (!desktop.compositor().isRunning())
            break;
    }
    *left << desktop.stop();
    return cli::Done;
}

} // namespace

int main(int argc, char *argv[])
{
    const cli::RuntimeDirectory runtimeDirectory;
    // The probe shows no window of its own; it paints its chart offscreen.
    // Passing the platform on the command line keeps it out of the
    // environment that the programs under test inherit.
    std::vector<char *> arguments(argv, argv + argc);
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    arguments.insert(arguments.begin() + 1, {platformOption, platformName});
    int argumentCount = int(arguments.size());
    QGuiApplication app(argumentCount, arguments.data());
    QCoreApplication::setApplicationName(QStringLiteral("loadbed-probe"));

    QCommandLineParser parser;
    cli::describeTool(
        parser,
        QStringLiteral(
            "Measures the test bed from outside: on a private desktop (Xvfb, openbox, a session bus) it\n"
            "starts each build's loadbed and its unloaded twin under each event dispatcher, with and\n"
            "without the accessibility bridge as asked, drives the typical event with real XTest input,\n"
            "and times it (map, event-loop passes per second, CPU, peak memory, key and wheel to the\n"
            "dialog's next paint through DAMAGE, Escape, close and exit). Prints a table on stdout, a\n"
            "progress line on stderr, and writes a JSON file with every sample and a PNG chart."),
        QStringLiteral("a step of at least one run failed (the table and the JSON name it)"));
    const QCommandLineOption buildOption(
        QStringLiteral("build"),
        QStringLiteral("A build to measure, repeatable: NAME=BUILD_DIRECTORY (its src/loadbed, "
                       "tools/probe/loadbed-twin and tools/probe/loadbed-traced) or NAME=PROGRAM[,TWIN[,TRACED]] "
                       "(NAME=PROGRAM,,TRACED: no twin). Default: the loadbed, twin and traced "
                       "program installed with this probe; in a build tree, this probe's own build and the "
                       "other of build/qt6, build/qt5 where it exists."),
        QStringLiteral("name=path"));
    const QCommandLineOption dispatcherOption(
        QStringLiteral("dispatchers"),
        QStringLiteral("Event dispatchers, comma-separated: default, no-glib (QT_NO_GLIB=1). "
                       "Default: both."),
        QStringLiteral("list"), QStringLiteral("default,no-glib"));
    const QCommandLineOption accessibilityOption(
        QStringLiteral("accessibility"),
        QStringLiteral("Accessibility, comma-separated: off, on (the AT-SPI bus and registry running "
                       "and Qt's bridge active, as under a screen reader). Default: off."),
        QStringLiteral("list"), QStringLiteral("off"));
    const QCommandLineOption platformsOption(
        QStringLiteral("platforms"),
        QStringLiteral("Qt platforms, comma-separated: xcb (on the private X desktop), wayland (on a "
                       "private headless sway, through its virtual input and screencopy). Default: xcb."),
        QStringLiteral("list"), QStringLiteral("xcb"));
    const QCommandLineOption samplesOption(QStringLiteral("samples"),
                                           QStringLiteral("Timed inputs per measure and run (default 60)."),
                                           QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed for the order of the input phases (default 1)."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("Where to write every figure and sample (default loadbed-probe.json)."),
                                        QStringLiteral("file"), QStringLiteral("loadbed-probe.json"));
    const QCommandLineOption chartOption(QStringLiteral("chart"),
                                         QStringLiteral("Where to write the PNG chart (default loadbed-probe.png)."),
                                         QStringLiteral("file"), QStringLiteral("loadbed-probe.png"));
    const QCommandLineOption displayOption(
        QStringLiteral("display"),
        QStringLiteral("Run on this existing X display instead of a private desktop. The probe then "
                       "sends real input to it."),
        QStringLiteral("name"));
    const QCommandLineOption noWindowManagerOption(
        QStringLiteral("no-window-manager"),
        QStringLiteral("Start no openbox on the private desktop."));
    const QCommandLineOption stepTimeoutOption(
        QStringLiteral("step-timeout"),
        QStringLiteral("How long a step may take before it counts as failed (default 10000)."),
        QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption loadWindowOption(
        QStringLiteral("load-window"),
        QStringLiteral("How long passes per second and CPU use are counted, idle and in the "
                       "dialog (default 1000)."),
        QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("No progress line."));
    const QCommandLineOption jobsOption(
        QStringLiteral("jobs"),
        QStringLiteral("Runs at a time, each on a private desktop of its own (default 1: one desktop "
                       "for the whole matrix)."),
        QStringLiteral("n"), QStringLiteral("1"));
    // How a probe with --jobs runs one run of its matrix in a probe of its own.
    QCommandLineOption runIndexOption(QStringLiteral("run-index"), QString(), QStringLiteral("i"));
    runIndexOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption compareOption(
        QStringLiteral("compare"),
        QStringLiteral("Measure nothing; compare two reports, A.json B.json, each optionally :BUILD for one "
                       "build of it. Prints the change of key and wheel to paint per configuration in both, "
                       "with 95 % bootstrap intervals."));
    const QCommandLineOption traceOption(
        QStringLiteral("trace"),
        QStringLiteral("Also run each build's loadbed-traced, the test bed recording its GUI thread's event "
                       "deliveries and X events, and split each of its samples into where the time went."));
    const QCommandLineOption timelineOption(
        QStringLiteral("timeline"),
        QStringLiteral("With --trace, where to write the PNG timeline (default loadbed-probe-timeline.png)."),
        QStringLiteral("file"), QStringLiteral("loadbed-probe-timeline.png"));
    parser.addOptions({buildOption, dispatcherOption, accessibilityOption, platformsOption, samplesOption,
                       seedOption, jsonOption, chartOption, displayOption, noWindowManagerOption, stepTimeoutOption,
                       loadWindowOption, quietOption, traceOption, timelineOption, jobsOption, runIndexOption,
                       compareOption});
    parser.addPositionalArgument(QStringLiteral("A.json B.json"), QStringLiteral("With --compare: the two reports."));
    if (const std::optional<int> status = cli::parse(parser, app.arguments(), true))
        return *status;
    if (parser.isSet(compareOption))
        return compare(parser.positionalArguments());
    if (!parser.positionalArguments().isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("unexpected argument \"%1\"; see --help")
                                                  .arg(parser.positionalArguments().constFirst()));

    probe::SessionOptions options;
    QString error;
    qint64 samples = 0;
    qint64 seed = 0;
    qint64 stepTimeout = 0;
    qint64 loadWindow = 0;
    qint64 jobs = 0;
    qint64 runIndex = -1;
    QStringList dispatchers;
    QStringList accessibility;
    QStringList platforms;
    if (!cli::readNumber(parser, samplesOption, 1, &samples, &error)
        || !cli::readNumber(parser, seedOption, 0, &seed, &error, std::numeric_limits<quint32>::max())
        || !cli::readNumber(parser, stepTimeoutOption, 1, &stepTimeout, &error)
        || !cli::readNumber(parser, loadWindowOption, 1, &loadWindow, &error)
        || !cli::readNumber(parser, jobsOption, 1, &jobs, &error, 64)
        || (parser.isSet(runIndexOption) && !cli::readNumber(parser, runIndexOption, 0, &runIndex, &error))
        || !readList(parser, dispatcherOption, {QStringLiteral("default"), QStringLiteral("no-glib")}, &dispatchers,
                     &error)
        || !readList(parser, accessibilityOption, {QStringLiteral("off"), QStringLiteral("on")}, &accessibility,
                     &error)
        || !readList(parser, platformsOption, {QStringLiteral("xcb"), QStringLiteral("wayland")}, &platforms,
                     &error))
        return cli::fail(cli::BadCommandLine, error);
    if (platforms.contains(QLatin1String("wayland")) && jobs > 1)
        return cli::fail(cli::BadCommandLine, QStringLiteral("--platforms wayland runs in one probe, not with --jobs"));
    if (platforms.contains(QLatin1String("wayland")) && accessibility.contains(QLatin1String("on")))
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--accessibility on is measured on xcb only, not with --platforms wayland"));
    if (parser.isSet(displayOption) && accessibility.contains(QLatin1String("on")))
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--accessibility on needs a private desktop, not --display"));
    if (parser.isSet(displayOption) && jobs > 1)
        return cli::fail(cli::BadCommandLine, QStringLiteral("--jobs runs each on a private desktop, not --display"));
    // The phases of a traced run are split in the probe that took it and do
    // not travel in the JSON of one run back to the probe that started it.
    if (parser.isSet(traceOption) && jobs > 1)
        return cli::fail(cli::BadCommandLine, QStringLiteral("--trace measures in one probe, not with --jobs"));
    options.samples = int(samples);
    options.seed = quint32(seed);
    options.stepTimeout = std::chrono::milliseconds(stepTimeout);
    options.loadWindow = std::chrono::milliseconds(loadWindow);
    options.enterRoot = QCoreApplication::applicationDirPath() + QStringLiteral("/loadbed-enter-root");

    QList<Build> builds;
    for (const QString &text : parser.values(buildOption)) {
        Build build;
        if (const int code = parseBuild(text, &build, &error))
            return cli::fail(code, error);
        builds << build;
    }
    if (!parser.isSet(buildOption))
        builds = defaultBuilds();
    if (builds.isEmpty())
        return cli::fail(cli::SetupFailed, QStringLiteral("no build of loadbed found; name one with --build"));
    for (const Build &build : builds) {
        if (!build.root.isEmpty() && !QFileInfo(options.enterRoot).isExecutable())
            return cli::fail(cli::SetupFailed, QStringLiteral("--build %1 is of the root %2, and %3 is missing")
                                                   .arg(build.name, build.root, options.enterRoot));
        // The compositor's socket is not bound into a root.
        if (!build.root.isEmpty() && platforms.contains(QLatin1String("wayland")))
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--build %1 is of a root, which runs on xcb only, not with --platforms wayland")
                                 .arg(build.name));
    }
    const QString jsonPath = parser.value(jsonOption);
    const QString chartPath = parser.value(chartOption);
    // One run of a matrix with --jobs writes no chart.
    if (!isWritable(jsonPath, &error) || (runIndex < 0 && !isWritable(chartPath, &error)))
        return cli::fail(cli::SetupFailed, error);
    const bool traced = parser.isSet(traceOption);
    const QString timelinePath = parser.value(timelineOption);
    if (traced && !isWritable(timelinePath, &error))
        return cli::fail(cli::SetupFailed, error);
    QTemporaryDir traceDirectory;
    if (traced) {
        for (const Build &build : builds) {
            if (build.traced.isEmpty())
                return cli::fail(cli::SetupFailed,
                                 QStringLiteral("--trace: build %1 has no loadbed-traced").arg(build.name));
        }
        if (!traceDirectory.isValid())
            return cli::fail(cli::SetupFailed, QStringLiteral("cannot make a directory for the traces: %1")
                                                   .arg(traceDirectory.errorString()));
        options.traceDirectory = traceDirectory.path();
    }

    // Runs without the bridge come first: starting the accessibility bus
    // is the one change between the two groups on the same desktop.
    QList<probe::Configuration> configurations;
    QList<probe::Configuration> waylandConfigurations;
    for (const QString &setting : accessibility) {
        for (const Build &build : builds) {
            for (const QString &dispatcher : dispatchers) {
                const bool on = setting == QLatin1String("on");
                configurations << probe::Configuration{build.name, dispatcher, QStringLiteral("loadbed"),
                                                       build.program, on, build.root};
                if (!build.twin.isEmpty())
                    configurations << probe::Configuration{build.name, dispatcher, QStringLiteral("twin"),
                                                           build.twin, on, build.root};
                if (traced)
                    configurations << probe::Configuration{build.name, dispatcher, QStringLiteral("traced"),
                                                           build.traced, on, build.root};
            }
        }
    }
    if (platforms.contains(QLatin1String("wayland"))) {
        // The traced program records X events: on Wayland it would be the
        // test bed once more.
        for (probe::Configuration configuration : std::as_const(configurations)) {
            if (configuration.program == QLatin1String("traced"))
                continue;
            configuration.platform = QStringLiteral("wayland");
            waylandConfigurations << configuration;
        }
    }
    // The X desktop starts in any case: the report's display and X round
    // trips come from it.
    if (!platforms.contains(QLatin1String("xcb")))
        configurations.clear();

    if (runIndex >= configurations.size())
        return cli::fail(cli::BadCommandLine, QStringLiteral("--run-index %1: the matrix has %2 runs")
                                                  .arg(runIndex)
                                                  .arg(configurations.size()));
    if (runIndex >= 0)
        configurations = {configurations.at(int(runIndex))};

    cli::installInterruptionHandler();
    ProgressLine progress(!parser.isSet(quietOption));
    if (jobs > 1 && configurations.size() > 1) {
        QStringList labels;
        for (const probe::Configuration &configuration : configurations)
            labels << configuration.label();
        probe::ParallelRuns runs(matrixArguments(parser, {buildOption, dispatcherOption, accessibilityOption,
                                                          samplesOption, seedOption, noWindowManagerOption,
                                                          stepTimeoutOption, loadWindowOption}),
                                 int(jobs), [&progress](const QString &text) { progress.show(text); });
        probe::Report report;
        const bool ran = runs.run(labels, &report, &error);
        progress.finish();
        if (const int signalNumber = cli::interruptionSignal())
            return cli::fail(cli::exitCodeForSignal(signalNumber),
                             QStringLiteral("interrupted by signal %1; every run's probe stopped what it started")
                                 .arg(signalNumber));
        if (!ran)
            return cli::fail(cli::SetupFailed, error);
        return writeOutputs(report, {}, jsonPath, chartPath, QString());
    }
    drive::x11::X11Desktop::Options desktopOptions;
    desktopOptions.existingDisplay = parser.value(displayOption);
    desktopOptions.windowManager = !parser.isSet(noWindowManagerOption);
    drive::x11::X11Desktop desktop(desktopOptions);
    progress.show(QStringLiteral("starting the desktop"));
    if (!desktop.start(&error))
        return failForSetup(error);
    progress.show(QStringLiteral("desktop on %1").arg(desktop.displayName()));
    std::unique_ptr<probe::InputTimer> timer = probe::InputTimer::open(desktop.displayName(), &error);
    if (!timer)
        return failForSetup(error);

    probe::Report report;
    report.display = desktop.displayName();
    report.samplesPerMeasure = options.samples;
    report.seed = options.seed;
    for (int i = 0; i < 200; ++i)
        report.roundTripMs << timer->roundTripMs();

    // Under a screen reader Qt's bridge also sends an event for every change
    // of focus, state and selection, which it does only while someone has
    // registered for them.
    std::unique_ptr<drive::ScreenReader> screenReader;
    for (int i = 0; i < configurations.size(); ++i) {
        const probe::Configuration &configuration = configurations.at(i);
        const QString prefix = QStringLiteral("[%1/%2] ").arg(i + 1).arg(configurations.size());
        if (!configuration.accessibility)
            screenReader.reset();
        if (!desktop.setAccessibility(configuration.accessibility, &error))
            return failForSetup(error);
        if (configuration.accessibility && !screenReader) {
            screenReader = drive::ScreenReader::connect(desktop.accessibilityBusAddress(), &error);
            if (!screenReader)
                return failForSetup(error);
            if (!screenReader->listenAsAScreenReader())
                return failForSetup(screenReader->lastError());
        }
        probe::Session session(desktop, *timer, options,
                               [&progress, &prefix](const QString &text) { progress.show(prefix + text); });
        report.runs << session.run(configuration);
        if (const int signalNumber = cli::interruptionSignal()) {
            progress.finish();
            return cli::fail(cli::exitCodeForSignal(signalNumber),
                             QStringLiteral("interrupted by signal %1 during %2; everything it started is stopped")
                                 .arg(signalNumber)
                                 .arg(configuration.label()));
        }
    }
    screenReader.reset();
    QStringList left;
    if (!waylandConfigurations.isEmpty()) {
        if (const int status = runOnWayland(waylandConfigurations, options, progress, &report, &left))
            return status;
    }
    progress.finish();
    timer.reset();
    left << desktop.stop();
    if (!left.isEmpty())
        cli::warn(QStringLiteral("stopped what the runs left running on the desktop: %1")
                      .arg(left.join(QLatin1String(", "))));

    return writeOutputs(report, left, jsonPath, runIndex >= 0 ? QString() : chartPath,
                        runIndex >= 0 || !traced ? QString() : timelinePath);
}

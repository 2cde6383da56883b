// loadbed-probe: measures how responsive the test bed is, from outside, on a
// private X server with real input. See README.md for what it measures and
// how; --help for the options and exit codes.

#include "chart.h"
#include "commandline.h"
#include "companions.h"
#include "inputtimer.h"
#include "interruption.h"
#include "report.h"
#include "runtimedirectory.h"
#include "session.h"
#include "xdrive.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>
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
    QString twin;  // empty: no twin to measure
};

QString executableIn(const QString &directory, const QString &relative)
{
    const QFileInfo info(QDir(directory).filePath(relative));
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

// NAME=BUILD_DIRECTORY, or NAME=PROGRAM[,TWIN]. Returns Done, or the exit
// code for a malformed option or a missing program.
int parseBuild(const QString &text, Build *build, QString *error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0 || equals == text.size() - 1) {
        *error = QStringLiteral("--build wants NAME=BUILD_DIRECTORY or NAME=PROGRAM[,TWIN], not \"%1\"").arg(text);
        return cli::BadCommandLine;
    }
    build->name = text.left(equals);
    const QStringList paths = text.mid(equals + 1).split(QLatin1Char(','));
    if (paths.size() > 2) {
        *error = QStringLiteral("--build %1: at most a program and its twin").arg(text);
        return cli::BadCommandLine;
    }
    const QFileInfo first(paths.first());
    if (first.isDir() && paths.size() == 1) {
        build->program = executableIn(first.absoluteFilePath(), QStringLiteral("src/loadbed"));
        build->twin = executableIn(first.absoluteFilePath(), QStringLiteral("tools/probe/loadbed-twin"));
        if (build->program.isEmpty()) {
            *error = QStringLiteral("--build %1: no src/loadbed in that build directory").arg(text);
            return cli::SetupFailed;
        }
        return cli::Done;
    }
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable()) {
            *error = QStringLiteral("--build %1: %2 is no executable file").arg(text, path);
            return cli::SetupFailed;
        }
    }
    build->program = first.absoluteFilePath();
    if (paths.size() == 2)
        build->twin = QFileInfo(paths.at(1)).absoluteFilePath();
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
                    cli::companionPath(cli::Companion::Twin)};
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
                          executableIn(root, QStringLiteral("tools/probe/loadbed-twin"))};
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
    parser.setApplicationDescription(
        QStringLiteral(
            "Measures the test bed from outside: on a private desktop (Xvfb, openbox, a session bus) it\n"
            "starts each build's loadbed and its unloaded twin under each event dispatcher, with and\n"
            "without the accessibility bridge as asked, drives the typical event with real XTest input,\n"
            "and times it (map, event-loop passes per second, CPU, peak memory, key and wheel to the\n"
            "dialog's next paint through DAMAGE, Escape, close and exit). Prints a table on stdout, a\n"
            "progress line on stderr, and writes a JSON file with every sample and a PNG chart.\n\n")
        + cli::exitStatusHelp(QStringLiteral("a step of at least one run failed (the table and the JSON name it)")));
    cli::addHelpAndVersionOptions(parser);
    const QCommandLineOption buildOption(
        QStringLiteral("build"),
        QStringLiteral("A build to measure, repeatable: NAME=BUILD_DIRECTORY (its src/loadbed and "
                       "tools/probe/loadbed-twin) or NAME=PROGRAM[,TWIN]. Default: the loadbed and twin "
                       "installed with this probe; in a build tree, this probe's own build and the "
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
    parser.addOptions({buildOption, dispatcherOption, accessibilityOption, samplesOption, seedOption, jsonOption,
                       chartOption, displayOption, noWindowManagerOption, stepTimeoutOption, loadWindowOption,
                       quietOption});
    if (const std::optional<int> status = cli::parse(parser, app.arguments(), false))
        return *status;

    probe::SessionOptions options;
    QString error;
    qint64 samples = 0;
    qint64 seed = 0;
    qint64 stepTimeout = 0;
    qint64 loadWindow = 0;
    QStringList dispatchers;
    QStringList accessibility;
    if (!cli::readNumber(parser, samplesOption, 1, &samples, &error)
        || !cli::readNumber(parser, seedOption, 0, &seed, &error, std::numeric_limits<quint32>::max())
        || !cli::readNumber(parser, stepTimeoutOption, 1, &stepTimeout, &error)
        || !cli::readNumber(parser, loadWindowOption, 1, &loadWindow, &error)
        || !readList(parser, dispatcherOption, {QStringLiteral("default"), QStringLiteral("no-glib")}, &dispatchers,
                     &error)
        || !readList(parser, accessibilityOption, {QStringLiteral("off"), QStringLiteral("on")}, &accessibility,
                     &error))
        return cli::fail(cli::BadCommandLine, error);
    if (parser.isSet(displayOption) && accessibility.contains(QLatin1String("on")))
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--accessibility on needs a private desktop, not --display"));
    options.samples = int(samples);
    options.seed = quint32(seed);
    options.stepTimeout = std::chrono::milliseconds(stepTimeout);
    options.loadWindow = std::chrono::milliseconds(loadWindow);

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
    const QString jsonPath = parser.value(jsonOption);
    const QString chartPath = parser.value(chartOption);
    if (!isWritable(jsonPath, &error) || !isWritable(chartPath, &error))
        return cli::fail(cli::SetupFailed, error);

    // Runs without the bridge come first: starting the accessibility bus
    // is the one change between the two groups on the same desktop.
    QList<probe::Configuration> configurations;
    for (const QString &setting : accessibility) {
        for (const Build &build : builds) {
            for (const QString &dispatcher : dispatchers) {
                const bool on = setting == QLatin1String("on");
                configurations << probe::Configuration{build.name, dispatcher, QStringLiteral("loadbed"),
                                                       build.program, on};
                if (!build.twin.isEmpty())
                    configurations << probe::Configuration{build.name, dispatcher, QStringLiteral("twin"),
                                                           build.twin, on};
            }
        }
    }

    cli::installInterruptionHandler();
    ProgressLine progress(!parser.isSet(quietOption));
    xdrive::Desktop::Options desktopOptions;
    desktopOptions.existingDisplay = parser.value(displayOption);
    desktopOptions.windowManager = !parser.isSet(noWindowManagerOption);
    xdrive::Desktop desktop(desktopOptions);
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
    std::unique_ptr<xdrive::ScreenReader> screenReader;
    for (int i = 0; i < configurations.size(); ++i) {
        const probe::Configuration &configuration = configurations.at(i);
        const QString prefix = QStringLiteral("[%1/%2] ").arg(i + 1).arg(configurations.size());
        if (!configuration.accessibility)
            screenReader.reset();
        if (!desktop.setAccessibility(configuration.accessibility, &error))
            return failForSetup(error);
        if (configuration.accessibility && !screenReader) {
            screenReader = xdrive::ScreenReader::connect(desktop.accessibilityBusAddress(), &error);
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
    progress.finish();
    screenReader.reset();
    timer.reset();
    const QStringList left = desktop.stop();
    if (!left.isEmpty())
        cli::warn(QStringLiteral("stopped what the runs left running on the desktop: %1")
                      .arg(left.join(QLatin1String(", "))));

    QTextStream(stdout) << probe::formatReport(report);

    QFile json(jsonPath);
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || json.write(QJsonDocument(probe::toJson(report)).toJson()) < 0)
        return cli::fail(cli::SetupFailed, QStringLiteral("cannot write %1: %2").arg(jsonPath, json.errorString()));
    json.close();
    if (!probe::drawChart(report).save(chartPath, "PNG"))
        return cli::fail(cli::SetupFailed, QStringLiteral("cannot write the chart to %1").arg(chartPath));
    cli::warn(QStringLiteral("wrote %1 and %2").arg(jsonPath, chartPath));

    return report.allSucceeded() && left.isEmpty() ? cli::Done : cli::StepFailed;
}

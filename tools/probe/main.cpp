// loadbed-probe: measures how responsive the test bed is, from outside, on a
// private X server with real input. See README.md for what it measures and
// how; --help for the options and exit codes.

#include "chart.h"
#include "inputtimer.h"
#include "interruption.h"
#include "report.h"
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
#include <vector>

#include <unistd.h>

namespace {

enum ExitCode {
    ExitSuccess = 0,
    ExitStepFailed = 1,
    ExitUsage = 2,
    ExitSetup = 3,
    // Interrupted: 128 plus the signal's number, as a shell reports it.
};

const char *const exitCodeHelp =
    "Exit status:\n"
    "  0    every run took every step\n"
    "  1    a step of at least one run failed (the table and the JSON name it)\n"
    "  2    the command line is wrong\n"
    "  3    nothing could be measured: a program is missing, or the X server,\n"
    "       the window manager or an output file could not be set up\n"
    "  128+N  interrupted by signal N (130 for Ctrl-C); everything started was stopped\n";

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

// NAME=BUILD_DIRECTORY, or NAME=PROGRAM[,TWIN]. Returns 0, or the exit
// code for a malformed option or a missing program.
int parseBuild(const QString &text, Build *build, QString *error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0 || equals == text.size() - 1) {
        *error = QStringLiteral("--build wants NAME=BUILD_DIRECTORY or NAME=PROGRAM[,TWIN], not \"%1\"").arg(text);
        return ExitUsage;
    }
    build->name = text.left(equals);
    const QStringList paths = text.mid(equals + 1).split(QLatin1Char(','));
    if (paths.size() > 2) {
        *error = QStringLiteral("--build %1: at most a program and its twin").arg(text);
        return ExitUsage;
    }
    const QFileInfo first(paths.first());
    if (first.isDir() && paths.size() == 1) {
        build->program = executableIn(first.absoluteFilePath(), QStringLiteral("src/loadbed"));
        build->twin = executableIn(first.absoluteFilePath(), QStringLiteral("tools/probe/loadbed-twin"));
        if (build->program.isEmpty()) {
            *error = QStringLiteral("--build %1: no src/loadbed in that build directory").arg(text);
            return ExitSetup;
        }
        return 0;
    }
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable()) {
            *error = QStringLiteral("--build %1: %2 is no executable file").arg(text, path);
            return ExitSetup;
        }
    }
    build->program = first.absoluteFilePath();
    if (paths.size() == 2)
        build->twin = QFileInfo(paths.at(1)).absoluteFilePath();
    return 0;
}

// The build this probe belongs to, and beside it the other of the two
// preset builds, build/qt6 and build/qt5, where it has been built.
QList<Build> defaultBuilds()
{
    const QString ownRoot = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")).absolutePath();
    const QString ownName = QStringLiteral("qt%1").arg(QT_VERSION_MAJOR);
    QList<Build> builds;
    const auto add = [&builds](const QString &name, const QString &root) {
        Build build{name, executableIn(root, QStringLiteral("src/loadbed")),
                    executableIn(root, QStringLiteral("tools/probe/loadbed-twin"))};
        if (!build.program.isEmpty())
            builds << build;
    };
    add(ownName, ownRoot);
    for (const QString &other : {QStringLiteral("qt6"), QStringLiteral("qt5")}) {
        if (other == ownName)
            continue;
        const QString root = QDir(ownRoot + QStringLiteral("/../") + other).absolutePath();
        if (root != ownRoot)
            add(other, root);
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

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "loadbed-probe: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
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
    parser.setApplicationDescription(QStringLiteral(
        "Measures the test bed from outside: on a private Xvfb with openbox it starts each build's\n"
        "loadbed and its unloaded twin under each event dispatcher, drives the typical event with\n"
        "real XTest input, and times it (map, event-loop passes per second, CPU, peak memory,\n"
        "key and wheel to the dialog's next paint through DAMAGE, Escape, close and exit).\n"
        "Prints a table on stdout, a progress line on stderr, and writes a JSON file with every\n"
        "sample and a PNG chart.\n\n")
        + QString::fromLatin1(exitCodeHelp));
    parser.addHelpOption();
    const QCommandLineOption buildOption(
        QStringLiteral("build"),
        QStringLiteral("A build to measure, repeatable: NAME=BUILD_DIRECTORY (its src/loadbed and "
                       "tools/probe/loadbed-twin) or NAME=PROGRAM[,TWIN]. Default: this probe's own "
                       "build and the other of build/qt6, build/qt5 where it exists."),
        QStringLiteral("name=path"));
    const QCommandLineOption dispatcherOption(
        QStringLiteral("dispatchers"),
        QStringLiteral("Event dispatchers, comma-separated: default, no-glib (QT_NO_GLIB=1). "
                       "Default: both."),
        QStringLiteral("list"), QStringLiteral("default,no-glib"));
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
        QStringLiteral("Run on this existing X display instead of a private Xvfb. The probe then "
                       "sends real input to it."),
        QStringLiteral("name"));
    const QCommandLineOption noWindowManagerOption(
        QStringLiteral("no-window-manager"),
        QStringLiteral("Start no openbox on the private Xvfb."));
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
    parser.addOptions({buildOption, dispatcherOption, samplesOption, seedOption, jsonOption,
                       chartOption, displayOption, noWindowManagerOption, stepTimeoutOption,
                       loadWindowOption, quietOption});
    if (!parser.parse(app.arguments()))
        return fail(ExitUsage, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitSuccess;
    }
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty())
        return fail(ExitUsage, QStringLiteral("unexpected argument \"%1\"").arg(positional.constFirst()));

    const auto positive = [&parser](const QCommandLineOption &option, int *value) {
        bool ok = false;
        *value = parser.value(option).toInt(&ok);
        return ok && *value > 0;
    };
    probe::SessionOptions options;
    int stepTimeout = 0;
    int loadWindow = 0;
    bool seedOk = false;
    options.seed = parser.value(seedOption).toUInt(&seedOk);
    if (!positive(samplesOption, &options.samples) || !positive(stepTimeoutOption, &stepTimeout)
        || !positive(loadWindowOption, &loadWindow) || !seedOk)
        return fail(ExitUsage, QStringLiteral("--samples, --step-timeout and --load-window want a "
                                              "positive number, --seed a number"));
    options.stepTimeout = std::chrono::milliseconds(stepTimeout);
    options.loadWindow = std::chrono::milliseconds(loadWindow);

    const QStringList dispatchers = parser.value(dispatcherOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &dispatcher : dispatchers) {
        if (dispatcher != QLatin1String("default") && dispatcher != QLatin1String("no-glib"))
            return fail(ExitUsage, QStringLiteral("unknown dispatcher \"%1\" (default, no-glib)").arg(dispatcher));
    }
    if (dispatchers.isEmpty())
        return fail(ExitUsage, QStringLiteral("--dispatchers names none"));

    QList<Build> builds;
    for (const QString &text : parser.values(buildOption)) {
        Build build;
        QString error;
        if (const int code = parseBuild(text, &build, &error))
            return fail(code, error);
        builds << build;
    }
    if (!parser.isSet(buildOption))
        builds = defaultBuilds();
    if (builds.isEmpty())
        return fail(ExitSetup, QStringLiteral("no build of loadbed found; name one with --build"));

    QList<probe::Configuration> configurations;
    for (const Build &build : builds) {
        for (const QString &dispatcher : dispatchers) {
            configurations << probe::Configuration{build.name, dispatcher, QStringLiteral("loadbed"), build.program};
            if (!build.twin.isEmpty())
                configurations << probe::Configuration{build.name, dispatcher, QStringLiteral("twin"), build.twin};
        }
    }

    probe::installInterruptionHandler();
    ProgressLine progress(!parser.isSet(quietOption));
    QString error;

    // Declared first so that it is stopped last, after everything on it.
    xdrive::XvfbServer server;
    xdrive::WindowManager windowManager;
    QString displayName = parser.value(displayOption);
    if (displayName.isEmpty()) {
        progress.show(QStringLiteral("starting Xvfb"));
        if (!server.start(&error))
            return fail(probe::interruptionSignal() ? 128 + probe::interruptionSignal() : ExitSetup, error);
        displayName = server.displayName();
        if (!parser.isSet(noWindowManagerOption)) {
            progress.show(QStringLiteral("starting openbox on %1").arg(displayName));
            if (!windowManager.start(displayName, &error))
                return fail(probe::interruptionSignal() ? 128 + probe::interruptionSignal() : ExitSetup, error);
        }
    }
    std::unique_ptr<xdrive::Display> display = xdrive::Display::open(displayName, &error);
    if (!display)
        return fail(ExitSetup, error);
    std::unique_ptr<probe::InputTimer> timer = probe::InputTimer::open(displayName, &error);
    if (!timer)
        return fail(ExitSetup, error);

    probe::Report report;
    report.display = displayName;
    report.samplesPerMeasure = options.samples;
    report.seed = options.seed;
    for (int i = 0; i < 200; ++i)
        report.roundTripMs << timer->roundTripMs();

    for (int i = 0; i < configurations.size(); ++i) {
        const QString prefix = QStringLiteral("[%1/%2] ").arg(i + 1).arg(configurations.size());
        probe::Session session(*display, *timer, displayName, options,
                               [&progress, &prefix](const QString &text) { progress.show(prefix + text); });
        report.runs << session.run(configurations.at(i));
        if (const int signalNumber = probe::interruptionSignal()) {
            progress.finish();
            return fail(128 + signalNumber, QStringLiteral("interrupted by signal %1 during %2; everything "
                                                           "it started is stopped").arg(signalNumber)
                                          .arg(configurations.at(i).label()));
        }
    }
    progress.finish();
    if (const int signalNumber = probe::interruptionSignal())
        return fail(128 + signalNumber, QStringLiteral("interrupted by signal %1").arg(signalNumber));

    QTextStream(stdout) << probe::formatReport(report);

    QFile json(parser.value(jsonOption));
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || json.write(QJsonDocument(probe::toJson(report)).toJson()) < 0)
        return fail(ExitSetup, QStringLiteral("cannot write %1: %2").arg(json.fileName(), json.errorString()));
    json.close();
    const QString chartPath = parser.value(chartOption);
    if (!probe::drawChart(report).save(chartPath, "PNG"))
        return fail(ExitSetup, QStringLiteral("cannot write the chart to %1").arg(chartPath));
    std::fprintf(stderr, "loadbed-probe: wrote %s and %s\n", qPrintable(json.fileName()), qPrintable(chartPath));

    return report.allSucceeded() ? ExitSuccess : ExitStepFailed;
}

/*
 * Reads the probe's command line into ProbeOptions and refuses options that contradict each other
 * or ask for what cannot be timed or written. After parsing, read() branches: --compare and
 * --analyse have their own readers, which refuse options outside their lists, and otherwise the
 * matrix to measure is read. An empty std::optional means carry on; a status means stop and is
 * passed up unchanged, with the options possibly half filled. Names made from the time are set
 * first, and the names given are then laid over them.
 */
#include "options.h"

#include "atomicfile.h"
#include "behaviours.h"
#include "commandline.h"
#include "optionlists.h"
#include "optiontable.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>

namespace probe {

namespace {

// An output's name as given: a file's, never empty nor a directory's.
std::optional<int> readOutputName(const QCommandLineParser &parser, const QCommandLineOption &option, QString *path)
{
    *path = parser.value(option);
    const QString name = option.names().constFirst();
    if (path->isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("--%1: an empty name; give a file").arg(name));
    if (path->endsWith(QLatin1Char('/')))
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--%1: %2 names a directory; give a file").arg(name, *path));
    return std::nullopt;
}

// The command line read into ProbeOptions and checked, against the options
// of the table.
class ProbeCommandLine
{
public:
    ProbeCommandLine();
    std::optional<int> read(const QStringList &arguments, ProbeOptions *options);

private:
    // --compare's own options; every option of measuring is refused.
    std::optional<int> readCompare(ProbeOptions *options);
    // --analyse's, the same way.
    std::optional<int> readAnalyse(ProbeOptions *options);
    // Where each output goes, as given or by the time the probe started.
    std::optional<int> readOutputPaths(OutputPaths *outputs);
    // Every option given is one of these, or the command line is wrong.
    std::optional<int> refuseAllBut(const QList<const QCommandLineOption *> &allowed, const QString &command);

    QCommandLineParser parser;
    // The option objects serve as identities too: the parser is asked by them, and readOutputPaths
    // compares their addresses to tell which outputs are charts.
    const ProbeOptionTable table;
};

// What the probe sets itself for a run: the dispatcher axis, the desktop,
// the Qt of --qt, and the trace and load counters of the variants.
bool probesOwnVariable(const QString &name)
{
    static const QStringList own{QStringLiteral("QT_NO_GLIB"), QStringLiteral("QT_QPA_PLATFORM"),
                                 QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                 QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                 QStringLiteral("AT_SPI_BUS_ADDRESS"), QStringLiteral("QT_PLUGIN_PATH"),
                                 QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), QStringLiteral("LD_LIBRARY_PATH")};
    // The listed names must match exactly, but the whole LOADBED_ prefix is reserved, so a new
    // variable of that prefix needs no entry in the list. read() uses this to keep --program-env
    // from overriding what the probe sets.
    return own.contains(name) || name.startsWith(QLatin1String("LOADBED_"));
}

// A scan: two of the loads differ in nothing but the block's length, so
// that the report has a curve of latency against the block to draw.
bool scansBlockLengths(const QList<BlockLoad> &loads)
{
    // Comparing a load with itself is harmless, as its length equals its own. sleep:2,20 at one
    // interval makes a scan; sleep:2 at the intervals 0 and 5 does not, because the pair differs
    // in its interval and not in its length.
    for (const BlockLoad &load : loads) {
        for (const BlockLoad &other : loads) {
            if (load.kind() == other.kind() && load.intervalMs() == other.intervalMs()
                && load.blockMs() != other.blockMs())
                return true;
        }
    }
    return false;
}

// Beside the chart: loadbed-probe.png gives loadbed-probe-scan.png.
QString besideTheChart(const QString &chart)
{
    const QString suffix = QStringLiteral(".png");
    // The ending is matched in either case and put back as it was spelt: plot.PNG gives
    // plot-scan.PNG. A name without it, such as plot, gives plot-scan.png.
    if (!chart.endsWith(suffix, Qt::CaseInsensitive))
        return chart + QStringLiteral("-scan.png");
    return chart.chopped(suffix.size()) + QStringLiteral("-scan") + chart.right(suffix.size());
}

// Two outputs in one file would leave only the last one written.
bool haveOneFileEach(const OutputPaths &outputs, QString *error)
{
    QStringList seen;
    const QStringList files = outputs.files();
    if (files.count(QStringLiteral("-")) > 1) {
        *error = QStringLiteral("two outputs on standard output (-); give all but one a file");
        return false;
    }
    for (const QString &path : files) {
        // Standard output has no path to resolve, and its repeats were counted above.
        if (cli::isStandardOutput(path))
            continue;
        const QFileInfo file(path);
        const QString directory = QFileInfo(file.absolutePath()).canonicalFilePath();
        // An existing file is known by its canonical path, so a symbolic link and its target count
        // as one. A file still to be written has no canonical path; its directory's is joined to
        // its name instead, so that a new file reached through a linked directory is recognised
        // too. Where the directory is missing as well, the absolute path has to do.
        const QString same = file.exists() ? file.canonicalFilePath()
                                           : (directory.isEmpty() ? file.absolutePath() : directory)
                + QLatin1Char('/') + file.fileName();
        if (seen.contains(same)) {
            *error = QStringLiteral("two outputs name one file, %1; give each its own").arg(path);
            return false;
        }
        seen << same;
    }
    return true;
}

ProbeCommandLine::ProbeCommandLine()
{
    // The parser must know the options before read() parses with it. Both members are already
    // constructed when this body runs.
    table.addTo(&parser);
}

std::optional<int> ProbeCommandLine::refuseAllBut(const QList<const QCommandLineOption *> &allowed,
                                                   const QString &command)
{
    // The parser returns the names as they were typed, which may be any of an option's aliases.
    // Each is therefore looked up among all the names of the allowed options, not only their
    // first.
    const QStringList given = parser.optionNames();
    for (const QString &name : given) {
        const bool isAllowed = std::any_of(allowed.cbegin(), allowed.cend(), [&name](const QCommandLineOption *option) {
            return option->names().contains(name);
        });
        // A command that measures nothing would silently ignore an option
        // of measuring.
        if (!isAllowed)
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--%1 does not go with %2, which measures nothing; see --help").arg(name, command));
    }
    return std::nullopt;
}

std::optional<int> ProbeCommandLine::readCompare(ProbeOptions *options)
{
    const QList<const QCommandLineOption *> compareOptions{
        &table.compareOption, &table.pairOption,     &table.pairLoadsOption, &table.jsonOption,
        &table.csvOption,     &table.markdownOption, &table.forceOption};
    // Refusing comes before anything is stored, so a stray option leaves the caller's options
    // untouched.
    if (const std::optional<int> status = refuseAllBut(compareOptions, QStringLiteral("--compare")))
        return status;
    options->compare = true;
    CompareOptions &comparison = options->comparison;
    // Taken in the order given, however many there are; this reader does not count them.
    comparison.sides = parser.positionalArguments();
    comparison.pairs = parser.values(table.pairOption);
    comparison.loadPairs = parser.values(table.pairLoadsOption);
    // Only where asked: a compare writes no report of its own.
    for (const auto &[option, path] : {std::pair{&table.jsonOption, &comparison.json},
                                       std::pair{&table.csvOption, &comparison.csv},
                                       std::pair{&table.markdownOption, &comparison.markdown}}) {
        if (!parser.isSet(*option))
            continue;
        if (const std::optional<int> status = readOutputName(parser, *option, path))
            return status;
    }
    comparison.force = parser.isSet(table.forceOption);
    return std::nullopt;
}

std::optional<int> ProbeCommandLine::readAnalyse(ProbeOptions *options)
{
    const QList<const QCommandLineOption *> analyseOptions{
        &table.analyseOption,  &table.jsonOption,     &table.chartOption,       &table.scanChartOption,
        &table.timelineOption, &table.csvOption,      &table.markdownOption,    &table.traceEventsOption,
        &table.forceOption};
    if (const std::optional<int> status = refuseAllBut(analyseOptions, QStringLiteral("--analyse")))
        return status;
    if (!parser.positionalArguments().isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("unexpected argument \"%1\"; see --help")
                                                  .arg(parser.positionalArguments().constFirst()));
    // The optional is engaged before the report's name is checked, so after a failure it can hold
    // a half-read analysis. The returned status decides, not the presence of a value here.
    AnalyseOptions &analysis = options->analysis.emplace();
    analysis.report = parser.value(table.analyseOption);
    if (analysis.report.isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("--analyse: an empty name; give a report"));
    OutputPaths &outputs = analysis.outputs;
    // The names made from the time come first and readOutputPaths replaces those the user gave.
    // The other way round, the user's names would be overwritten.
    nameByTime(&outputs);
    if (const std::optional<int> status = readOutputPaths(&outputs))
        return status;
    outputs.force = parser.isSet(table.forceOption);
    QString error;
    // Checked once the names are settled, since a given name can collide with one made from the
    // time as well as with another given one.
    if (!haveOneFileEach(outputs, &error))
        return cli::fail(cli::BadCommandLine, error);
    return std::nullopt;
}

std::optional<int> ProbeCommandLine::readOutputPaths(OutputPaths *outputs)
{
    // Each option is paired with a pointer to the field it fills. An option that was not given is
    // skipped, so its field keeps the name it came with.
    for (const auto &[option, path] : {std::pair{&table.jsonOption, &outputs->json},
                                       std::pair{&table.chartOption, &outputs->chart},
                                       std::pair{&table.scanChartOption, &outputs->scanChart},
                                       std::pair{&table.timelineOption, &outputs->timeline},
                                       std::pair{&table.csvOption, &outputs->csv},
                                       std::pair{&table.markdownOption, &outputs->markdown},
                                       std::pair{&table.traceEventsOption, &outputs->traceEvents}}) {
        if (!parser.isSet(*option))
            continue;
        if (const std::optional<int> status = readOutputName(parser, *option, path))
            return status;
        if (cli::isStandardOutput(*path)
            && (option == &table.chartOption || option == &table.scanChartOption || option == &table.timelineOption))
            return cli::fail(cli::BadCommandLine, QStringLiteral("--%1: a PNG goes to a file, not to standard output")
                                                      .arg(option->names().constFirst()));
    }
    // The traces' name follows the JSON report's, so this has to wait until the loop has settled
    // that one. With the report on standard output there is no file to put them beside, and
    // outputs->traces stays as it was.
    if (!cli::isStandardOutput(outputs->json))
        outputs->traces = tracesBeside(outputs->json);
    return std::nullopt;
}

std::optional<int> ProbeCommandLine::read(const QStringList &arguments, ProbeOptions *options)
{
    const QStringList synopses{QStringLiteral("[options]"), QStringLiteral("--compare [options] A.json B.json")};
    // Positional arguments are let through here because --compare takes its reports that way; the
    // other two ways of running refuse them on their own.
    if (const std::optional<int> status = cli::parse(parser, arguments, cli::Positional::Any, synopses))
        return status;
    // Asked before either branch so that the message names the clash. refuseAllBut in readCompare
    // would refuse the pair too, but only by saying that --analyse does not go with --compare.
    if (parser.isSet(table.compareOption) && parser.isSet(table.analyseOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--compare and --analyse exclude each other"));
    if (parser.isSet(table.compareOption))
        return readCompare(options);
    if (parser.isSet(table.analyseOption))
        return readAnalyse(options);
    for (const QCommandLineOption *option : {&table.pairOption, &table.pairLoadsOption}) {
        if (parser.isSet(*option))
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--%1 goes with --compare").arg(option->names().constFirst()));
    }
    if (!parser.positionalArguments().isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("unexpected argument \"%1\"; see --help")
                                                  .arg(parser.positionalArguments().constFirst()));

    QString error;
    qint64 samples = 0;
    qint64 repeats = 0;
    qint64 seed = 0;
    qint64 stepTimeout = 0;
    qint64 loadWindow = 0;
    // Stays 0 unless --jobs is given; the number is read only then, because its absence has a
    // meaning of its own when the runner's jobs are chosen below.
    qint64 jobs = 0;
    qint64 behaviourTrials = 0;
    QStringList behaviours;
    QStringList accessibility;
    MatrixAxes &axes = options->axes;
    // The chain stops at the first reader that fails, so error holds that reader's message and the
    // later options are not looked at. The axes are filled in place on the way.
    if (!cli::readNumber(parser, table.samplesOption, 1, &samples, &error)
        || !cli::readNumber(parser, table.repeatsOption, 1, &repeats, &error, 100)
        || !cli::readNumber(parser, table.behaviourTrialsOption, 1, &behaviourTrials, &error, 1000)
        || !cli::readNumber(parser, table.seedOption, 0, &seed, &error, std::numeric_limits<quint32>::max())
        || !cli::readNumber(parser, table.stepTimeoutOption, 1, &stepTimeout, &error)
        || !cli::readNumber(parser, table.loadWindowOption, 1, &loadWindow, &error)
        || (parser.isSet(table.jobsOption) && !cli::readNumber(parser, table.jobsOption, 1, &jobs, &error, 64))
        || !readAxis(parser, table.dispatcherOption, &axes.dispatchers, &error)
        || !readList(parser, table.accessibilityOption, {QStringLiteral("off"), QStringLiteral("on")}, &accessibility,
                     &error)
        || !readList(parser, table.behavioursOption,
                     behaviourNames() << QStringLiteral("all") << QStringLiteral("none"), &behaviours, &error)
        || !readAxis(parser, table.platformsOption, &axes.platforms, &error)
        || !readAxis(parser, table.keysOption, &axes.keys, &error)
        || !readLoads(parser, table.blockOption, table.blockIntervalOption, &axes.loads, &error))
        return cli::fail(cli::BadCommandLine, error);
    // The setting replaces what the axis held and keeps the order typed: "on,off" gives true, then
    // false.
    axes.accessibility.clear();
    for (const QString &setting : std::as_const(accessibility))
        axes.accessibility << (setting == QLatin1String("on"));
    // The request is read into a local first, so options->run is set only from one that parsed
    // whole. Whether it is set decides further down which settings win.
    if (parser.isSet(table.runOption)) {
        RunRequest run;
        if (!RunRequest::fromJson(parser.value(table.runOption).toUtf8(), &run, &error))
            return cli::fail(cli::BadCommandLine, QStringLiteral("--run: %1").arg(error));
        options->run = run;
    }
    // The compositor draws the pointer into the very frames that time an
    // input there: a click or a motion would be answered by the cursor.
    for (const Keys pointerInput : {Keys::ScrollArrows, Keys::HandleDrag}) {
        if (axes.keys.contains(pointerInput) && axes.platforms.contains(Platform::Wayland))
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--keys %1 is timed on xcb only: on Wayland the compositor's cursor "
                                            "would answer it before the program")
                                 .arg(nameOf(pointerInput)));
    }
    if (parser.isSet(table.displayOption) && axes.accessibility.contains(true))
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--accessibility on needs a private desktop, not --display"));
    // --jobs 1 goes with --display, since runs one after the other need no desktop each; an absent
    // --jobs is 0 here and passes too.
    if (parser.isSet(table.displayOption) && jobs > 1)
        return cli::fail(cli::BadCommandLine, QStringLiteral("--jobs runs each on a private desktop, not --display"));
    // Kept for two uses: an explicit --scan-chart without a scan is refused, and a scan without
    // --scan-chart gets a name derived from the chart's.
    const bool scan = scansBlockLengths(axes.loads);
    if (parser.isSet(table.scanChartOption) && !scan)
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--scan-chart needs --block with more than one length of a kind, e.g. sleep:2,20"));
    if (parser.isSet(table.timelineOption) && !parser.isSet(table.traceOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--timeline needs --trace"));
    if (parser.isSet(table.traceEventsOption) && !parser.isSet(table.traceOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--trace-events needs --trace: only traced runs have events"));
    // Any second name beside one of these is refused, "all,none" included. The branches below can
    // therefore compare the whole list with a single name.
    if (behaviours.size() > 1 && (behaviours.contains(QLatin1String("all")) || behaviours.contains(QLatin1String("none"))))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--behaviours: all and none stand alone"));
    SessionOptions &session = options->runner.session;
    // With "none", neither branch runs and the session keeps the behaviours it started with.
    if (behaviours == QStringList{QStringLiteral("all")})
        session.behaviours = behaviourNames();
    else if (behaviours != QStringList{QStringLiteral("none")})
        session.behaviours = behaviours;
    session.behaviourTrials = int(behaviourTrials);
    session.samples = int(samples);
    // The upper bound given to readNumber is the largest quint32, so the cast keeps the seed as
    // typed.
    session.seed = quint32(seed);
    session.stepTimeout = std::chrono::milliseconds(stepTimeout);
    session.loadWindow = std::chrono::milliseconds(loadWindow);
    // An absolute path beside the probe's own executable, so that neither PATH nor the working
    // directory decides which helper is run.
    session.enterRoot = QCoreApplication::applicationDirPath() + QStringLiteral("/loadbed-enter-root");
    // Unless asked, as many at a time as the machine has room for, where
    // the matrix can be split into probes at all; a traced run beside
    // others would take their load into the cost of its recording.
    const bool inOneProbe = parser.isSet(table.displayOption) || parser.isSet(table.traceOption);
    // An explicit --jobs wins even over --trace: with --trace --jobs 4 there are 4 at a time, with
    // --trace alone 1, and with neither of them nor --display the number is left to fitTheMachine.
    options->runner.jobs = parser.isSet(table.jobsOption) ? int(jobs)
                                                          : (inOneProbe ? 1 : MatrixRunner::Settings::fitTheMachine);
    options->runner.existingDisplay = parser.value(table.displayOption);
    options->runner.windowManager = !parser.isSet(table.noWindowManagerOption);
    options->builds = parser.values(table.buildOption);
    options->qts = parser.values(table.qtOption);
    options->axes.traced = parser.isSet(table.traceOption);
    options->axes.repeats = int(repeats);
    if (parser.isSet(table.quietOption) && parser.isSet(table.verboseOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--quiet and --verbose exclude each other"));
    options->progress = parser.isSet(table.quietOption) ? ProgressLine::Detail::None
        : parser.isSet(table.verboseOption)             ? ProgressLine::Detail::Steps
                                                  : ProgressLine::Detail::Runs;
    OutputPaths &outputs = options->outputs;
    nameByTime(&outputs);
    if (const std::optional<int> status = readOutputPaths(&outputs))
        return status;
    // Has to follow readOutputPaths, because the name starts from the chart's final one: --chart
    // a.png gives a-scan.png. A name given with --scan-chart is left alone.
    if (scan && !parser.isSet(table.scanChartOption))
        outputs.scanChart = besideTheChart(outputs.chart);
    // A probe handed a single run by --run is not to write the table and the chart.
    outputs.tableAndChart = !options->run;
    outputs.traced = options->axes.traced;
    outputs.force = parser.isSet(table.forceOption);
    if (parser.isSet(table.programArgumentsOption)) {
        // Split by quoting as well as by spaces: -a "b c" gives the two arguments -a and b c. A
        // value of spaces alone gives none and is refused.
        session.programArguments = QProcess::splitCommand(parser.value(table.programArgumentsOption));
        if (session.programArguments.isEmpty())
            return cli::fail(cli::BadCommandLine, QStringLiteral("--program-args names no argument"));
    }
    static const QRegularExpression variableName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QStringList settings = parser.values(table.programEnvironmentOption);
    for (const QString &setting : settings) {
        // The name ends at the first equals sign, so A=b=c sets A to b=c, and A= is a valid empty
        // value. Without any sign section() returns the whole text, which could pass for a name;
        // that is why the sign is looked for separately. "=x" fails by its empty name.
        const QString name = setting.section(QLatin1Char('='), 0, 0);
        if (!setting.contains(QLatin1Char('=')) || !variableName.match(name).hasMatch())
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--program-env: \"%1\" is no NAME=VALUE").arg(setting));
        if (probesOwnVariable(name))
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--program-env: %1 is the probe's own (an axis of the matrix or the "
                                            "desktop's)").arg(name));
        session.programEnvironment << setting;
    }
    // outputs.traces is final by now. The path is made absolute so that it means the same
    // directory whatever the working directory of its user.
    if (outputs.traced)
        session.traceDirectory = QFileInfo(outputs.traces).absoluteFilePath();
    // A probe of --jobs takes its one run as it was handed over.
    if (options->run) {
        // The session is replaced whole, so this must come after the assignments to it above:
        // samples, seed, program settings and the trace directory all give way to those of the
        // request. Anything set in the session after this point would alter the run that was
        // handed over.
        options->runner.session = options->run->session;
        options->runner.windowManager = options->run->windowManager;
        // One run needs one probe; this overrides --jobs and the number fitted to the machine.
        options->runner.jobs = 1;
    }
    // Left to the end so that derived names, such as the scan chart's, are settled before the
    // files are compared.
    if (!haveOneFileEach(options->outputs, &error))
        return cli::fail(cli::BadCommandLine, error);
    return std::nullopt;
}

} // namespace

std::optional<int> readOptions(const QStringList &arguments, ProbeOptions *options)
{
    // The parser and its table live only for this call, so nothing carries over from one reading
    // to the next. Look at the returned status before using *options, which is filled step by step
    // and not reset on failure.
    return ProbeCommandLine().read(arguments, options);
}

} // namespace probe

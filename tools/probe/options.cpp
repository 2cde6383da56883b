#include "options.h"

#include "atomicfile.h"
#include "behaviours.h"
#include "commandline.h"
#include "optionlists.h"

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

// The options as --help lists them, and their checks.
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
    const QCommandLineOption buildOption{
        QStringLiteral("build"),
        QStringLiteral("A build to measure, repeatable: NAME=BUILD_DIRECTORY (its src/loadbed, "
                       "src/variants/loadbed-twin, src/variants/loadbed-traced and src/variants/loadbed-load) or "
                       "NAME=PROGRAM[,TWIN[,TRACED[,LOAD]]] (NAME=PROGRAM,,TRACED: no twin). Default: the loadbed, "
                       "twin, traced and load program installed with this probe; in a build tree, this probe's own "
                       "build and the other of build/qt6, build/qt5 where it exists."),
        QStringLiteral("name=path")};
    const QCommandLineOption qtOption{
        QStringLiteral("qt"),
        QStringLiteral("A Qt to run a build on, repeatable: [NAME=]QT_DIRECTORY, a Qt prefix or build tree (its "
                       "lib/libQt6Core.so.VERSION and plugins/platforms/). The build NAME (of --build, or a default one) "
                       "runs on it; without such a build, NAME (default: the directory's name) is one more build of the "
                       "default programs of that Qt's major version. The programs must have been built with the "
                       "same Qt version."),
        QStringLiteral("name=path")};
    const QCommandLineOption dispatcherOption{
        QStringLiteral("dispatchers"),
        QStringLiteral("Event dispatchers, comma-separated: default, no-glib (QT_NO_GLIB=1). "
                       "Default: both."),
        QStringLiteral("list"), QStringLiteral("default,no-glib")};
    const QCommandLineOption accessibilityOption{
        QStringLiteral("accessibility"),
        QStringLiteral("Accessibility, comma-separated: off, on (the AT-SPI bus and registry running "
                       "and Qt's bridge active, as under a screen reader). Default: off."),
        QStringLiteral("list"), QStringLiteral("off")};
    const QCommandLineOption platformsOption = cli::platformOption(
        QStringLiteral("Qt platforms, comma-separated: xcb (on the private X desktop), wayland (on a "
                       "private headless sway, through its virtual input and screencopy). Default: xcb."),
        QStringLiteral("list"));
    const QCommandLineOption samplesOption{QStringLiteral("samples"),
                                           QStringLiteral("Timed inputs per measure and run (default 60)."),
                                           QStringLiteral("n"), QStringLiteral("60")};
    const QCommandLineOption repeatsOption{
        QStringLiteral("repeats"),
        QStringLiteral("Measurements of each configuration, each on a fresh start of its program, taken in "
                       "turn over the matrix (A B C A B C); the table pools them and shows their spread "
                       "(default 1)."),
        QStringLiteral("n"), QStringLiteral("1")};
    const QCommandLineOption behavioursOption{
        QStringLiteral("behaviours"),
        QStringLiteral("Behaviour checks in each run of the test bed and of its twin, comma-separated, each a "
                       "yes-or-no question asked in several trials from the list at its top: wheel-then-leave (a "
                       "wheel step as the pointer passes through the list and out of the window: does the list "
                       "move?), reopen-keeps-position (the dialog closed with Escape and opened again: same rows, "
                       "same current entry?), escape-during-wheel (Escape amid wheel steps: does the dialog close "
                       "with only the steps before it taken?), key-while-closing (Escape and Space at once: does "
                       "the dialog stay closed?), double-release (a double click on the button: one dialog, "
                       "once?), drag-the-handle (the scroll bar's handle dragged half its travel: does the list "
                       "follow?), type-to-jump (\"05\" typed: is 050 current?), close-under-modal (the window "
                       "closed under the dialog: do both stay?); all; none. Default: all."),
        QStringLiteral("list"), QStringLiteral("all")};
    const QCommandLineOption behaviourTrialsOption{
        QStringLiteral("behaviour-trials"),
        QStringLiteral("Trials of each behaviour check per run (default 8)."), QStringLiteral("n"),
        QStringLiteral("8")};
    const QCommandLineOption keysOption{
        QStringLiteral("keys"),
        QStringLiteral("The key samples' input, in turn from the list's last entry, comma-separated, each a "
                       "configuration of its own: arrows (Up and Down, which move the current entry), pages (Page "
                       "Up and Page Down, which move it a page and back inside the last page), home-end (Home and "
                       "End, which scroll the list from end to end), digits (pairs of digits, 1 2 and 0 6, each "
                       "after a pause, which jump to an entry by its text), scroll-arrows (clicks on the scroll "
                       "bar's up and down arrows, which scroll a row), handle-drag (the scroll bar's handle held "
                       "and moved up and down). Default: arrows."),
        QStringLiteral("list"), QStringLiteral("arrows")};
    const QCommandLineOption blockOption{
        QStringLiteral("block"),
        QStringLiteral("Also run each build's loadbed-load, the test bed with a load of one's choosing, once per "
                       "load, repeatable: KIND:MS[,MS...], the kind sleep or spin (a busy loop on a monotonic "
                       "clock) and the block's length, 0.5 to 100 ms; e.g. --block sleep:1,2,5,10,20,50 "
                       "--block spin:10. The twin stays the unloaded partner of each."),
        QStringLiteral("kind:ms")};
    const QCommandLineOption blockIntervalOption{
        QStringLiteral("block-interval"),
        QStringLiteral("With --block, the load timer's intervals, comma-separated, each load at each: whole ms "
                       "from 0 to 1000 (default 0, a block on every pass of the event loop)."),
        QStringLiteral("ms"), QStringLiteral("0")};
    const QCommandLineOption seedOption{QStringLiteral("seed"),
                                        QStringLiteral("Seed for the order of the input phases (default 1)."),
                                        QStringLiteral("n"), QStringLiteral("1")};
    const QCommandLineOption jsonOption{
        QStringLiteral("json"),
        QStringLiteral("Where to write every figure and sample; - for standard output, the table then on standard "
                       "error (default loadbed-probe-YYYYMMDD-HHMMSS.json, the time the probe started in UTC)."),
        QStringLiteral("file")};
    const QCommandLineOption chartOption{
        QStringLiteral("chart"),
        QStringLiteral("Where to write the PNG chart (default loadbed-probe-YYYYMMDD-HHMMSS.png, beside the JSON's "
                       "default)."),
        QStringLiteral("file")};
    const QCommandLineOption forceOption{
        QStringLiteral("force"),
        QStringLiteral("Replace the files named for the outputs where they are there already; without it a file "
                       "there is kept and the probe refuses to start.")};
    const QCommandLineOption programArgumentsOption{
        QStringLiteral("program-args"),
        QStringLiteral("Arguments for every program measured, after its own, split at spaces (double quotes "
                       "hold one together), e.g. \"-style fusion\"; named in the report's context."),
        QStringLiteral("arguments")};
    const QCommandLineOption programEnvironmentOption{
        QStringLiteral("program-env"),
        QStringLiteral("A setting of every measured program's environment, repeatable: NAME=VALUE, e.g. "
                       "QT_SCALE_FACTOR=2; named in the report's context. The variables of the matrix's axes and "
                       "of the desktop are the probe's own."),
        QStringLiteral("name=value")};
    const QCommandLineOption scanChartOption{
        QStringLiteral("scan-chart"),
        QStringLiteral("With --block of more than one length, where to write the PNG of key and wheel p50 and p98 "
                       "against the block, beside the mechanism's prediction (default: the chart's name with "
                       "-scan, loadbed-probe-YYYYMMDD-HHMMSS-scan.png)."),
        QStringLiteral("file")};
    const QCommandLineOption displayOption{
        QStringLiteral("display"),
        QStringLiteral("Run on this existing X display instead of a private desktop. The probe then "
                       "sends real input to it."),
        QStringLiteral("name")};
    const QCommandLineOption noWindowManagerOption{
        QStringLiteral("no-window-manager"),
        QStringLiteral("Start no openbox on the private desktop.")};
    const QCommandLineOption stepTimeoutOption{
        QStringLiteral("step-timeout"),
        QStringLiteral("How long a step may take before it counts as failed (default 10000)."),
        QStringLiteral("ms"), QStringLiteral("10000")};
    const QCommandLineOption loadWindowOption{
        QStringLiteral("load-window"),
        QStringLiteral("How long passes per second and CPU use are counted, idle and in the "
                       "dialog (default 1000)."),
        QStringLiteral("ms"), QStringLiteral("1000")};
    const QCommandLineOption quietOption{QStringLiteral("quiet"),
                                         QStringLiteral("No progress line.")};
    const QCommandLineOption verboseOption{
        QStringLiteral("verbose"),
        QStringLiteral("Where standard error is no terminal, a line for each step of each run as well, not only "
                       "for each run finished.")};
    const QCommandLineOption jobsOption{
        QStringLiteral("jobs"),
        QStringLiteral("Runs at a time, X11 and Wayland alike, each on a private desktop of its own (Xvfb or a "
                       "headless sway); 1: one desktop for each platform's runs, one run after the other. Default: "
                       "a quarter of the cores (rounded up), at most the number of runs; 1 with --display, which "
                       "measures in one probe, and with --trace, whose recording should cost what it costs alone."),
        QStringLiteral("n")};
    // How a probe with --jobs runs one run of its matrix in a probe of its
    // own: the run, as RunRequest writes it.
    QCommandLineOption runOption{QStringLiteral("run"), QString(), QStringLiteral("json")};
    const QCommandLineOption compareOption{
        QStringLiteral("compare"),
        QStringLiteral("Measure nothing; compare two sides, A.json B.json, each one report or several of the "
                       "same programs (A1.json,A2.json), each report optionally :BUILD for one build of it. Prints "
                       "the change of key and wheel to paint per configuration in both, with 95 % intervals that "
                       "hold the spread between runs where a side has several (repeats or reports), and marks a "
                       "change after a Benjamini-Hochberg correction over every figure judged (a false-discovery "
                       "rate of 5 %). Takes --pair, --pair-loads, --json, --csv and --markdown, and no option of "
                       "measuring. Exit status: 0 no change marked, 1 a change marked, 2 a wrong command line or "
                       "what is no report, 3 a report that cannot be read or an export that cannot be written.")};
    const QCommandLineOption pairOption{
        QStringLiteral("pair"),
        QStringLiteral("With --compare, repeatable: compare the runs of value A of an axis in A.json with those "
                       "of value B in B.json that are otherwise alike, AXIS=A:B, the axis build, dispatcher, "
                       "platform, accessibility, keys or load (accessibility=off:on, load=sleep:10:sleep:12); "
                       "without it runs that differ on an axis are not compared."),
        QStringLiteral("axis=a:b")};
    const QCommandLineOption pairLoadsOption{
        QStringLiteral("pair-loads"),
        QStringLiteral("With --compare, repeatable: the same as --pair load=A:B, as A=B (sleep:10=sleep:12)."),
        QStringLiteral("A=B")};
    const QCommandLineOption traceOption{
        QStringLiteral("trace"),
        QStringLiteral("Also run each build's loadbed-traced, the test bed recording its GUI thread's event "
                       "deliveries and X events, and split each of its samples into where the time went.")};
    const QCommandLineOption timelineOption{
        QStringLiteral("timeline"),
        QStringLiteral("With --trace, where to write the PNG timeline (default "
                       "loadbed-probe-YYYYMMDD-HHMMSS-timeline.png, beside the JSON's default)."),
        QStringLiteral("file")};
    const QCommandLineOption csvOption{
        QStringLiteral("csv"),
        QStringLiteral("Also write the table's figures as CSV, one row per configuration and figure; - for "
                       "standard output."),
        QStringLiteral("file")};
    const QCommandLineOption markdownOption{
        QStringLiteral("markdown"),
        QStringLiteral("Also write the table's figures as a Markdown table, one row per configuration and "
                       "figure; - for standard output."),
        QStringLiteral("file")};
    const QCommandLineOption analyseOption{
        QStringLiteral("analyse"),
        QStringLiteral("Measure nothing; analyse a report of this probe again: each traced run's samples are split "
                       "anew from the trace kept beside the report (REPORT.traces), as when it was measured, and the "
                       "outputs are written as a measuring probe writes them. Takes --json, --chart, --scan-chart, "
                       "--timeline, --csv, --markdown, --trace-events and --force, and no option of measuring. Exit "
                       "status: 0 or 1 as the report's runs, 2 for what is no report or a kept trace that is no "
                       "trace of its run (truncated, of an unknown kind of record, of a newer version), 3 for a "
                       "report or a kept trace that is missing or cannot be read, or an output that cannot be "
                       "written."),
        QStringLiteral("report")};
    const QCommandLineOption traceEventsOption{
        QStringLiteral("trace-events"),
        QStringLiteral("With --trace, also write the traced runs as Chrome trace events (JSON), for Perfetto "
                       "and chrome://tracing."),
        QStringLiteral("file")};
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
    return own.contains(name) || name.startsWith(QLatin1String("LOADBED_"));
}

// A scan: two of the loads differ in nothing but the block's length, so
// that the report has a curve of latency against the block to draw.
bool scansBlockLengths(const QList<BlockLoad> &loads)
{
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
        if (cli::isStandardOutput(path))
            continue;
        const QFileInfo file(path);
        const QString directory = QFileInfo(file.absolutePath()).canonicalFilePath();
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
    cli::describeTool(
        parser,
        QStringLiteral(
            "Measures the test bed from outside: on a private desktop (Xvfb, openbox, a session bus) it\n"
            "starts each build's loadbed and its unloaded twin under each event dispatcher, with and\n"
            "without the accessibility bridge as asked, drives the typical event with real XTest input,\n"
            "and times it (map, event-loop passes per second, CPU, peak memory, key and wheel to the\n"
            "dialog's next paint through DAMAGE, Escape, close and exit). Prints a table on stdout, a\n"
            "progress line on stderr, and writes a JSON file with every sample and a PNG chart."),
        QStringLiteral("a step of at least one run failed (the table and the JSON name it); with\n"
                       "          --compare, a change marked (2: a wrong command line or no report; 3: a report\n"
                       "          that cannot be read or an export that cannot be written)"));
    runOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({buildOption, qtOption, dispatcherOption, accessibilityOption, platformsOption, samplesOption,
                       repeatsOption, behavioursOption, behaviourTrialsOption, keysOption, blockOption,
                       blockIntervalOption, seedOption, programArgumentsOption, programEnvironmentOption, jsonOption,
                       chartOption, scanChartOption, forceOption, displayOption,
                       noWindowManagerOption, stepTimeoutOption, loadWindowOption, quietOption, verboseOption, traceOption,
                       timelineOption, csvOption, markdownOption, traceEventsOption, jobsOption, runOption,
                       compareOption, pairOption, pairLoadsOption, analyseOption});
    parser.addPositionalArgument(QStringLiteral("A.json B.json"),
                                 QStringLiteral("With --compare: the two sides, each REPORT[:BUILD][,REPORT[:BUILD]...]."),
                                 QString());
}

std::optional<int> ProbeCommandLine::refuseAllBut(const QList<const QCommandLineOption *> &allowed,
                                                   const QString &command)
{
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
    const QList<const QCommandLineOption *> compareOptions{&compareOption, &pairOption, &pairLoadsOption, &jsonOption,
                                                           &csvOption,     &markdownOption, &forceOption};
    if (const std::optional<int> status = refuseAllBut(compareOptions, QStringLiteral("--compare")))
        return status;
    options->compare = true;
    CompareOptions &comparison = options->comparison;
    comparison.sides = parser.positionalArguments();
    comparison.pairs = parser.values(pairOption);
    comparison.loadPairs = parser.values(pairLoadsOption);
    // Only where asked: a compare writes no report of its own.
    for (const auto &[option, path] : {std::pair{&jsonOption, &comparison.json}, std::pair{&csvOption, &comparison.csv},
                                       std::pair{&markdownOption, &comparison.markdown}}) {
        if (!parser.isSet(*option))
            continue;
        if (const std::optional<int> status = readOutputName(parser, *option, path))
            return status;
    }
    comparison.force = parser.isSet(forceOption);
    return std::nullopt;
}

std::optional<int> ProbeCommandLine::readAnalyse(ProbeOptions *options)
{
    const QList<const QCommandLineOption *> analyseOptions{
        &analyseOption, &jsonOption,     &chartOption,       &scanChartOption, &timelineOption,
        &csvOption,     &markdownOption, &traceEventsOption, &forceOption};
    if (const std::optional<int> status = refuseAllBut(analyseOptions, QStringLiteral("--analyse")))
        return status;
    if (!parser.positionalArguments().isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("unexpected argument \"%1\"; see --help")
                                                  .arg(parser.positionalArguments().constFirst()));
    AnalyseOptions &analysis = options->analysis.emplace();
    analysis.report = parser.value(analyseOption);
    if (analysis.report.isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("--analyse: an empty name; give a report"));
    OutputPaths &outputs = analysis.outputs;
    nameByTime(&outputs);
    if (const std::optional<int> status = readOutputPaths(&outputs))
        return status;
    outputs.force = parser.isSet(forceOption);
    QString error;
    if (!haveOneFileEach(outputs, &error))
        return cli::fail(cli::BadCommandLine, error);
    return std::nullopt;
}

std::optional<int> ProbeCommandLine::readOutputPaths(OutputPaths *outputs)
{
    for (const auto &[option, path] : {std::pair{&jsonOption, &outputs->json}, std::pair{&chartOption, &outputs->chart},
                                       std::pair{&scanChartOption, &outputs->scanChart},
                                       std::pair{&timelineOption, &outputs->timeline}, std::pair{&csvOption, &outputs->csv},
                                       std::pair{&markdownOption, &outputs->markdown},
                                       std::pair{&traceEventsOption, &outputs->traceEvents}}) {
        if (!parser.isSet(*option))
            continue;
        if (const std::optional<int> status = readOutputName(parser, *option, path))
            return status;
        if (cli::isStandardOutput(*path)
            && (option == &chartOption || option == &scanChartOption || option == &timelineOption))
            return cli::fail(cli::BadCommandLine, QStringLiteral("--%1: a PNG goes to a file, not to standard output")
                                                      .arg(option->names().constFirst()));
    }
    if (!cli::isStandardOutput(outputs->json))
        outputs->traces = tracesBeside(outputs->json);
    return std::nullopt;
}

std::optional<int> ProbeCommandLine::read(const QStringList &arguments, ProbeOptions *options)
{
    const QStringList synopses{QStringLiteral("[options]"), QStringLiteral("--compare [options] A.json B.json")};
    if (const std::optional<int> status = cli::parse(parser, arguments, cli::Positional::Any, synopses))
        return status;
    if (parser.isSet(compareOption) && parser.isSet(analyseOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--compare and --analyse exclude each other"));
    if (parser.isSet(compareOption))
        return readCompare(options);
    if (parser.isSet(analyseOption))
        return readAnalyse(options);
    for (const QCommandLineOption *option : {&pairOption, &pairLoadsOption}) {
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
    qint64 jobs = 0;
    qint64 behaviourTrials = 0;
    QStringList behaviours;
    QStringList accessibility;
    MatrixAxes &axes = options->axes;
    if (!cli::readNumber(parser, samplesOption, 1, &samples, &error)
        || !cli::readNumber(parser, repeatsOption, 1, &repeats, &error, 100)
        || !cli::readNumber(parser, behaviourTrialsOption, 1, &behaviourTrials, &error, 1000)
        || !cli::readNumber(parser, seedOption, 0, &seed, &error, std::numeric_limits<quint32>::max())
        || !cli::readNumber(parser, stepTimeoutOption, 1, &stepTimeout, &error)
        || !cli::readNumber(parser, loadWindowOption, 1, &loadWindow, &error)
        || (parser.isSet(jobsOption) && !cli::readNumber(parser, jobsOption, 1, &jobs, &error, 64))
        || !readAxis(parser, dispatcherOption, &axes.dispatchers, &error)
        || !readList(parser, accessibilityOption, {QStringLiteral("off"), QStringLiteral("on")}, &accessibility,
                     &error)
        || !readList(parser, behavioursOption,
                     behaviourNames() << QStringLiteral("all") << QStringLiteral("none"), &behaviours, &error)
        || !readAxis(parser, platformsOption, &axes.platforms, &error)
        || !readAxis(parser, keysOption, &axes.keys, &error)
        || !readLoads(parser, blockOption, blockIntervalOption, &axes.loads, &error))
        return cli::fail(cli::BadCommandLine, error);
    axes.accessibility.clear();
    for (const QString &setting : std::as_const(accessibility))
        axes.accessibility << (setting == QLatin1String("on"));
    if (parser.isSet(runOption)) {
        RunRequest run;
        if (!RunRequest::fromJson(parser.value(runOption).toUtf8(), &run, &error))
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
    if (parser.isSet(displayOption) && axes.accessibility.contains(true))
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--accessibility on needs a private desktop, not --display"));
    if (parser.isSet(displayOption) && jobs > 1)
        return cli::fail(cli::BadCommandLine, QStringLiteral("--jobs runs each on a private desktop, not --display"));
    const bool scan = scansBlockLengths(axes.loads);
    if (parser.isSet(scanChartOption) && !scan)
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--scan-chart needs --block with more than one length of a kind, e.g. sleep:2,20"));
    if (parser.isSet(timelineOption) && !parser.isSet(traceOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--timeline needs --trace"));
    if (parser.isSet(traceEventsOption) && !parser.isSet(traceOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--trace-events needs --trace: only traced runs have events"));
    if (behaviours.size() > 1 && (behaviours.contains(QLatin1String("all")) || behaviours.contains(QLatin1String("none"))))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--behaviours: all and none stand alone"));
    SessionOptions &session = options->runner.session;
    if (behaviours == QStringList{QStringLiteral("all")})
        session.behaviours = behaviourNames();
    else if (behaviours != QStringList{QStringLiteral("none")})
        session.behaviours = behaviours;
    session.behaviourTrials = int(behaviourTrials);
    session.samples = int(samples);
    session.seed = quint32(seed);
    session.stepTimeout = std::chrono::milliseconds(stepTimeout);
    session.loadWindow = std::chrono::milliseconds(loadWindow);
    session.enterRoot = QCoreApplication::applicationDirPath() + QStringLiteral("/loadbed-enter-root");
    // Unless asked, as many at a time as the machine has room for, where
    // the matrix can be split into probes at all; a traced run beside
    // others would take their load into the cost of its recording.
    const bool inOneProbe = parser.isSet(displayOption) || parser.isSet(traceOption);
    options->runner.jobs = parser.isSet(jobsOption) ? int(jobs) : (inOneProbe ? 1 : MatrixRunner::Settings::fitTheMachine);
    options->runner.existingDisplay = parser.value(displayOption);
    options->runner.windowManager = !parser.isSet(noWindowManagerOption);
    options->builds = parser.values(buildOption);
    options->qts = parser.values(qtOption);
    options->axes.traced = parser.isSet(traceOption);
    options->axes.repeats = int(repeats);
    if (parser.isSet(quietOption) && parser.isSet(verboseOption))
        return cli::fail(cli::BadCommandLine, QStringLiteral("--quiet and --verbose exclude each other"));
    options->progress = parser.isSet(quietOption) ? ProgressLine::Detail::None
        : parser.isSet(verboseOption)             ? ProgressLine::Detail::Steps
                                                  : ProgressLine::Detail::Runs;
    OutputPaths &outputs = options->outputs;
    nameByTime(&outputs);
    if (const std::optional<int> status = readOutputPaths(&outputs))
        return status;
    if (scan && !parser.isSet(scanChartOption))
        outputs.scanChart = besideTheChart(outputs.chart);
    outputs.tableAndChart = !options->run;
    outputs.traced = options->axes.traced;
    outputs.force = parser.isSet(forceOption);
    if (parser.isSet(programArgumentsOption)) {
        session.programArguments = QProcess::splitCommand(parser.value(programArgumentsOption));
        if (session.programArguments.isEmpty())
            return cli::fail(cli::BadCommandLine, QStringLiteral("--program-args names no argument"));
    }
    static const QRegularExpression variableName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QStringList settings = parser.values(programEnvironmentOption);
    for (const QString &setting : settings) {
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
    if (outputs.traced)
        session.traceDirectory = QFileInfo(outputs.traces).absoluteFilePath();
    // A probe of --jobs takes its one run as it was handed over.
    if (options->run) {
        options->runner.session = options->run->session;
        options->runner.windowManager = options->run->windowManager;
        options->runner.jobs = 1;
    }
    if (!haveOneFileEach(options->outputs, &error))
        return cli::fail(cli::BadCommandLine, error);
    return std::nullopt;
}

} // namespace

std::optional<int> readOptions(const QStringList &arguments, ProbeOptions *options)
{
    return ProbeCommandLine().read(arguments, options);
}

} // namespace probe

/*
 * Holds the probe's command-line options with their help texts and hands them to a Qt parser. The
 * constructor builds each option once, as a member; addTo() then gives the parser copies of them,
 * together with the tool's description and the positional arguments. Since the members stay, code
 * that reads the parsed result can ask with the same object, as in
 * parser.value(table.samplesOption), instead of repeating the option's name. No value is read or
 * checked here: the parser yields plain strings, so the ranges, lists and combinations that the
 * help texts promise have to be enforced by whoever reads them.
 */
#include "optiontable.h"

#include "commandline.h"

#include <QCommandLineParser>

namespace probe {

// An option with a value name takes a value; one without, such as force, quiet or trace, is a
// plain switch. A string after the value name is the default the parser returns when the option is
// absent: without --samples, value() gives "60" while isSet() stays false. The help text states
// that default again, so the two must change together. Where the default is only described, as for
// json or jobs, value() is empty and the reader has to work it out. The timed file names described
// here repeat what nameByTime() builds. The initialisers follow the header's order, in which
// members are constructed whatever the order here.
ProbeOptionTable::ProbeOptionTable()
    : buildOption{
        QStringLiteral("build"),
        QStringLiteral("A build to measure, repeatable: NAME=BUILD_DIRECTORY (its src/loadbed, "
                       "src/variants/loadbed-twin, src/variants/loadbed-traced and src/variants/loadbed-load) or "
                       "NAME=PROGRAM[,TWIN[,TRACED[,LOAD]]] (NAME=PROGRAM,,TRACED: no twin). Default: the loadbed, "
                       "twin, traced and load program installed with this probe; in a build tree, this probe's own "
                       "build and the other of build/qt6, build/qt5 where it exists."),
        QStringLiteral("name=path")},
      qtOption{
        QStringLiteral("qt"),
        QStringLiteral("A Qt to run a build on, repeatable: [NAME=]QT_DIRECTORY, a Qt prefix or build tree (its "
                       "lib/libQt6Core.so.VERSION and plugins/platforms/). The build NAME (of --build, or a default one) "
                       "runs on it; without such a build, NAME (default: the directory's name) is one more build of the "
                       "default programs of that Qt's major version. The programs must have been built with the "
                       "same Qt version."),
        QStringLiteral("name=path")},
      dispatcherOption{
        QStringLiteral("dispatchers"),
        QStringLiteral("Event dispatchers, comma-separated: default, no-glib (QT_NO_GLIB=1). "
                       "Default: both."),
        QStringLiteral("list"), QStringLiteral("default,no-glib")},
      accessibilityOption{
        QStringLiteral("accessibility"),
        QStringLiteral("Accessibility, comma-separated: off, on (the AT-SPI bus and registry running "
                       "and Qt's bridge active, as under a screen reader). Default: off."),
        QStringLiteral("list"), QStringLiteral("off")},
      platformsOption(cli::platformOption(
        QStringLiteral("Qt platforms, comma-separated: xcb (on the private X desktop), wayland (on a "
                       "private headless sway, through its virtual input and screencopy). Default: xcb."),
        QStringLiteral("list"))),
      samplesOption{QStringLiteral("samples"),
                    QStringLiteral("Timed inputs per measure and run (default 60)."),
                    QStringLiteral("n"), QStringLiteral("60")},
      repeatsOption{
        QStringLiteral("repeats"),
        QStringLiteral("Measurements of each configuration, each on a fresh start of its program, taken in "
                       "turn over the matrix (A B C A B C); the table pools them and shows their spread "
                       "(default 1)."),
        QStringLiteral("n"), QStringLiteral("1")},
      behavioursOption{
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
        QStringLiteral("list"), QStringLiteral("all")},
      behaviourTrialsOption{
        QStringLiteral("behaviour-trials"),
        QStringLiteral("Trials of each behaviour check per run (default 8)."), QStringLiteral("n"),
        QStringLiteral("8")},
      keysOption{
        QStringLiteral("keys"),
        QStringLiteral("The key samples' input, in turn from the list's last entry, comma-separated, each a "
                       "configuration of its own: arrows (Up and Down, which move the current entry), pages (Page "
                       "Up and Page Down, which move it a page and back inside the last page), home-end (Home and "
                       "End, which scroll the list from end to end), digits (pairs of digits, 1 2 and 0 6, each "
                       "after a pause, which jump to an entry by its text), scroll-arrows (clicks on the scroll "
                       "bar's up and down arrows, which scroll a row), handle-drag (the scroll bar's handle held "
                       "and moved up and down). Default: arrows."),
        QStringLiteral("list"), QStringLiteral("arrows")},
      blockOption{
        QStringLiteral("block"),
        QStringLiteral("Also run each build's loadbed-load, the test bed with a load of one's choosing, once per "
                       "load, repeatable: KIND:MS[,MS...], the kind sleep or spin (a busy loop on a monotonic "
                       "clock) and the block's length, 0.5 to 100 ms; e.g. --block sleep:1,2,5,10,20,50 "
                       "--block spin:10. The twin stays the unloaded partner of each."),
        QStringLiteral("kind:ms")},
      blockIntervalOption{
        QStringLiteral("block-interval"),
        QStringLiteral("With --block, the load timer's intervals, comma-separated, each load at each: whole ms "
                       "from 0 to 1000 (default 0, a block on every pass of the event loop)."),
        QStringLiteral("ms"), QStringLiteral("0")},
      seedOption{QStringLiteral("seed"),
                 QStringLiteral("Seed for the order of the input phases (default 1)."),
                 QStringLiteral("n"), QStringLiteral("1")},
      jsonOption{
        QStringLiteral("json"),
        QStringLiteral("Where to write every figure and sample; - for standard output, the table then on standard "
                       "error (default loadbed-probe-YYYYMMDD-HHMMSS.json, the time the probe started in UTC)."),
        QStringLiteral("file")},
      chartOption{
        QStringLiteral("chart"),
        QStringLiteral("Where to write the PNG chart (default loadbed-probe-YYYYMMDD-HHMMSS.png, beside the JSON's "
                       "default)."),
        QStringLiteral("file")},
      forceOption{
        QStringLiteral("force"),
        QStringLiteral("Replace the files named for the outputs where they are there already; without it a file "
                       "there is kept and the probe refuses to start.")},
      programArgumentsOption{
        QStringLiteral("program-args"),
        QStringLiteral("Arguments for every program measured, after its own, split at spaces (double quotes "
                       "hold one together), e.g. \"-style fusion\"; named in the report's context."),
        QStringLiteral("arguments")},
      programEnvironmentOption{
        QStringLiteral("program-env"),
        QStringLiteral("A setting of every measured program's environment, repeatable: NAME=VALUE, e.g. "
                       "QT_SCALE_FACTOR=2; named in the report's context. The variables of the matrix's axes and "
                       "of the desktop are the probe's own."),
        QStringLiteral("name=value")},
      scanChartOption{
        QStringLiteral("scan-chart"),
        QStringLiteral("With --block of more than one length, where to write the PNG of key and wheel p50 and p98 "
                       "against the block, beside the mechanism's prediction (default: the chart's name with "
                       "-scan, loadbed-probe-YYYYMMDD-HHMMSS-scan.png)."),
        QStringLiteral("file")},
      displayOption{
        QStringLiteral("display"),
        QStringLiteral("Run on this existing X display instead of a private desktop. The probe then "
                       "sends real input to it."),
        QStringLiteral("name")},
      noWindowManagerOption{
        QStringLiteral("no-window-manager"),
        QStringLiteral("Start no openbox on the private desktop.")},
      stepTimeoutOption{
        QStringLiteral("step-timeout"),
        QStringLiteral("How long a step may take before it counts as failed (default 10000)."),
        QStringLiteral("ms"), QStringLiteral("10000")},
      loadWindowOption{
        QStringLiteral("load-window"),
        QStringLiteral("How long passes per second and CPU use are counted, idle and in the "
                       "dialog (default 1000)."),
        QStringLiteral("ms"), QStringLiteral("1000")},
      quietOption{QStringLiteral("quiet"),
                  QStringLiteral("No progress line.")},
      verboseOption{
        QStringLiteral("verbose"),
        QStringLiteral("Where standard error is no terminal, a line for each step of each run as well, not only "
                       "for each run finished.")},
      jobsOption{
        QStringLiteral("jobs"),
        QStringLiteral("Runs at a time, X11 and Wayland alike, each on a private desktop of its own (Xvfb or a "
                       "headless sway); 1: one desktop for each platform's runs, one run after the other. Default: "
                       "a quarter of the cores (rounded up), at most the number of runs; 1 with --display, which "
                       "measures in one probe, and with --trace, whose recording should cost what it costs alone."),
        QStringLiteral("n")},
      runOption{QStringLiteral("run"), QString(), QStringLiteral("json")},
      compareOption{
        QStringLiteral("compare"),
        QStringLiteral("Measure nothing; compare two sides, A.json B.json, each one report or several of the "
                       "same programs (A1.json,A2.json), each report optionally :BUILD for one build of it. Prints "
                       "the change of key and wheel to paint per configuration in both, with 95 % intervals that "
                       "hold the spread between runs where a side has several (repeats or reports), and marks a "
                       "change after a Benjamini-Hochberg correction over every figure judged (a false-discovery "
                       "rate of 5 %). Takes --pair, --pair-loads, --json, --csv and --markdown, and no option of "
                       "measuring. Exit status: 0 no change marked, 1 a change marked, 2 a wrong command line or "
                       "what is no report, 3 a report that cannot be read or an export that cannot be written.")},
      pairOption{
        QStringLiteral("pair"),
        QStringLiteral("With --compare, repeatable: compare the runs of value A of an axis in A.json with those "
                       "of value B in B.json that are otherwise alike, AXIS=A:B, the axis build, dispatcher, "
                       "platform, accessibility, keys or load (accessibility=off:on, load=sleep:10:sleep:12); "
                       "without it runs that differ on an axis are not compared."),
        QStringLiteral("axis=a:b")},
      pairLoadsOption{
        QStringLiteral("pair-loads"),
        QStringLiteral("With --compare, repeatable: the same as --pair load=A:B, as A=B (sleep:10=sleep:12)."),
        QStringLiteral("A=B")},
      traceOption{
        QStringLiteral("trace"),
        QStringLiteral("Also run each build's loadbed-traced, the test bed recording its GUI thread's event "
                       "deliveries and X events, and split each of its samples into where the time went.")},
      timelineOption{
        QStringLiteral("timeline"),
        QStringLiteral("With --trace, where to write the PNG timeline (default "
                       "loadbed-probe-YYYYMMDD-HHMMSS-timeline.png, beside the JSON's default)."),
        QStringLiteral("file")},
      csvOption{
        QStringLiteral("csv"),
        QStringLiteral("Also write the table's figures as CSV, one row per configuration and figure; - for "
                       "standard output."),
        QStringLiteral("file")},
      markdownOption{
        QStringLiteral("markdown"),
        QStringLiteral("Also write the table's figures as a Markdown table, one row per configuration and "
                       "figure; - for standard output."),
        QStringLiteral("file")},
      analyseOption{
        QStringLiteral("analyse"),
        QStringLiteral("Measure nothing; analyse a report of this probe again: each traced run's samples are split "
                       "anew from the trace kept beside the report (REPORT.traces), as when it was measured, and the "
                       "outputs are written as a measuring probe writes them. Takes --json, --chart, --scan-chart, "
                       "--timeline, --csv, --markdown, --trace-events and --force, and no option of measuring. Exit "
                       "status: 0 or 1 as the report's runs, 2 for what is no report or a kept trace that is no "
                       "trace of its run (truncated, of an unknown kind of record, of a newer version), 3 for a "
                       "report or a kept trace that is missing or cannot be read, or an output that cannot be "
                       "written."),
        QStringLiteral("report")},
      traceEventsOption{
        QStringLiteral("trace-events"),
        QStringLiteral("With --trace, also write the traced runs as Chrome trace events (JSON), for Perfetto "
                       "and chrome://tracing."),
        QStringLiteral("file")}
{
    // Leaves --run out of --help while the parser still accepts it, as it is meant for a probe
    // started by another probe; its description can therefore be empty. No constructor of
    // QCommandLineOption takes flags, so the flag is set in the body, which is why runOption is
    // the one option that is not const. It must be set before addTo(): the parser stores copies,
    // and a flag set on the member later would not reach a parser already filled.
    runOption.setFlags(QCommandLineOption::HiddenFromHelp);
}

// Only fills the parser; the caller still has to run it on the arguments. Call it once for each
// parser, since QCommandLineParser refuses an option whose name it has already. Nothing marks an
// option as repeatable: the parser collects every occurrence of any option, values() returns them
// all and value() the last. So --block sleep:1,2 --block spin:10 gives the two strings "sleep:1,2"
// and "spin:10", and an option described as repeatable has to be read with values(). Splitting at
// the commas or the colon is left to the reader as well.
void ProbeOptionTable::addTo(QCommandLineParser *parser) const
{
    // The line breaks are set by hand, and the continuation lines of the second text start with
    // ten spaces to hang under its first line, so keep both when the wording changes. The second
    // text is about exit statuses and has to stay in step with two other places: writeOutputs(),
    // which returns StepFailed for a failed step and SetupFailed for an output that cannot be
    // written, and the help of --compare, which gives 2 for a wrong command line or no report and
    // 3 for an unreadable report or a failed export.
    cli::describeTool(
        *parser,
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
    // This order is the one --help prints, and it differs from the members' order on purpose of
    // reading only: --program-args comes ahead of --json here, and --trace is followed by the
    // outputs that depend on it. A new member must be added to this list too; left out, it is an
    // unknown option on the command line, and asking the parser for it only warns and finds
    // nothing. Values may themselves hold an equals sign, because the parser splits a long option
    // at the first one: --pair=accessibility=off:on arrives as "accessibility=off:on". A lone "-"
    // after --json is taken as its value.
    parser->addOptions({buildOption, qtOption, dispatcherOption, accessibilityOption, platformsOption, samplesOption,
                        repeatsOption, behavioursOption, behaviourTrialsOption, keysOption, blockOption,
                        blockIntervalOption, seedOption, programArgumentsOption, programEnvironmentOption, jsonOption,
                        chartOption, scanChartOption, forceOption, displayOption,
                        noWindowManagerOption, stepTimeoutOption, loadWindowOption, quietOption, verboseOption, traceOption,
                        timelineOption, csvOption, markdownOption, traceEventsOption, jobsOption, runOption,
                        compareOption, pairOption, pairLoadsOption, analyseOption});
    // One entry stands for both sides, so the usage line shows them together; with an empty syntax
    // string Qt prints the name itself there. The entry is for the help only. The parser neither
    // counts positional arguments nor ties them to --compare, so a missing side, a third one or a
    // stray word in a measuring run parses without an error and has to be caught by the code that
    // reads positionalArguments(). Each side arrives as one string: "A1.json,A2.json:NAME" still
    // has to be split at the comma into two reports, and the build taken off the second.
    parser->addPositionalArgument(
        QStringLiteral("A.json B.json"),
        QStringLiteral("With --compare: the two sides, each REPORT[:BUILD][,REPORT[:BUILD]...]."), QString());
}

} // namespace probe

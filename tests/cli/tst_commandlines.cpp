// The tools' command lines as a user meets them: --version and --help on
// standard output, and each wrong command line refused on standard error with
// the tool's name, the option it is about, and the exit code of the shared
// convention, before anything is started.

#include "testsupport.h"

#include <QtTest>

#include <initializer_list>
#include <tuple>

#include <unistd.h>

namespace {

// A tool under test: the name its messages and version line begin with, and the executable to run.
struct Tool
{
    const char *name;
    QString path;
};

// Both the version and help test and the --help-all test take their rows from this list, so a tool
// added here is covered by both.
QList<Tool> allTools()
{
    return {{"loadbed-probe", testsupport::probePath()},
            {"loadbed-tour", testsupport::tourPath()},
            {"loadbed-monkey", testsupport::monkeyPath()},
            {"loadbed-desktop", testsupport::desktopToolPath()}};
}

// As root in a container or a CI job: no runtime directory of the user's.
QProcessEnvironment withoutRuntimeDirectory()
{
    // A changed copy for the child process; the test's own environment keeps the variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return environment;
}

} // namespace

// Each test slot has a _data slot beside it, which Qt Test calls first to fill a table; the test
// then runs once for each row. A test fetches its columns by name and type, so a column renamed or
// retyped in one slot must be changed in the other too. Every case runs a tool as a process of its
// own and judges it by exit code, standard output and standard error.
class CommandLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void answersVersionAndHelp_data();
    void answersVersionAndHelp();
    void answersHelpAll_data();
    void answersHelpAll();
    void refusesAWrongCommandLine_data();
    void refusesAWrongCommandLine();
    void acceptsACommandLine_data();
    void acceptsACommandLine();
    void needsItsDesktop_data();
    void needsItsDesktop();
};

void CommandLinesTest::answersVersionAndHelp_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    // An empty expected text marks a help row, which the test checks by its parts; the version
    // rows give the whole output, its line end included.
    for (const Tool &tool : allTools()) {
        QTest::addRow("%s --version", tool.name)
            << tool.path << "--version" << QStringLiteral("%1 %2\n").arg(tool.name, LOADBED_VERSION);
        QTest::addRow("%s -v", tool.name)
            << tool.path << "-v" << QStringLiteral("%1 %2\n").arg(tool.name, LOADBED_VERSION);
        QTest::addRow("%s --help", tool.name) << tool.path << "--help" << QString();
    }
}

void CommandLinesTest::answersVersionAndHelp()
{
    QFETCH(QString, tool);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    const testsupport::ToolRun run = testsupport::runTool(tool, {argument}, withoutRuntimeDirectory());
    // A failed QCOMPARE or QVERIFY returns from the test at once, so the later checks can rely on
    // the earlier ones.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QString());
    if (expected.isEmpty()) {
        // The help text may be reworded freely as long as these parts stay. On a failure the whole
        // output is printed, since the missing part alone would say little.
        for (const char *part : {"Usage: ", "--help", "--version", "Exit status:"})
            QVERIFY2(run.standardOutput.contains(QLatin1String(part)), qPrintable(run.standardOutput));
    } else {
        QCOMPARE(run.standardOutput, expected);
    }
}

void CommandLinesTest::answersHelpAll_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("qtOption");  // one of the toolkit's, which --help leaves out
    for (const Tool &tool : allTools()) {
        // The probe is expected to list an option of Qt's GUI application, the others one of the
        // core application's. This is what shows that --help-all gives more than --help.
        const bool gui = QLatin1String(tool.name) == QLatin1String("loadbed-probe");
        // The inner parentheses are needed, as << binds more tightly than the conditional
        // operator.
        QTest::addRow("%s", tool.name) << tool.path << (gui ? "--platform <platformName" : "--qmljsdebugger");
    }
}

// Qt adds --help-all to every tool's --help: it is answered, and nothing
// is measured or written.
void CommandLinesTest::answersHelpAll()
{
    QFETCH(QString, tool);
    QFETCH(QString, qtOption);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The whole test process moves into the temporary directory, so the old place is kept to
    // return to.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(directory.path()));
    // Also where the runtime directory of its own goes, which Qt's parser
    // ending the process must not leave behind.
    QProcessEnvironment environment = withoutRuntimeDirectory();
    environment.insert(QStringLiteral("TMPDIR"), directory.path());
    const testsupport::ToolRun run = testsupport::runTool(tool, {"--help-all"}, environment);
    // Moved back before any result is compared: a failed comparison leaves the function, and the
    // later tests would otherwise run in a directory that is deleted with QTemporaryDir.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QString());
    for (const QString &part : {QStringLiteral("Usage: "), QStringLiteral("--help-all"), QStringLiteral("Exit status:"),
                                qtOption})
        QVERIFY2(run.standardOutput.contains(part), qPrintable(run.standardOutput));
    // The directory that holds the tools' own stays, empty.
    QCOMPARE(QDir(directory.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("loadbed-%1").arg(geteuid())});
    // The listing above covers the top level alone, so the directories of single tools are asked
    // for separately.
    QCOMPARE(testsupport::toolDirectoriesIn(directory.path()), QStringList());
}

// Each row is a tool, its arguments, the exit code and the start of the message. The code is 2
// where the command line itself is refused, and 3 where it reads well but names a file, directory,
// program or build that cannot serve. A row should hold one mistake, with everything else valid,
// or another refusal could come first and hide the one it is about.
void CommandLinesTest::refusesAWrongCommandLine_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString probe = testsupport::probePath();
    const QString tour = testsupport::tourPath();
    const QString monkey = testsupport::monkeyPath();
    const QString desktop = testsupport::desktopToolPath();
    // The upper bound is the largest signed 32-bit number; the message repeats the refused word in
    // quotes.
    QTest::newRow("probe: a word for a number")
        << probe << QStringList{"--samples", "ten"} << 2
        << "loadbed-probe: --samples wants a whole number from 1 to 2147483647, not \"ten\"";
    // The value begins with a dash, yet must be read as the seed and not as an option. The range
    // is that of an unsigned 32-bit number.
    QTest::newRow("probe: a negative seed")
        << probe << QStringList{"--seed", "-1"} << 2
        << "loadbed-probe: --seed wants a whole number from 0 to 4294967295, not \"-1\"";
    // Zero is a whole number, so this row is about the lower bound. The message stops before the
    // range, which the row leaves open.
    QTest::newRow("probe: a time-out of zero")
        << probe << QStringList{"--step-timeout", "0"} << 2 << "loadbed-probe: --step-timeout wants a whole number";
    // The sentence in the middle is from Qt's parser and brings its own full stop, which is why a
    // semicolon follows it directly.
    QTest::newRow("probe: unknown option")
        << probe << QStringList{"--frobnicate"} << 2 << "loadbed-probe: Unknown option 'frobnicate'.; see --help";
    QTest::newRow("probe: an argument it takes none")
        << probe << QStringList{"extra"} << 2 << "loadbed-probe: unexpected argument \"extra\"; see --help";
    // The parent directory does not exist, so the file could not be created at the end; the tool
    // has to find that out before it measures.
    QTest::newRow("probe: JSON in a missing directory")
        << probe << QStringList{"--json", "/nonexistent/probe.json"} << 3
        << "loadbed-probe: cannot write /nonexistent/probe.json";
    QTest::newRow("probe: chart in a missing directory")
        << probe << QStringList{"--chart", "/nonexistent/probe.png"} << 3
        << "loadbed-probe: cannot write /nonexistent/probe.png";
    // One option of two spellings in every tool, the message in the first.
    for (const char *spelling : {"--platform", "--platforms"}) {
        // The probe takes a list: the valid xcb before it must not hide the unknown name, and the
        // message quotes mir alone.
        QTest::addRow("probe: %s of an unknown platform", spelling)
            << probe << QStringList{spelling, "xcb,mir"} << 2 << "loadbed-probe: --platform: unknown \"mir\" (xcb, wayland)";
        QTest::addRow("tour: %s of an unknown platform", spelling)
            << tour << QStringList{spelling, "mir"} << 2 << "loadbed-tour: --platform: \"mir\" is neither xcb nor wayland";
        // A dry run is asked for, so that nothing would be played even if the platform were taken.
        QTest::addRow("monkey: %s of an unknown platform", spelling)
            << monkey << QStringList{"--dry-run", spelling, "mir"} << 2
            << "loadbed-monkey: --platform: \"mir\" is neither xcb nor wayland";
        // A command follows the --, so the refusal is about the platform and not about a missing
        // command.
        QTest::addRow("desktop: %s of an unknown platform", spelling)
            << desktop << QStringList{spelling, "mir", "--", "true"} << 2
            << "loadbed-desktop: --platform: \"mir\" is neither xcb nor wayland";
    }
    // Both names are valid by themselves. The tour does not split the value at the comma, and
    // quotes it whole.
    QTest::newRow("tour: a list of platforms")
        << tour << QStringList{"--platforms", "xcb,wayland"} << 2
        << "loadbed-tour: --platform: \"xcb,wayland\" is neither xcb nor wayland; this tool runs on one";
    // The two paths differ; it is the name qt6 before the equals sign that must be unique.
    QTest::newRow("probe: a build named twice")
        << probe << QStringList{"--build", "qt6=" + testsupport::programPath(), "--build", "qt6=" + testsupport::twinPath()}
        << 2 << "loadbed-probe: --build names qt6 twice";
    QTest::newRow("probe: a dispatcher twice")
        << probe << QStringList{"--dispatchers", "default,default"} << 2
        << "loadbed-probe: --dispatchers names default twice";
    // The repeated value is not next to its first use, so comparing neighbours would not be enough
    // to find it.
    QTest::newRow("probe: accessibility on twice")
        << probe << QStringList{"--accessibility", "on,off,on"} << 2 << "loadbed-probe: --accessibility names on twice";
    // Given in the second spelling, answered in the first, as for an unknown platform.
    QTest::newRow("probe: a platform twice")
        << probe << QStringList{"--platforms", "xcb,xcb"} << 2 << "loadbed-probe: --platform names xcb twice";
    QTest::newRow("probe: a timeline without a trace")
        << probe << QStringList{"--timeline", "timeline.png"} << 2 << "loadbed-probe: --timeline needs --trace";
    // A file name on Linux commonly ends at 255 bytes, far below these 100000. The message shows
    // the first 160 characters, then the full length and the system's reason, so it stays readable
    // on one line.
    QTest::newRow("probe: a name too long for the file system")
        << probe << QStringList{"--json", QString(100000, QLatin1Char('x'))} << 3
        << QStringLiteral("loadbed-probe: cannot write %1... (100000 characters): File name too long")
               .arg(QString(160, QLatin1Char('x')));
    // The two names differ as text but lead to the same file, so comparing the strings would let
    // the chart overwrite the report.
    QTest::newRow("probe: the chart over the report")
        << probe << QStringList{"--json", "same.json", "--chart", "./same.json"} << 2
        << "loadbed-probe: two outputs name one file, ./same.json";
    // Here the paths are absolute, and equal once the step up and back down is resolved.
    QTest::newRow("probe: two exports in one file")
        << probe << QStringList{"--csv", "/tmp/figures", "--markdown", "/tmp/../tmp/figures"} << 2
        << "loadbed-probe: two outputs name one file";
    QTest::newRow("probe: trace events without a trace")
        << probe << QStringList{"--trace-events", "events.json"} << 2
        << "loadbed-probe: --trace-events needs --trace";
    // The load as an axis: each value named before anything runs.
    for (const auto &[row, arguments, exitCode, message] : std::initializer_list<
             std::tuple<const char *, QStringList, int, QString>>{
             {"probe: a block too short", {"--block", "sleep:0.4"}, 2,
              "loadbed-probe: --block: block \"0.4\": a length of 0.5 to 100 ms"},
             {"probe: a block too long", {"--block", "spin:10,101"}, 2,
              "loadbed-probe: --block: block \"101\": a length of 0.5 to 100 ms"},
             {"probe: a block of no length", {"--block", "sleep:1,,2"}, 2,
              "loadbed-probe: --block: block \"\": a length of 0.5 to 100 ms"},
             {"probe: a block as a word", {"--block", "sleep:ten"}, 2,
              "loadbed-probe: --block: block \"ten\": a length of 0.5 to 100 ms"},
             {"probe: an unknown kind of block", {"--block", "nap:5"}, 2,
              "loadbed-probe: --block: unknown block kind \"nap\" (sleep, spin)"},
             {"probe: a block without its kind", {"--block", "5"}, 2,
              "loadbed-probe: --block: block \"5\": KIND:MS[,MS...], for example sleep:1,2,5,10"},
             {"probe: a block twice", {"--block", "sleep:1,2", "--block", "sleep:2"}, 2,
              "loadbed-probe: --block: block \"sleep:2\" names sleep:2 twice"},
             {"probe: an interval without a block", {"--block-interval", "16"}, 2,
              "loadbed-probe: --block-interval needs --block"},
             {"probe: an interval too long", {"--block", "sleep:5", "--block-interval", "0,1001"}, 2,
              "loadbed-probe: --block-interval: interval \"1001\": whole milliseconds from 0 to 1000"},
             {"probe: a negative interval", {"--block", "sleep:5", "--block-interval", "-1"}, 2,
              "loadbed-probe: --block-interval: interval \"-1\": whole milliseconds from 0 to 1000"},
             {"probe: an interval of no length", {"--block", "sleep:5", "--block-interval", "0,,16"}, 2,
              "loadbed-probe: --block-interval: interval \"\": whole milliseconds from 0 to 1000"},
             {"probe: an interval twice", {"--block", "sleep:5", "--block-interval", "16,16"}, 2,
              "loadbed-probe: --block-interval names 16 twice"},
             {"probe: unknown keys", {"--keys", "arrows,diagonal"}, 2,
              "loadbed-probe: --keys: unknown \"diagonal\" (arrows, pages, home-end, digits, scroll-arrows, handle-drag)"},
             {"probe: keys twice", {"--keys", "pages,pages"}, 2, "loadbed-probe: --keys names pages twice"},
             {"probe: scroll bar clicks on Wayland", {"--keys", "digits,scroll-arrows", "--platforms", "xcb,wayland"}, 2,
              "loadbed-probe: --keys scroll-arrows is timed on xcb only: on Wayland the compositor's cursor would "
              "answer it before the program"},
             {"probe: a handle drag on Wayland", {"--platforms", "wayland", "--keys", "handle-drag"}, 2,
              "loadbed-probe: --keys handle-drag is timed on xcb only: on Wayland the compositor's cursor would "
              "answer it before the program"},
             {"probe: a build without the load variant",
              {"--build", "qt6=" + testsupport::programPath() + ",," + testsupport::tracedPath(), "--block", "sleep:5"},
              3, "loadbed-probe: --block: build qt6 has no loadbed-load"},
             {"probe: a run that is no JSON", {"--run", "{"}, 2, "loadbed-probe: --run: unterminated object"},
             {"probe: a run of an unknown program", {"--run", R"({"configuration":{"build":"qt6","program":"x"}})"}, 2,
              "loadbed-probe: --run: configuration.program: unknown \"x\""},
         })
        QTest::newRow(row) << probe << arguments << exitCode << message;
    // The outputs: named, and each in a place of its own.
    for (const auto &[row, arguments, message] : std::initializer_list<std::tuple<const char *, QStringList, QString>>{
             {"probe: a JSON of no name", {"--json", ""}, "loadbed-probe: --json: an empty name; give a file"},
             {"probe: a CSV of no name", {"--csv", ""}, "loadbed-probe: --csv: an empty name; give a file"},
             {"probe: a Markdown of no name", {"--markdown="}, "loadbed-probe: --markdown: an empty name; give a file"},
             {"probe: a chart of no name", {"--chart", ""}, "loadbed-probe: --chart: an empty name; give a file"},
             {"probe: a directory's name", {"--json", "reports/"},
              "loadbed-probe: --json: reports/ names a directory; give a file"},
             {"probe: a directory", {"--csv", "/tmp"}, "loadbed-probe: /tmp: a directory, not a regular file"},
             {"probe: two outputs on standard output", {"--json", "-", "--markdown", "-"},
              "loadbed-probe: two outputs on standard output (-); give all but one a file"},
             {"probe: the chart on standard output", {"--chart", "-"},
              "loadbed-probe: --chart: a PNG goes to a file, not to standard output"},
             {"probe: the timeline on standard output", {"--trace", "--timeline", "-"},
              "loadbed-probe: --timeline: a PNG goes to a file, not to standard output"},
         })
        QTest::newRow(row) << probe << arguments << 2 << message;
    // What the programs measured are given.
    QTest::newRow("probe: no program argument")
        << probe << QStringList{"--program-args", ""} << 2 << "loadbed-probe: --program-args names no argument";
    // There is no equals sign, so no value can be told from the name; an empty value would be
    // another case.
    QTest::newRow("probe: a setting without its value")
        << probe << QStringList{"--program-env", "QT_SCALE_FACTOR"} << 2
        << "loadbed-probe: --program-env: \"QT_SCALE_FACTOR\" is no NAME=VALUE";
    // The equals sign is there, but the name before it is empty.
    QTest::newRow("probe: a setting of no name")
        << probe << QStringList{"--program-env", "=2"} << 2 << "loadbed-probe: --program-env: \"=2\" is no NAME=VALUE";
    // With QT_NO_GLIB set, Qt uses its own dispatcher in place of GLib's. That is what
    // --dispatchers chooses, so a setting from the user could contradict the run's label.
    QTest::newRow("probe: the dispatcher axis as a setting")
        << probe << QStringList{"--program-env", "QT_NO_GLIB=1"} << 2
        << "loadbed-probe: --program-env: QT_NO_GLIB is the probe's own";
    // DISPLAY tells a program which X server to use, so it would send the measured program to
    // another desktop.
    QTest::newRow("probe: the desktop as a setting")
        << probe << QStringList{"--program-env", "DISPLAY=:0"} << 2
        << "loadbed-probe: --program-env: DISPLAY is the probe's own";
    // Words meant as options or modes are not the program's arguments.
    QTest::newRow("tour: a platform as a word")
        << tour << QStringList{"wayland"} << 2
        << "loadbed-tour: unexpected argument \"wayland\" (the program's arguments go after --); see --help";
    // What follows the -- is in order here, and the message must name the word before it.
    QTest::newRow("tour: a word before --")
        << tour << QStringList{"extra", "--", "-style", "fusion"} << 2
        << "loadbed-tour: unexpected argument \"extra\" (the program's arguments go after --)";
    QTest::newRow("monkey: a word")
        << monkey << QStringList{"--dry-run", "soak"} << 2
        << "loadbed-monkey: unexpected argument \"soak\" (the program's arguments go after --)";
    // Both options get a valid number, which leaves the missing --soak as the one thing to refuse.
    for (const char *option : {"--growth-limit", "--sample-interval"}) {
        QTest::addRow("monkey: %s without --soak", option)
            << monkey << QStringList{"--dry-run", option, "10"} << 2
            << QStringLiteral("loadbed-monkey: %1 needs --soak: only a soak samples memory").arg(QLatin1String(option));
    }
    // Unlike the two options above, --warm-up can be satisfied by either of two others, and the
    // message names both.
    QTest::newRow("monkey: --warm-up without --soak or --heap-profile")
        << monkey << QStringList{"--dry-run", "--warm-up", "10"} << 2
        << "loadbed-monkey: --warm-up needs --soak or --heap-profile: only they watch memory grow";
    // The soak is given, so --warm-up and --sample-interval have what they need, and the refusal
    // is about the dry run.
    QTest::newRow("monkey: a soak's dry run")
        << monkey << QStringList{"--dry-run", "--soak", "30", "--warm-up", "10", "--sample-interval", "5"} << 2
        << "loadbed-monkey: --soak plays for a time, which --dry-run has none of";
    // The program exists, so the output is at fault. The message names the directory asked for and
    // the part of its path that is missing.
    QTest::newRow("tour: output in a missing directory")
        << tour << QStringList{"--program", testsupport::programPath(), "--output", "/nonexistent/screenshots"} << 3
        << "loadbed-tour: cannot make /nonexistent/screenshots: /nonexistent is no directory";
    // Another of the parser's own sentences, with its full stop kept before the semicolon.
    QTest::newRow("tour: option without its value")
        << tour << QStringList{"--program"} << 2 << "loadbed-tour: Missing value after '--program'.; see --help";
    // One below the smallest number taken.
    QTest::newRow("monkey: no events")
        << monkey << QStringList{"--dry-run", "--events", "0"} << 2
        << "loadbed-monkey: --events wants a whole number from 1 to 2147483647, not \"0\"";
    // The value is 2 to the power of 32, one above the largest seed; a conversion that wraps round
    // would silently turn it into 0.
    QTest::newRow("monkey: seed beyond 32 bits")
        << monkey << QStringList{"--dry-run", "--seed", "4294967296"} << 2
        << "loadbed-monkey: --seed wants a whole number from 0 to 4294967295, not \"4294967296\"";
    QTest::newRow("monkey: soak and script")
        << monkey << QStringList{"--script", "--soak", "600"} << 2
        << "loadbed-monkey: --soak and --script exclude each other";
    // One above the limit of 100.
    QTest::newRow("monkey: replays beyond the limit")
        << monkey << QStringList{"--dry-run", "--replay-on-failure", "101"} << 2
        << "loadbed-monkey: --replay-on-failure wants a whole number from 0 to 100, not \"101\"";
    // Each option is valid alone; both say what the program is to be started under, and there is
    // room for one.
    QTest::newRow("monkey: heap profile and launcher")
        << monkey << QStringList{"--heap-profile", "--launcher", "valgrind"} << 2
        << "loadbed-monkey: --heap-profile is a launcher of its own; --launcher has no place beside it";
    // The command line reads well, so the code is 3 as for the files that cannot be written.
    QTest::newRow("monkey: no such program")
        << monkey << QStringList{"--program", "/nonexistent/loadbed"} << 3
        << "loadbed-monkey: not an executable: /nonexistent/loadbed";
    // No arguments at all: the tool must ask for a command and not start an empty desktop.
    QTest::newRow("desktop: no command")
        << desktop << QStringList() << 2 << "loadbed-desktop: no command given; see --help";
    // For this tool --accessibility is a plain switch, whereas the probe's option of that name
    // takes a list.
    QTest::newRow("desktop: a value for a switch")
        << desktop << QStringList{"--accessibility=yes", "--", "true"} << 2
        << "loadbed-desktop: Unexpected value after '--accessibility'.; see --help";
}

void CommandLinesTest::refusesAWrongCommandLine()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The paths in the rows are literal, so the run relies on the refusal coming before anything
    // is written to them.
    const testsupport::ToolRun run = testsupport::runTool(tool, arguments, withoutRuntimeDirectory());
    // QTEST compares with the column of that name directly, which is why exitCode is not fetched
    // above.
    QTEST(run.exitCode, "exitCode");
    // Compared from the start, so the tool's name must come first, while a row may leave out the
    // end of a long message.
    QVERIFY2(run.standardError.startsWith(message), qPrintable(run.standardError));
    // Exactly one line: no usage text or second complaint after it, and the line is ended.
    QCOMPARE(run.standardError.count(QLatin1Char('\n')), 1);
    QCOMPARE(run.standardOutput, QString());
}

// The counterpart of the refusals: spellings and forms near to those refused above that must go on
// being taken.
void CommandLinesTest::acceptsACommandLine_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");  // a part of standard output

    const QString monkey = testsupport::monkeyPath();
    QTest::newRow("monkey: --platforms for --platform")
        << monkey << QStringList{"--dry-run", "--events", "3", "--platforms", "wayland"} << "seed";
    // Without the -- the monkey would read -style as an option of its own; after it the words
    // belong to the program.
    QTest::newRow("monkey: the program's arguments after --")
        << monkey << QStringList{"--dry-run", "--events", "3", "--", "-style", "fusion"} << "seed";
    // One synopsis for each way the probe is called, as help2man reads them.
    QTest::newRow("probe: a synopsis per mode")
        << testsupport::probePath() << QStringList{"--help"}
        << "Usage: loadbed-probe [options]\n  or:  loadbed-probe --compare [options] A.json B.json\n";
    // A few words of the help text are enough to notice when the description of the default is
    // changed.
    QTest::newRow("probe: --jobs as the code takes it")
        << testsupport::probePath() << QStringList{"--help"} << "a quarter of";
}

// Each of these is a command line the tool takes: it goes on, and for the
// monkey's dry run prints its events.
void CommandLinesTest::acceptsACommandLine()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    const testsupport::ToolRun run = testsupport::runTool(tool, arguments, withoutRuntimeDirectory());
    // Compared before the exit code, so that a tool that refuses shows its message in the failure
    // and not just a number.
    QCOMPARE(run.standardError, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.standardOutput.contains(output), qPrintable(run.standardOutput));
}

// The rows follow the order of the search: with nothing there Xvfb is missed first, and with Xvfb
// in place the next one missed is openbox.
void CommandLinesTest::needsItsDesktop_data()
{
    QTest::addColumn<QStringList>("onPath");  // the programs there, all others missing
    QTest::addColumn<QString>("message");
    QTest::newRow("no Xvfb") << QStringList() << "Xvfb not found in PATH";
    QTest::newRow("no openbox") << QStringList{"Xvfb"} << "openbox not found in PATH";
}

// The tour's desktop is what it runs on: without it nothing could be run.
void CommandLinesTest::needsItsDesktop()
{
    QFETCH(QStringList, onPath);
    QFETCH(QString, message);
    // This directory becomes the child's whole PATH, so the machine's other programs cannot be
    // found through it.
    QTemporaryDir path;
    QVERIFY(path.isValid());
    for (const QString &program : std::as_const(onPath)) {
        // Searched in the test's own PATH, which is unchanged. The second row therefore needs Xvfb
        // installed, and fails with the program's name where it is not.
        const QString found = QStandardPaths::findExecutable(program);
        QVERIFY2(!found.isEmpty(), qPrintable(program));
        // Linked under its plain name, as that is what a search in PATH looks for.
        QVERIFY(QFile::link(found, QDir(path.path()).filePath(program)));
    }
    QTemporaryDir output;
    QVERIFY(output.isValid());
    QProcessEnvironment environment = withoutRuntimeDirectory();
    // Replaces the inherited value; adding to it would let the installed programs be found after
    // all.
    environment.insert(QStringLiteral("PATH"), path.path());
    const testsupport::ToolRun run = testsupport::runTool(
        testsupport::tourPath(), {"--program", testsupport::programPath(), "--output", output.path()}, environment);
    // The same code as for an unusable file or program: the command line is right, but what it
    // needs is not there.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.standardError.contains(message), qPrintable(run.standardError));
    // The tour must give up before it writes a screenshot or a report into the directory.
    QVERIFY(QDir(output.path()).isEmpty());
}

// Runs the tests with a core application, so the test itself needs no display. The moc file
// included after it is needed because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(CommandLinesTest)
#include "tst_commandlines.moc"

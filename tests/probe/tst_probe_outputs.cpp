// What the probe leaves behind, from real runs: every output whole or not at
// all, the runs an interrupted matrix finished, the exports and the report's
// schema; and what --compare refuses to read.

#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <csignal>

#include <sys/types.h>

namespace {

// A file that can't be opened and text that isn't a JSON object both give an empty object. Lookups
// in it then yield undefined values, so a missing report fails the caller's checks on its
// contents.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Compares the eight bytes every PNG begins with, so an empty or shorter file fails. The image
// data after them is not decoded.
bool isPng(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray("\x89PNG\r\n\x1a\n");
}

// RFC 4180 as the export writes it: quoted fields may hold commas and
// doubled quotes.
QList<QStringList> parseCsv(const QString &text)
{
    // A small state machine over the characters, with quoted telling whether commas and line ends
    // are data. For example a,"b,""c""" and CRLF give one row of two fields: a, and b,"c".
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // The doubled quote has to be tried before the single one: it adds one quote and skips
            // its partner, while a quote standing alone closes the field.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            // A field takes its end from the comma or the CRLF, not from its closing quote, so two
            // commas in a row give an empty field.
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            // Steps over the line feed of the pair. A carriage return or line feed on its own is
            // kept as part of the field.
            ++i;
        } else {
            field += c;
        }
    }
    // A row is added when its CRLF is read, so text after the last CRLF is not returned.
    return rows;
}

} // namespace

// Runs the real tools as child processes and judges them by exit status, standard streams and the
// files left behind. Qt Test feeds each slot ending in _data to the slot of the same name, once
// per row. The cases share one temporary directory, so a new case needs file names of its own
// there or has to remove old ones first.
class ProbeOutputsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsTheOldFileOnAFullFileSystem_data();
    void keepsTheOldFileOnAFullFileSystem();
    void keepsTheRunsFinishedBeforeASignal_data();
    void keepsTheRunsFinishedBeforeASignal();
    void exportsARealRun();
    void placesItsOutputs_data();
    void placesItsOutputs();
    void refusesAReportItCannotTrust_data();
    void refusesAReportItCannotTrust();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    QString bedBuild() const;

    QTemporaryDir directory;
};

// Qt Test runs this before the cases, and a failure here stops them all: without the directory no
// output path would be usable.
void ProbeOutputsTest::initTestCase()
{
    QVERIFY(directory.isValid());
}

// One build named bed with three programs separated by commas. With a single dispatcher the matrix
// therefore has three runs, the count exportsARealRun expects.
QString ProbeOutputsTest::bedBuild() const
{
    return QStringLiteral("bed=%1,%2,%3").arg(testsupport::programPath(), testsupport::twinPath(),
                                             testsupport::tracedPath());
}

// Returns the path, or an empty string when the file can't be opened or not all bytes are taken.
// Callers have to test for the empty string before passing the path on. A file of the same name is
// replaced.
QString ProbeOutputsTest::writeFile(const QString &name, const QByteArray &content)
{
    QString path = directory.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return path;
}

// A file system of 16 KiB that a filler has filled, in a mount namespace of
// the test's own so that nobody else sees it: the tool's output does not
// fit, and the file it would replace (--force) must stay as it was.
void ProbeOutputsTest::keepsTheOldFileOnAFullFileSystem_data()
{
    // Each row names the tool, the one file expected to fail and the command line. FULL is a
    // placeholder, as the path of the mount point is put in by the test itself.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("output");  // the file in the full directory
    QTest::addColumn<QStringList>("arguments");  // FULL for that directory

    // The output not under test goes to the ordinary directory, so that the full file system can
    // fail just one of the two. The next row swaps the roles of report and chart.
    QTest::newRow("probe's report")
        << testsupport::probePath() << "r.json"
        << QStringList{"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--dispatchers",
                       "default", "--behaviours", "none", "--samples", "3", "--quiet", "--force", "--json", "FULL/r.json", "--chart",
                       directory.filePath("full-fs.png")};
    QTest::newRow("probe's chart")
        << testsupport::probePath() << "r.png"
        << QStringList{"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--dispatchers",
                       "default", "--behaviours", "none", "--samples", "3", "--quiet", "--force", "--json",
                       directory.filePath("full-fs.json"), "--chart", "FULL/r.png"};
    // The tour is given a directory rather than a file, so the row's output has to be the name the
    // tour itself chooses inside it.
    QTest::newRow("tour's screenshot") << testsupport::tourPath() << "window-and-dialog.png"
                                       << QStringList{"--program", testsupport::programPath(), "--output", "FULL"};
}

void ProbeOutputsTest::keepsTheOldFileOnAFullFileSystem()
{
    QFETCH(QString, tool);
    QFETCH(QString, output);
    QFETCH(QStringList, arguments);
    // Tries the namespace with a harmless command first, so that a machine which doesn't allow it
    // skips the case instead of failing it.
    if (testsupport::runTool(QStringLiteral("unshare"), {"-m", "true"}).exitCode != 0) {
        // QSKIP, a variadic macro, trips clang's -Wpedantic with one argument.
        QTest::qSkip("no private mount namespace here (unshare -m needs root): the full file system is not tested",
                     __FILE__, __LINE__);
        return;
    }

    // Only the mount point exists outside the namespace. The tmpfs mounted on it is visible to the
    // script and its children alone, so what became of the old file has to be read inside the
    // script.
    const QString full = directory.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(full));
    // Replaces the placeholder inside longer arguments too: FULL/r.json becomes the mount point
    // followed by /r.json. The match is case-sensitive, so full-fs.png stays as it is.
    arguments.replaceInStrings(QStringLiteral("FULL"), full);
    // The old file first, then a filler up to the last block.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=16k loadbed-full \"$1\" || exit 100\n"
        "printf 'the old file' > \"$1/$2\"\n"
        "dd if=/dev/zero of=\"$1/filler\" bs=1k 2>/dev/null\n"
        "shift 2\n"
        "\"$@\" >/dev/null\n"
        "echo \"exit $?\" >&2\n"
        "echo \"kept: $(cat \"$FULL_OUTPUT\")\" >&2\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script's shift 2 drops the directory and the file name to leave the tool's command line
    // in "$@". The path for the closing cat therefore has to come through the environment.
    environment.insert(QStringLiteral("FULL_OUTPUT"), full + QLatin1Char('/') + output);
    // The word sh after the script fills $0, which makes full $1 and output $2. The tool's
    // standard output is thrown away; its messages and the script's own exit and kept lines arrive
    // together on standard error.
    const testsupport::ToolRun run = testsupport::runTool(
        QStringLiteral("unshare"),
        QStringList{"-m", "sh", "-c", script, "sh", full, output, tool} + arguments, environment);
    // 100 is the script's own status for a failed mount. Otherwise the script ends with an echo,
    // so the tool's status has to be read from the exit line and not from exitCode.
    if (run.exitCode == 100) {
        QTest::qSkip(qPrintable(QStringLiteral("tmpfs cannot be mounted here: ") + run.standardError),
                     __FILE__, __LINE__);
        return;
    }
    // The line end belongs to the match: without it a status such as 30 would pass as well.
    QVERIFY2(run.standardError.contains(QStringLiteral("exit 3\n")), qPrintable(run.standardError));
    QVERIFY2(run.standardError.contains(QStringLiteral("cannot write ")
                                        + full + QLatin1Char('/') + output + QStringLiteral(": No space left on device")),
             qPrintable(run.standardError));
    // The whole content is compared up to the line end, so a file cut short, emptied, removed or
    // partly overwritten fails here.
    QVERIFY2(run.standardError.contains(QStringLiteral("kept: the old file\n")), qPrintable(run.standardError));
    // The tool must not announce an output it failed to put in place.
    QVERIFY2(!run.standardError.contains(QStringLiteral("wrote ")), qPrintable(run.standardError));
}

// Ctrl-C once the first run is done: the report holds the finished runs,
// marked interrupted, and the chart shows them; the status stays 128+N.
void ProbeOutputsTest::keepsTheRunsFinishedBeforeASignal_data()
{
    // The arguments vary the matrix, and firstRunDone is the text in the progress that tells when
    // to send the signal.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("firstRunDone");  // in the progress

    QTest::newRow("one desktop") << QStringList{"--dispatchers", "default,no-glib", "--jobs", "1"} << QByteArray("[1/2 ");
    // Two dispatchers times two accessibility settings make four runs, so with two jobs there is
    // still work left when the first one ends. The marker fits whichever run finishes first.
    QTest::newRow("--jobs 2") << QStringList{"--dispatchers", "default,no-glib", "--accessibility", "off,on", "--jobs",
                                             "2"}
                              << QByteArray(": done");
}

void ProbeOutputsTest::keepsTheRunsFinishedBeforeASignal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, firstRunDone);
    const QString json = directory.filePath(QStringLiteral("interrupted.json"));
    const QString chart = directory.filePath(QStringLiteral("interrupted.png"));
    // Both rows write to the same two paths. Files left by the first row would otherwise satisfy
    // the checks of the second.
    QFile::remove(json);
    QFile::remove(chart);
    // The process is started directly, not through runTool, because the test has to read its
    // progress and signal it while it runs.
    QProcess probe;
    probe.start(testsupport::probePath(),
                QStringList{"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--behaviours", "none",
                            "--samples", "20", "--json", json, "--chart", chart}
                    + arguments);
    // waitForReadyRead watches the current read channel, which is standard output by default. The
    // progress comes on standard error, so without this line the loop would wait on the wrong
    // stream.
    probe.setReadChannel(QProcess::StandardError);
    QByteArray progress;
    // The text is gathered before it is searched, so a marker split between two reads is still
    // found. The loop also ends when nothing arrives for two minutes or the probe exits, and the
    // next check then fails with the progress so far.
    while (!progress.contains(firstRunDone) && probe.waitForReadyRead(120000))
        progress += probe.readAllStandardError();
    QVERIFY2(progress.contains(firstRunDone), progress.constData());
    QVERIFY(testsupport::signalProcess(probe, SIGINT));
    QVERIFY(probe.waitForFinished(120000));
    progress += probe.readAllStandardError();

    // SIGINT is 2, so the status is 128 + 2 = 130. NormalExit is required as well: the probe has
    // to handle the signal and exit by itself, not be killed by it.
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 130, progress.constData());
    const QJsonObject report = readJson(json);
    QVERIFY2(report.value(QStringLiteral("interrupted")).toBool(), progress.constData());
    const QJsonArray runs = report.value(QStringLiteral("runs")).toArray();
    // The first run was done before the signal was sent, so at least that one must be in the
    // report. The loop below would pass on an empty list.
    QVERIFY2(!runs.isEmpty(), progress.constData());
    // A run cut short by the signal must not be listed as a failed one.
    for (const auto &run : runs)
        QVERIFY(run.toObject().value(QStringLiteral("succeeded")).toBool());
    QVERIFY(isPng(chart));
    QVERIFY(QString::fromUtf8(probe.readAllStandardOutput()).contains(QStringLiteral("INTERRUPTED")));
}

// The exports of one traced run of each program: the CSV's columns and
// rows, the Markdown table, the trace events in order, and the report valid
// against its schema.
void ProbeOutputsTest::exportsARealRun()
{
    const QString json = directory.filePath(QStringLiteral("exported.json"));
    const QString csv = directory.filePath(QStringLiteral("exported.csv"));
    const QString markdown = directory.filePath(QStringLiteral("exported.md"));
    const QString events = directory.filePath(QStringLiteral("exported-events.json"));
    // One run of the tool writes every kind of export, so the formats can be checked against each
    // other. The program arguments go in as one string with quotes and must come out below as the
    // two words -style and fusion.
    const testsupport::ToolRun run = testsupport::runTool(
        testsupport::probePath(),
        {"--build", bedBuild(), "--dispatchers", "default", "--behaviours", "wheel-then-leave", "--samples", "10",
         "--trace", "--quiet", "--json", json,
         "--chart", directory.filePath("exported.png"), "--timeline", directory.filePath("exported-timeline.png"),
         "--csv", csv, "--markdown", markdown, "--trace-events", events, "--program-args", "-style \"fusion\"",
         "--program-env", "QT_SCALE_FACTOR=1"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    const QJsonObject report = readJson(json);
    const QJsonArray reportRuns = report.value(QStringLiteral("runs")).toArray();
    // One build, one dispatcher and three programs: 1 x 1 x 3 = 3 runs.
    QCOMPARE(reportRuns.size(), 3);

    // The context: what ran, when, on what machine, amid what load.
    const QJsonObject context = report.value(QStringLiteral("context")).toObject();
    QVERIFY(context.value(QStringLiteral("toolVersion")).toString().startsWith(QStringLiteral("loadbed-probe ")));
    const QJsonArray commandLine = context.value(QStringLiteral("commandLine")).toArray();
    QVERIFY(commandLine.contains(QStringLiteral("--trace")) && commandLine.contains(json));
    const QDateTime startedAt = QDateTime::fromString(context.value(QStringLiteral("startedAt")).toString(), Qt::ISODate);
    // A time with no zone in its text would be read as local time. Asking for UTC therefore also
    // checks that the report states the zone.
    QVERIFY(startedAt.isValid() && startedAt.timeSpec() == Qt::UTC);
    QVERIFY(qAbs(startedAt.secsTo(QDateTime::currentDateTimeUtc())) < 900);
    // What every program was given, as one value for the matrix.
    QCOMPARE(context.value(QStringLiteral("programArguments")).toArray(), QJsonArray({"-style", "fusion"}));
    QCOMPARE(context.value(QStringLiteral("programEnvironment")).toArray(), QJsonArray({"QT_SCALE_FACTOR=1"}));
    const QJsonObject host = context.value(QStringLiteral("host")).toObject();
    QVERIFY(host.value(QStringLiteral("kernel")).toString().startsWith(QStringLiteral("Linux ")));
    QCOMPARE(host.value(QStringLiteral("cores")).toInt(), QThread::idealThreadCount());
    // A missing value reads as 0, so this fails for an absent field as well as for a zero.
    QVERIFY(host.value(QStringLiteral("memoryKiB")).toDouble() > 0);
    for (const char *when : {"before", "after"})
        QCOMPARE(context.value(QStringLiteral("loadAverage")).toObject().value(QLatin1String(when)).toArray().size(), 3);
    QVERIFY(context.value(QStringLiteral("xServerVersion")).toString().contains(QStringLiteral("X.Org")));
    QVERIFY(context.value(QStringLiteral("windowManagerVersion")).toString().startsWith(QStringLiteral("Openbox")));
    // An absent key gives an undefined value, for which isNull() is false. The field must be there
    // and hold null when no compositor runs.
    QVERIFY(context.value(QStringLiteral("compositorVersion")).isNull());
    QVERIFY2(run.standardOutput.contains(QStringLiteral("\nContext: loadbed-probe ")), qPrintable(run.standardOutput));

    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(csvFile.readAll()));
    const QStringList columns{"configuration", "build", "dispatcher", "program", "accessibility", "platform",
                              "load", "block_ms", "interval_ms", "qt", "status", "figure", "value", "unit"};
    // constFirst() on an empty list is undefined, so this check has to come before it.
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows.constFirst(), columns);
    QMap<QString, int> figuresPerConfiguration;
    // Starts after the header. The value column holds one figure per row, so counting rows by
    // configuration counts the figures of each run.
    for (int i = 1; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).size(), columns.size());
        ++figuresPerConfiguration[rows.at(i).constFirst()];
    }
    QCOMPARE(figuresPerConfiguration.size(), 3);
    // The test bed's and the twin's runs alone take the behaviour checks:
    // trials and held.
    QCOMPARE(figuresPerConfiguration.value("bed default loadbed"),
             figuresPerConfiguration.value("bed default traced") + 2);
    // Columns are taken by position in the header checked above: 0 is the configuration, 11 the
    // figure, 12 its value and 13 its unit.
    const auto trials = std::find_if(rows.cbegin(), rows.cend(), [](const QStringList &row) {
        return row.at(0) == QLatin1String("bed default loadbed") && row.at(11) == QLatin1String("wheel_then_leave_trials");
    });
    QVERIFY(trials != rows.cend());
    QCOMPARE(trials->at(12), QStringLiteral("8"));
    const auto keyP50 = std::find_if(rows.cbegin(), rows.cend(), [](const QStringList &row) {
        return row.at(0) == QLatin1String("bed default loadbed") && row.at(11) == QLatin1String("key_p50");
    });
    QVERIFY(keyP50 != rows.cend());
    bool isNumber = false;
    QVERIFY(keyP50->at(12).toDouble(&isNumber) > 0 && isNumber);
    QCOMPARE(keyP50->at(13), QStringLiteral("ms"));
    // The test bed's load, in numbers.
    QCOMPARE(keyP50->mid(6, 3), (QStringList{"sleep", "10", "0"}));

    QFile markdownFile(markdown);
    QVERIFY(markdownFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(markdownFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The table has a line for each CSV row, header included, plus the separator under the header:
    // rows.size() + 1.
    QCOMPARE(lines.size(), rows.size() + 1);
    QCOMPARE(lines.at(0), QStringLiteral("| ") + columns.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("| --- |")));
    // 14 columns need 15 bars. One more would mean a cell holds a bar of its own, which would
    // shift the cells after it.
    for (const QString &line : lines)
        QCOMPARE(line.count(QLatin1Char('|')), columns.size() + 1);

    // One process per run that was traced, slices in order on its time line.
    const QJsonArray traceEvents = readJson(events).value(QStringLiteral("traceEvents")).toArray();
    QVERIFY(!traceEvents.isEmpty());
    // Keyed by pid, because time order is required within one process and not across the file. A
    // pid not yet seen starts at 0, so a negative first time fails too.
    QMap<int, double> lastSliceUs;
    int slicesOfAFractionOfAMicrosecond = 0;
    QMap<QString, int> phases;
    QMap<QString, int> names;
    QStringList processes;
    for (const auto &value : traceEvents) {
        const QJsonObject event = value.toObject();
        // In the trace event format M is metadata, X a slice with a start and a duration, and i an
        // instant. Every phase is counted, but the order and duration checks below apply to
        // slices.
        const QString phase = event.value(QStringLiteral("ph")).toString();
        ++phases[phase];
        ++names[event.value(QStringLiteral("name")).toString()];
        const int pid = event.value(QStringLiteral("pid")).toInt();
        if (phase == QLatin1String("M") && event.value(QStringLiteral("name")).toString() == QLatin1String("process_name"))
            processes << event.value(QStringLiteral("args")).toObject().value(QStringLiteral("name")).toString();
        if (phase != QLatin1String("X"))
            continue;
        const double ts = event.value(QStringLiteral("ts")).toDouble();
        // The default of -1 makes a slice without a duration fail instead of passing as 0.
        QVERIFY2(event.value(QStringLiteral("dur")).toDouble(-1) >= 0, qPrintable(QJsonDocument(event).toJson()));
        // Equal times are allowed, as slices may start together.
        QVERIFY2(ts >= lastSliceUs.value(pid, 0), qPrintable(QJsonDocument(event).toJson()));
        const double duration = event.value(QStringLiteral("dur")).toDouble();
        if (duration != std::floor(duration))
            ++slicesOfAFractionOfAMicrosecond;
        lastSliceUs[pid] = ts;
    }
    // Of the three programs run, just the traced one may appear as a process.
    QCOMPARE(processes, QStringList{"bed default traced"});
    QVERIFY(phases.value("X") > 0);
    // The trace's ns, not whole µs.
    QVERIFY(slicesOfAFractionOfAMicrosecond > 0);
    QVERIFY(phases.value("i") >= 20);  // each input sent, and its damage
    // GLib's iterations around the inputs; Qt 6 names the sources they
    // dispatch.
    QVERIFY(names.value(QStringLiteral("poll")) > 0);
    if (QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)) {
        for (const char *source : {"posted source", "idle-timers source", "xcb source", "xcb source ready"})
            QVERIFY2(names.value(QLatin1String(source)) > 0, source);
    }

    // Done last, because a missing means of checking ends the case as skipped: everything above
    // has been verified by then.
    const testsupport::SchemaCheck schema = testsupport::checkAgainstReportSchema(json);
    if (!schema.checked) {
        const QString why = schema.problem + QStringLiteral(": the report is not checked against its schema");
        QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
        return;
    }
    QVERIFY2(schema.problem.isEmpty(), qPrintable(schema.problem));
}

void ProbeOutputsTest::placesItsOutputs_data()
{
    // OLD stands for the earlier report's path, which isn't known until the test has made its
    // working directory.
    QTest::addColumn<QStringList>("arguments");  // OLD: a report there already
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardOutput");  // what it starts with
    QTest::addColumn<QString>("standardError");   // a part of it
    QTest::addColumn<bool>("oldKept");

    QTest::newRow("an earlier report kept") << QStringList{"--json", "OLD"} << 2 << QString()
                                            << "is there already; name another file, or replace it with --force"
                                            << true;
    QTest::newRow("an earlier report replaced") << QStringList{"--json", "OLD", "--force"} << 0 << "Steps and load"
                                                << "loadbed-probe: wrote " << false;
    // The report where a pipe reads it, the table out of its way.
    QTest::newRow("the JSON on standard output") << QStringList{"--json", "-"} << 0 << "{" << "Steps and load" << true;
    QTest::newRow("the CSV on standard output") << QStringList{"--csv", "-"} << 0 << "configuration," << "Steps and load"
                                                << true;
    QTest::newRow("the Markdown on standard output") << QStringList{"--markdown", "-"} << 0 << "| configuration |"
                                                     << "Steps and load" << true;
}

// Where a run puts what it measured: named by its start where nothing is
// asked, never over an earlier report unless told, and on standard output
// for "-".
void ProbeOutputsTest::placesItsOutputs()
{
    QFETCH(QStringList, arguments);
    // A fresh working directory for each row: outputs with default names land in the current
    // directory, and the file count at the end must not include those of another row.
    QTemporaryDir working;
    QVERIFY(working.isValid());
    const QString old = QDir(working.path()).filePath(QStringLiteral("old.json"));
    const QByteArray oldContent("{\"an earlier\": \"report\"}\n");
    {
        // The block closes the file, and so flushes it, before the probe looks for it.
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(oldContent) == oldContent.size());
    }
    // Anchored, so that an argument is replaced only when it is exactly OLD.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^OLD$")), old);
    QProcess probe;
    probe.setWorkingDirectory(working.path());
    probe.start(testsupport::probePath(),
                QStringList{"--build", QStringLiteral("bed=%1").arg(testsupport::programPath()), "--dispatchers",
                            "default", "--samples", "3", "--behaviours", "none", "--load-window", "200", "--quiet"}
                    + arguments);
    QVERIFY(probe.waitForFinished(240000));
    const QString written = QString::fromUtf8(probe.readAllStandardOutput());
    const QString told = QString::fromUtf8(probe.readAllStandardError());
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);
    QFETCH(bool, oldKept);
    QTEST(probe.exitCode(), "exitCode");
    QVERIFY2(written.startsWith(standardOutput), qPrintable(written.left(400)));
    QVERIFY2(told.contains(standardError), qPrintable(told));
    QFile file(old);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared with the flag in both directions: a refused or unrelated run must leave the bytes
    // alone, and --force must really have changed them.
    QCOMPARE(file.readAll() == oldContent, oldKept);
    // Parsing fails if anything follows the JSON, so this also proves that the table did not leak
    // into standard output.
    if (written.startsWith(QLatin1Char('{')))
        QVERIFY(QJsonDocument::fromJson(written.toUtf8()).object().contains(QStringLiteral("runs")));
    // The outputs not asked for, each named by the run's start in UTC.
    QStringList expected{QStringLiteral("old.json")};
    const QStringList files = QDir(working.path()).entryList(QDir::Files, QDir::Name);
    if (probe.exitCode() == 0) {
        static const QRegularExpression timed(QStringLiteral(R"(^loadbed-probe-\d{8}-\d{6}\.(json|png)$)"));
        for (const QString &name : files)
            QVERIFY2(name == QLatin1String("old.json") || timed.match(name).hasMatch(), qPrintable(name));
        // With --json the report goes to old.json or standard output, leaving old.json and a timed
        // chart: 2 files. With --csv or --markdown alone a timed report joins them: 3.
        const bool jsonElsewhere = arguments.contains(QStringLiteral("--json"));
        QCOMPARE(files.size(), jsonElsewhere ? 2 : 3);
    } else {
        // A refused run must leave nothing new behind, not even a chart.
        QCOMPARE(files, expected);
    }
}

void ProbeOutputsTest::refusesAReportItCannotTrust_data()
{
    // The sample is spliced in as raw JSON text, so a row can hold a value of the wrong type. An
    // empty one selects the case of the oversized file.
    QTest::addColumn<QByteArray>("sample");  // the first key sample of a report
    QTest::addColumn<QString>("message");

    QTest::newRow("a latency as a string") << QByteArray(R"({"waitMs": 0, "latencyMs": "12.5"})")
                                           << "runs[0].keyToPaint.samples[0].latencyMs: not a number";
    QTest::newRow("a negative latency") << QByteArray(R"({"waitMs": 0, "latencyMs": -3})")
                                        << "runs[0].keyToPaint.samples[0].latencyMs: -3 is out of range";
    // Near the largest double but still finite, so it parses as a number and has to be refused by
    // the range check.
    QTest::newRow("a latency of 1.7e308") << QByteArray(R"({"waitMs": 0, "latencyMs": 1.7e308})")
                                          << "runs[0].keyToPaint.samples[0].latencyMs: 1.7e+308 is out of range";
    QTest::newRow("no latency") << QByteArray(R"({"waitMs": 0})")
                                << "runs[0].keyToPaint.samples[0].latencyMs: missing";
    QTest::newRow("an echo as true") << QByteArray(R"({"waitMs": 0, "latencyMs": 4, "echoMs": true})")
                                     << "runs[0].keyToPaint.samples[0].echoMs: not a number";
    QTest::newRow("a sample as a number") << QByteArray("4") << "runs[0].keyToPaint.samples[0]: not an object";
    QTest::newRow("a file over the limit") << QByteArray() << "1073741824 bytes, larger than any report of this probe (at most 134217728 bytes)";
}

void ProbeOutputsTest::refusesAReportItCannotTrust()
{
    QFETCH(QByteArray, sample);
    QFETCH(QString, message);
    // Ten good samples with latencies 5 to 14. With the one put in front they make the 11 that
    // samplesPerMeasure states, so the count gives no reason to refuse the report.
    QByteArray samples;
    for (int i = 0; i < 10; ++i)
        samples += QByteArray(R"(, {"waitMs": 0, "latencyMs": )") + QByteArray::number(5 + i) + "}";
    // Puts the sample first in both measures, which is why the expected messages speak of
    // samples[0]. They name keyToPaint, although wheelToPaint holds the same sample.
    const auto reportWith = [&samples](const QByteArray &first) {
        return QByteArray(R"({"tool": "loadbed-probe", "formatVersion": 3, "samplesPerMeasure": 11,)"
                          R"( "runs": [{"build": "qt6", "dispatcher": "default", "program": "loadbed",)"
                          R"( "keyToPaint": {"samples": [)")
            + first + samples + R"(]}, "wheelToPaint": {"samples": [)" + first + samples + "]}}]}";
    };
    const QByteArray trusted = reportWith(R"({"waitMs": 0, "latencyMs": 5})");
    const QString good = writeFile(QStringLiteral("trusted.json"), trusted);
    // The two reports differ in their first sample alone, so a refusal can be put down to it. For
    // the oversized case the content is the same and the size is what differs.
    const QString bad = writeFile(QStringLiteral("untrusted.json"), sample.isEmpty() ? trusted : reportWith(sample));
    QVERIFY(!good.isEmpty() && !bad.isEmpty());
    if (sample.isEmpty()) {
        // Sparse: a size beyond the limit without writing it.
        QFile file(bad);
        // 1 << 30 is 1073741824 bytes, the size the message quotes, and eight times the limit of
        // 134217728.
        QVERIFY(file.resize(qint64(1) << 30));
    }
    const testsupport::ToolRun run = testsupport::runTool(testsupport::probePath(), {"--compare", good, bad});
    QCOMPARE(run.exitCode, 2);
    // The message must carry the second file's path, so the user learns which of the two reports
    // was refused.
    QVERIFY2(run.standardError.contains(QStringLiteral("loadbed-probe: ") + bad + QStringLiteral(": ") + message),
             qPrintable(run.standardError));
    // No comparison may be printed, not even in part, once one of the reports is refused.
    QVERIFY(run.standardOutput.isEmpty());
}

// The test itself opens no window, so it runs on a core application and needs no display of its
// own.
QTEST_GUILESS_MAIN(ProbeOutputsTest)
#include "tst_probe_outputs.moc"

/*
 * Compares two sides, each made of one or more reports, and writes the result as text and in the
 * formats asked for. The cheap checks come first: the pairs, the number of sides, then the export
 * paths; after that the reports are read, the first side before the second. One list of the
 * reports read so far is passed through both sides to refuse runs that would count twice. The exit
 * status tells a marked change apart from a comparison without one.
 */
#include "comparecommand.h"

#include "atomicfile.h"
#include "commandline.h"
#include "compare.h"
#include "comparejson.h"
#include "csvexport.h"
#include "inputfile.h"
#include "jsonreport.h"
#include "markdownexport.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <memory>
#include <vector>

namespace probe {

namespace {

// A report read, and which file it came from: one report named twice
// would count its runs twice, and narrow the intervals as if it were two.
struct ReadReport
{
    // The path without its build suffix; an empty build stands for all builds of the report.
    QString path;
    QString build;
    cli::InputFile file;
    // The side the report was named on, which lets the message for a duplicate say whether both
    // names are on one side.
    bool before = true;
};

// Whether two names of reports share runs: one file, and the same build of
// it or all of it on either. Two builds of one report (probe.json:debian
// probe.json:stock) share none.
bool shareRuns(const ReadReport &first, const ReadReport &second)
{
    // The files themselves are compared, not the names they were given by. For one file, "a.json"
    // and "a.json:debian" share runs, as the empty build includes debian, while "a.json:debian"
    // and "a.json:stock" do not.
    return first.file.isSameFileAs(second.file)
        && (first.build == second.build || first.build.isEmpty() || second.build.isEmpty());
}

// REPORT or REPORT:BUILD, the one build of the report to compare; refused
// at once where one read before shares its runs.
int readComparedReport(const QString &argument, bool before, ComparedReport *side, QList<ReadReport> *read)
{
    ReadReport file;
    file.path = argument;
    file.before = before;
    // The last colon splits, so "run:1/probe.json:debian" gives the path "run:1/probe.json" and
    // the build "debian". An argument that exists as a file is taken whole, colons included, and a
    // colon at the very start never splits, as it would leave an empty path. With nothing after
    // the colon the build stays empty and means the whole report.
    const int colon = int(argument.lastIndexOf(QLatin1Char(':')));
    if (!QFileInfo::exists(argument) && colon > 0) {
        file.path = argument.left(colon);
        file.build = argument.mid(colon + 1);
    }
    const QString &path = file.path;
    QString error;
    if (const int code = cli::readInputFile(path, maximumReportBytes, QStringLiteral("any report of this probe"),
                                            &file.file, &error))
        return cli::fail(code, error);
    // The list holds the reports of both sides, so a repetition is found across them too. It is
    // checked after the file is opened, whose identity it needs, but before the costly parsing.
    for (const ReadReport &earlier : std::as_const(*read)) {
        if (shareRuns(earlier, file))
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--compare: %1 and %2 are the same report%3, whose runs would count "
                                            "twice; name each once")
                                 .arg(earlier.path, path,
                                      earlier.before == before ? QStringLiteral(" on one side")
                                                               : QStringLiteral(" on both sides")));
    }
    Report report;
    QList<RunLatencies> runLatencies;
    {
        // The block ends the life of the parsed document before the compared report is built from
        // what was read.
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.file.contents, &parseError);
        // Neither the text nor the parsed document is needed once read: a
        // large report is not held twice while the next is read.
        file.file.contents = QByteArray();
        error = document.isObject() ? QString() : QStringLiteral("not a report of loadbed-probe (no JSON object: %1)")
                                                      .arg(parseError.errorString());
        // An error set above skips fromJson; otherwise error is empty here and fromJson fills it
        // when it fails.
        if (!error.isEmpty() || !fromJson(document.object(), &report, &runLatencies, &error))
            return cli::fail(cli::BadCommandLine, QStringLiteral("%1: %2").arg(path, error));
    }
    // Added only once it has been parsed, with its contents already emptied, so the list keeps
    // little more than names and file identities.
    read->append(file);
    *side = ComparedReport::of(argument, report, runLatencies, file.build);
    // A mistyped build is refused rather than compared as a side without runs. The builds found
    // are listed once each, in the order of the runs, to show what could have been named.
    if (!side->build.isEmpty()) {
        QStringList builds;
        for (const ComparedRun &run : std::as_const(side->runs)) {
            if (!builds.contains(run.configuration.build))
                builds << run.configuration.build;
        }
        if (!builds.contains(side->build))
            return cli::fail(cli::BadCommandLine, QStringLiteral("%1 has no build \"%2\" (it has %3)")
                                                      .arg(path, side->build, builds.join(QLatin1String(", "))));
    }
    return cli::Done;
}

// A side: one report, or several separated by commas (REPORT[:BUILD],...),
// a file whose own name holds a comma taken whole.
int readSide(const QString &argument, bool before, ComparedSide *side, QList<ReadReport> *read)
{
    side->name = argument;
    // Empty parts are dropped, so "a.json,,b.json" names two reports, and a lone "," names none
    // and is refused below.
    const QStringList reports = QFileInfo::exists(argument) ? QStringList{argument}
                                                            : argument.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (reports.isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("--compare: a side names no report"));
    for (const QString &report : reports) {
        ComparedReport compared;
        if (const int code = readComparedReport(report, before, &compared, read))
            return code;
        // Reports join the side in the order they were named; the first that fails ends the
        // reading, and its status is passed on.
        side->reports << compared;
    }
    return cli::Done;
}

QStringList exportsOf(const CompareOptions &options)
{
    QStringList paths;
    for (const QString &path : {options.json, options.csv, options.markdown}) {
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

// The exports asked for, each to a regular file of its own or one of them
// to standard output, checked before any report is read, as a measuring
// run checks its outputs.
int checkExports(const CompareOptions &options, QString *error)
{
    // Standard output can take one export at most, since two formats written there would run into
    // each other. This is counted here because the loop below passes over "-" altogether.
    const QStringList paths = exportsOf(options);
    if (paths.count(QStringLiteral("-")) > 1) {
        *error = QStringLiteral("two outputs on standard output (-); give all but one a file");
        return cli::BadCommandLine;
    }
    QStringList seen;
    for (const QString &path : paths) {
        if (cli::isStandardOutput(path))
            continue;
        // Absolute names make two spellings of one file equal: in /work, "out.csv" and
        // "/work/out.csv" are refused as a pair.
        const QString absolute = QFileInfo(path).absoluteFilePath();
        if (seen.contains(absolute)) {
            *error = QStringLiteral("two outputs name one file, %1; give each its own").arg(path);
            return cli::BadCommandLine;
        }
        seen << absolute;
        if (!cli::isOutputPath(path, error))
            return cli::BadCommandLine;
        // An existing file is refused here, before any report is read, unless --force was given.
        if (!options.force && QFileInfo::exists(path)) {
            *error = QStringLiteral("%1 is there already; name another file, or replace it with --force").arg(path);
            return cli::BadCommandLine;
        }
    }
    // A second pass, so that every mistake in the names is told as a bad command line before the
    // file system is tried, which gives the other status, SetupFailed. Standard output is not in
    // this list.
    for (const QString &path : std::as_const(seen)) {
        if (!cli::canWriteAtomically(path, error))
            return cli::SetupFailed;
    }
    return cli::Done;
}

} // namespace

int compareCommand(const CompareOptions &options)
{
    QList<AxisPair> pairs;
    for (const QString &text : options.pairs + options.loadPairs) {
        AxisPair pair;
        QString error;
        // The number of pairs parsed so far is also the index of the current text, as each round
        // adds one pair or returns. With two options.pairs and one of loadPairs, sizes 0 and 1 go
        // to parse and size 2 to parseLoads.
        const bool parsed = pairs.size() < options.pairs.size() ? AxisPair::parse(text, &pair, &error)
                                                                 : AxisPair::parseLoads(text, &pair, &error);
        if (!parsed)
            return cli::fail(cli::BadCommandLine, error);
        // A value of B on one axis may be paired once; a second pairing would leave open which
        // value of A it is compared with.
        for (const AxisPair &earlier : std::as_const(pairs)) {
            if (earlier.axis == pair.axis && earlier.matchesB(pair.b))
                return cli::fail(cli::BadCommandLine, QStringLiteral("--pair: %1 and %2 pair one value of B twice")
                                                          .arg(earlier.text(), pair.text()));
        }
        pairs << pair;
    }
    if (options.sides.size() != 2)
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--compare wants two sides, A.json B.json (each may list several "
                                        "reports: A1.json,A2.json)"));
    QString error;
    if (const int code = checkExports(options, &error))
        return cli::fail(code, error);
    ComparedSide before;
    ComparedSide after;
    QList<ReadReport> read;
    // Both sides go through the same list of reports read, which is what lets the second side be
    // checked against the first.
    if (const int code = readSide(options.sides.at(0), true, &before, &read))
        return code;
    if (const int code = readSide(options.sides.at(1), false, &after, &read))
        return code;
    QList<ConfigurationChange> changes;
    if (!compareReports(before, after, &changes, &error, pairs))
        return cli::fail(cli::BadCommandLine, error);
    const Comparison comparison(before, after, changes, pairs);
    // The writers are given the same --force choice that checkExports went by.
    const cli::Existing existing = options.force ? cli::Existing::Replace : cli::Existing::Keep;
    std::vector<std::unique_ptr<ComparisonWriter>> writers;
    // The text writer is made whether or not an export was asked for, and is told if one of them
    // goes to standard output. It is first in the list, so it also writes first.
    writers.push_back(std::make_unique<ComparisonTextWriter>(exportsOf(options).contains(QStringLiteral("-"))));
    if (!options.json.isEmpty())
        writers.push_back(std::make_unique<ComparisonJsonWriter>(options.json, existing));
    if (!options.csv.isEmpty())
        writers.push_back(std::make_unique<ComparisonCsvWriter>(options.csv, existing));
    if (!options.markdown.isEmpty())
        writers.push_back(std::make_unique<ComparisonMarkdownWriter>(options.markdown, existing));
    // The first writer that fails ends the command; those before it have already written their
    // output by then.
    for (const std::unique_ptr<ComparisonWriter> &writer : writers) {
        if (!writer->write(comparison, &error))
            return cli::fail(cli::SetupFailed, error);
    }
    // Reached only after all the writers succeeded, so changeMarked means a complete comparison
    // that has a change, not a failure.
    return comparison.hasChange() ? changeMarked : cli::Done;
}

} // namespace probe

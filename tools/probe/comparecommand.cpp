#include "comparecommand.h"

#include "commandline.h"
#include "compare.h"
#include "inputfile.h"
#include "jsonreport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

namespace probe {

namespace {

// A report read, and which file it came from: one report named twice
// would count its runs twice, and narrow the intervals as if it were two.
struct ReadReport
{
    QString path;
    QString build;
    cli::InputFile file;
    bool before = true;
};

// Whether two names of reports share runs: one file, and the same build of
// it or all of it on either. Two builds of one report (probe.json:debian
// probe.json:stock) share none.
bool shareRuns(const ReadReport &first, const ReadReport &second)
{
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
    const int colon = int(argument.lastIndexOf(QLatin1Char(':')));
    if (!QFileInfo::exists(argument) && colon > 0) {
        file.path = argument.left(colon);
        file.build = argument.mid(colon + 1);
    }
    const QString &path = file.path;
    side->name = argument;
    side->build = file.build;
    QString error;
    if (const int code = cli::readInputFile(path, maximumReportBytes, QStringLiteral("any report of this probe"),
                                            &file.file, &error))
        return cli::fail(code, error);
    for (const ReadReport &earlier : std::as_const(*read)) {
        if (shareRuns(earlier, file))
            return cli::fail(cli::BadCommandLine,
                             QStringLiteral("--compare: %1 and %2 are the same report%3, whose runs would count "
                                            "twice; name each once")
                                 .arg(earlier.path, path,
                                      earlier.before == before ? QStringLiteral(" on one side")
                                                               : QStringLiteral(" on both sides")));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.file.contents, &parseError);
    // The text is not needed once parsed: a large report is not held twice
    // while the next is read.
    file.file.contents = QByteArray();
    read->append(file);
    error = document.isObject() ? QString() : QStringLiteral("not a report of loadbed-probe (no JSON object: %1)")
                                                  .arg(parseError.errorString());
    if (!error.isEmpty() || !fromJson(document.object(), &side->report, &error))
        return cli::fail(cli::BadCommandLine, QStringLiteral("%1: %2").arg(path, error));
    if (!side->build.isEmpty()) {
        QStringList builds;
        for (const RunResult &run : side->report.runs) {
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
    const QStringList reports = QFileInfo::exists(argument) ? QStringList{argument}
                                                            : argument.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (reports.isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("--compare: a side names no report"));
    for (const QString &report : reports) {
        ComparedReport compared;
        if (const int code = readComparedReport(report, before, &compared, read))
            return code;
        side->reports << compared;
    }
    return cli::Done;
}

} // namespace

int compareCommand(const QStringList &arguments, const QStringList &loadPairs)
{
    QList<LoadPair> pairs;
    for (const QString &text : loadPairs) {
        LoadPair pair;
        QString error;
        if (!parseLoadPair(text, &pair, &error))
            return cli::fail(cli::BadCommandLine, error);
        pairs << pair;
    }
    if (arguments.size() != 2)
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("--compare wants two sides, A.json B.json (each may list several "
                                        "reports: A1.json,A2.json)"));
    ComparedSide before;
    ComparedSide after;
    QList<ReadReport> read;
    if (const int code = readSide(arguments.at(0), true, &before, &read))
        return code;
    if (const int code = readSide(arguments.at(1), false, &after, &read))
        return code;
    QList<ConfigurationChange> changes;
    QString error;
    if (!compareReports(before, after, &changes, &error, pairs))
        return cli::fail(cli::BadCommandLine, error);
    QTextStream(stdout) << formatComparison(before, after, changes, pairs);
    return cli::Done;
}

} // namespace probe

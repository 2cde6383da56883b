#include "comparecommand.h"

#include "commandline.h"
#include "compare.h"
#include "jsonreport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

namespace probe {

namespace {

// REPORT or REPORT:BUILD, the one build of the report to compare.
int readComparedReport(const QString &argument, ComparedReport *side)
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
    if (file.size() > maximumReportBytes)
        return cli::fail(cli::BadCommandLine,
                         QStringLiteral("%1: %2 bytes, larger than any report of this probe (at most %3 bytes)")
                             .arg(path)
                             .arg(file.size())
                             .arg(maximumReportBytes));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    QString error = document.isObject() ? QString() : QStringLiteral("not a report of loadbed-probe (no JSON object: %1)")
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
int readSide(const QString &argument, ComparedSide *side)
{
    side->name = argument;
    const QStringList reports = QFileInfo::exists(argument) ? QStringList{argument}
                                                            : argument.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (reports.isEmpty())
        return cli::fail(cli::BadCommandLine, QStringLiteral("--compare: a side names no report"));
    for (const QString &report : reports) {
        ComparedReport read;
        if (const int code = readComparedReport(report, &read))
            return code;
        side->reports << read;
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
    if (const int code = readSide(arguments.at(0), &before))
        return code;
    if (const int code = readSide(arguments.at(1), &after))
        return code;
    QList<ConfigurationChange> changes;
    QString error;
    if (!compareReports(before, after, &changes, &error, pairs))
        return cli::fail(cli::BadCommandLine, error);
    QTextStream(stdout) << formatComparison(before, after, changes, pairs);
    return cli::Done;
}

} // namespace probe

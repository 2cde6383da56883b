// The report's JSON read back: every field written is read, and what was
// read writes the same text again, for a report of every kind of run.

#include "figures.h"
#include "jsonreport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <functional>

using probe::Program;
using probe::Report;
using probe::RunResult;

namespace {

QString reportDirectory()
{
    return QFileInfo(QStringLiteral(LOADBED_KEPT_REPORT)).absolutePath();
}

// A real report of the test bed, its twin and the traced program, and its
// directory, which names its kept trace.
Report keptReport()
{
    QFile file(QStringLiteral(LOADBED_KEPT_REPORT));
    Report report;
    QString error;
    if (!file.open(QIODevice::ReadOnly)
        || !probe::fromJson(QJsonDocument::fromJson(file.readAll()).object(), &report, &error, reportDirectory()))
        qFatal("the kept report cannot be read: %s", qPrintable(error));
    return report;
}

const RunResult &runOf(const Report &report, Program program)
{
    for (const RunResult &run : report.runs) {
        if (run.configuration.program == program)
            return run;
    }
    qFatal("the kept report has no run of %s", qPrintable(probe::nameOf(program)));
}

// The kept report with runs of every other kind beside its own, made from
// its test bed's run: on Wayland, under a screen reader, on a Qt of one's
// own, the load variant with the page keys, a second repeat, one that
// failed, and the behaviour checks; its traced run on Wayland, whose phases
// have the Wayland connection's; and the matrix cut short.
Report reportOfEveryKind()
{
    Report report = keptReport();
    const RunResult bed = runOf(report, Program::TestBed);
    RunResult wayland = bed;
    wayland.configuration.platform = probe::Platform::Wayland;
    RunResult tracedWayland = runOf(report, Program::Traced);
    tracedWayland.configuration.platform = probe::Platform::Wayland;
    RunResult reader = bed;
    reader.configuration.accessibility = true;
    RunResult ownQt = bed;
    ownQt.configuration.build = QStringLiteral("bookworm-patched");
    ownQt.configuration.qt = probe::OwnQt{QStringLiteral("/var/cache/loadbed/qt/bookworm"), QStringLiteral("6.4.2"),
                                          QStringLiteral("bookworm"), QStringLiteral("6.4.2+dfsg-21.1"),
                                          {QStringLiteral("0001-glib-dispatch-xcb-first.patch")},
                                          QStringLiteral("3f2a")};
    ownQt.configuration.root = QStringLiteral("/var/cache/loadbed/roots/bookworm");
    RunResult load = bed;
    load.configuration.program = Program::Load;
    load.configuration.keys = probe::Keys::Pages;
    QString error;
    if (!BlockLoad::parse(QStringLiteral("spin:5@2"), &load.configuration.load, &error))
        qFatal("%s", qPrintable(error));
    RunResult again = bed;
    again.configuration.repeat = 2;
    RunResult failed = bed;
    failed.configuration.repeat = 3;
    failed.failedStep = QStringLiteral("wheel-to-paint");
    failed.error = QStringLiteral("no paint within 2000 ms of the wheel step");
    failed.stepsReached = failed.stepsReached.mid(0, 4);
    failed.wheelSamples.clear();
    report.runs.first().behaviours << probe::BehaviourOutcome{QStringLiteral("wheel-then-leave"), 8, 7,
                                                              {QStringLiteral("trial 3: the list stayed at rows 0 to 12, current 0")}};
    report.runs << wayland << reader << ownQt << load << again << failed << tracedWayland;
    report.repeats = 3;
    report.interrupted = true;
    report.waylandRoundTripMs = {0.125, 0.25};
    report.context.compositorVersion = QStringLiteral("sway version 1.7");
    report.context.warnings << QStringLiteral("the load average is 3.2");
    return report;
}

QByteArray written(const Report &report)
{
    return QJsonDocument(probe::toJson(probe::ReportFigures(report), reportDirectory())).toJson();
}

bool readBack(const QJsonObject &json, Report *report, QString *error)
{
    return probe::fromJson(json, report, error, reportDirectory());
}

// Every leaf of the JSON, by its path. Of the report's own lists every
// element, each run of a kind of its own; of a run's lists, its samples
// and their records, only the first, which stands for the others.
void forEachLeaf(const QJsonValue &value, const QStringList &path,
                 const std::function<void(const QStringList &, const QJsonValue &)> &visit)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto field = object.begin(); field != object.end(); ++field)
            forEachLeaf(field.value(), path + QStringList{field.key()}, visit);
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        const qsizetype visited = path.size() == 1 ? array.size() : qMin<qsizetype>(array.size(), 1);
        for (qsizetype i = 0; i < visited; ++i)
            forEachLeaf(array.at(i), path + QStringList{QStringLiteral("[%1]").arg(i)}, visit);
    } else {
        visit(path, value);
    }
}

int indexIn(const QString &step)
{
    return step.mid(1, step.size() - 2).toInt();
}

QJsonValue replaced(const QJsonValue &value, const QStringList &path, int depth, const QJsonValue &leaf)
{
    if (depth == path.size())
        return leaf;
    const QString &step = path.at(depth);
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        array[indexIn(step)] = replaced(array.at(indexIn(step)), path, depth + 1, leaf);
        return array;
    }
    QJsonObject object = value.toObject();
    object[step] = replaced(object.value(step), path, depth + 1, leaf);
    return object;
}

QJsonValue at(const QJsonValue &value, const QStringList &path)
{
    QJsonValue here = value;
    for (const QString &step : path)
        here = here.isArray() ? here.toArray().at(indexIn(step)) : here.toObject().value(step);
    return here;
}

// Another value of the leaf's type that a reader would take.
QJsonValue changed(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return !value.toBool();
    case QJsonValue::Double:
        return value.toDouble() + 1;
    case QJsonValue::String:
        return value.toString() + QStringLiteral("x");
    default:
        return 1.5;
    }
}

} // namespace

class ReportJsonTest : public QObject
{
    Q_OBJECT

private slots:
    void writesWhatItRead_data();
    void writesWhatItRead();
    void readsBackEveryKeyButTheFigures();
};

void ReportJsonTest::writesWhatItRead_data()
{
    QTest::addColumn<bool>("everyKind");
    QTest::newRow("a traced report as the probe wrote it") << false;
    QTest::newRow("every kind of run") << true;
}

void ReportJsonTest::writesWhatItRead()
{
    QFETCH(bool, everyKind);
    const QByteArray first = written(everyKind ? reportOfEveryKind() : keptReport());
    Report read;
    QString error;
    QVERIFY2(readBack(QJsonDocument::fromJson(first).object(), &read, &error), qPrintable(error));
    QCOMPARE(written(read), first);
}

// A field changed in the file shows in the report written from it, or the
// reader refuses the change; what neither reads back is a figure the
// writer computes from the rest.
void ReportJsonTest::readsBackEveryKeyButTheFigures()
{
    static const QSet<QString> figures{
        QStringLiteral("succeeded"),
        QStringLiteral("overhead.roundTripP50Ms"),
        QStringLiteral("overhead.keyEchoP50Ms"),
        QStringLiteral("overhead.probeMinusServerMeanMs"),
        QStringLiteral("overhead.keySamplesWithServerTime"),
        QStringLiteral("overhead.waylandRoundTripP50Ms"),
        QStringLiteral("overhead.probeMinusCompositorMeanMs"),
        QStringLiteral("overhead.waylandKeySamples"),
        QStringLiteral("runs.succeeded"),
        QStringLiteral("runs.keyToPaint.summary.count"),
        QStringLiteral("runs.keyToPaint.summary.p50"),
        QStringLiteral("runs.keyToPaint.summary.p75"),
        QStringLiteral("runs.keyToPaint.summary.p98"),
        QStringLiteral("runs.keyToPaint.summary.max"),
        QStringLiteral("runs.keyToPaint.floorMs"),
        QStringLiteral("runs.keyToPaint.lateCutMs"),
        QStringLiteral("runs.keyToPaint.samples.phases.split"),
        QStringLiteral("runs.wheelToPaint.summary.count"),
        QStringLiteral("runs.wheelToPaint.summary.p50"),
        QStringLiteral("runs.wheelToPaint.summary.p75"),
        QStringLiteral("runs.wheelToPaint.summary.p98"),
        QStringLiteral("runs.wheelToPaint.summary.max"),
        QStringLiteral("runs.wheelToPaint.floorMs"),
        QStringLiteral("runs.wheelToPaint.lateCutMs"),
        QStringLiteral("runs.wheelToPaint.samples.phases.split"),
    };
    const Report report = reportOfEveryKind();
    const QJsonObject json = probe::toJson(probe::ReportFigures(report), reportDirectory());
    QSet<QString> notReadBack;
    int leaves = 0;
    forEachLeaf(json, QStringList(), [&](const QStringList &path, const QJsonValue &value) {
        ++leaves;
        const QJsonValue other = changed(value);
        Report read;
        QString error;
        if (!readBack(replaced(json, path, 0, other).toObject(), &read, &error))
            return;
        const QJsonObject again = probe::toJson(probe::ReportFigures(read), reportDirectory());
        if (at(again, path) != other)
            notReadBack << path.filter(QRegularExpression(QStringLiteral("^[^\\[]"))).join(QLatin1Char('.'));
    });
    // Ten runs, each with a few dozen fields of its own.
    QVERIFY(leaves > 200);
    QStringList unexplained;
    for (const QString &path : std::as_const(notReadBack)) {
        // A measure's phase summary, the trace overheads, the pooled
        // behaviours and the scan are figures of the samples throughout.
        if (!figures.contains(path) && !path.startsWith(QLatin1String("runs.keyToPaint.phases."))
            && !path.startsWith(QLatin1String("runs.wheelToPaint.phases.")) && !path.startsWith(QLatin1String("traceOverhead."))
            && !path.startsWith(QLatin1String("behaviours.")) && !path.startsWith(QLatin1String("scan.")))
            unexplained << path;
    }
    unexplained.sort();
    QVERIFY2(unexplained.isEmpty(), qPrintable(QStringLiteral("written, not read back: ") + unexplained.join(QLatin1String(", "))));
}

QTEST_MAIN(ReportJsonTest)
#include "tst_reportjson.moc"

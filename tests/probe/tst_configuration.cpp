// The configuration type in-process: its equality, order, label and JSON
// form, the pairings derived from it (the pooling of repeats, the twin, the
// traced run's untraced partner), the matrix with the load as an axis, and
// the run a probe of --jobs hands to a probe of its own.

#include "configuration.h"
#include "figures.h"
#include "jsonreport.h"
#include "latency.h"
#include "matrix.h"
#include "phasestats.h"
#include "repeats.h"
#include "runrequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtNumeric>
#include <QtTest>

#include <algorithm>

using probe::Configuration;
using probe::Dispatcher;
using probe::Keys;
using probe::Measure;
using probe::Platform;
using probe::Program;
using probe::Report;
using probe::RunResult;

// Both types travel as columns of test data: labels_data() has a column of Configuration,
// readsTheRunsOfOlderReports_data() one of Keys. QtTest stores and fetches such values by their
// metatype.
Q_DECLARE_METATYPE(probe::Configuration)
Q_DECLARE_METATYPE(probe::Keys)

namespace {

// Every field set to other than its default.
Configuration everyFieldSet()
{
    // jsonHoldsEveryField() and runRequestReadsBackAsWritten() lean on this: a field that the
    // writing or the reading drops comes back as its default and so differs from what is set here.
    // A field added to Configuration needs a line here too, or its loss would go unnoticed.
    Configuration configuration;
    configuration.build = QStringLiteral("patched");
    configuration.qt = probe::OwnQt{QStringLiteral("/home/me/qtbase"), QStringLiteral("6.4.2"),
                                    QStringLiteral("bookworm"), QStringLiteral("6.4.2+dfsg-21"),
                                    {QStringLiteral("0001-a.patch")}, QStringLiteral("5d41")};
    // The load below can be read back only with this program: fromJson() refuses spin:2.5@16 for
    // the test bed, which runs sleep:10 only, and for the twin, which runs none.
    configuration.program = Program::Load;
    configuration.dispatcher = Dispatcher::NoGlib;
    configuration.platform = Platform::Wayland;
    configuration.accessibility = true;
    configuration.keys = Keys::Pages;
    // A block with a fraction and an interval of its own, so that the text form, spin:2.5@16, has
    // each of its parts to carry.
    configuration.load = BlockLoad(BlockLoad::Kind::Spin, 2.5, 16);
    configuration.repeat = 3;
    configuration.executable = QStringLiteral("/opt/loadbed/libexec/loadbed-load");
    configuration.root = QStringLiteral("/var/cache/roots/sid");
    return configuration;
}

// One change to a configuration, named as its row.
struct Change
{
    // Also the name of the test row, so it has to be unique in the table.
    const char *field;
    // Whether the change has to make two configurations unequal. False for what a configuration
    // carries along without being told apart by it.
    bool isAnAxis;
    // A plain function pointer: the lambdas in the table can capture nothing and get all they
    // change through the argument.
    void (*apply)(Configuration &);
};

// Each value has to differ from what configurationOf() gives the test bed, or its row would
// compare two equal configurations and fail. The test bed's load is sleep:10, so the three load
// rows change one part of it each: the length to 5, the interval to 16, the kind to spin. A new
// field of Configuration needs a row here.
const Change changes[] = {
    {"build", true, [](Configuration &c) { c.build = QStringLiteral("qt5"); }},
    {"qt", true, [](Configuration &c) { c.qt.path = QStringLiteral("/opt/qt"); }},
    {"program", true, [](Configuration &c) { c.program = Program::Traced; }},
    {"dispatcher", true, [](Configuration &c) { c.dispatcher = Dispatcher::NoGlib; }},
    {"platform", true, [](Configuration &c) { c.platform = Platform::Wayland; }},
    {"accessibility", true, [](Configuration &c) { c.accessibility = true; }},
    {"keys", true, [](Configuration &c) { c.keys = Keys::Pages; }},
    {"load", true, [](Configuration &c) { c.load = BlockLoad(BlockLoad::Kind::Sleep, 5); }},
    {"load interval", true, [](Configuration &c) { c.load = BlockLoad(BlockLoad::Kind::Sleep, 10, 16); }},
    {"load kind", true, [](Configuration &c) { c.load = BlockLoad(BlockLoad::Kind::Spin, 10); }},
    {"repeat", true, [](Configuration &c) { c.repeat = 2; }},
    // Where the program lies follows from the build: no axis.
    {"executable", false, [](Configuration &c) { c.executable = QStringLiteral("/elsewhere/loadbed"); }},
    {"root", false, [](Configuration &c) { c.root = QStringLiteral("/var/cache/roots/trixie"); }},
};

// Leaves the dispatcher, platform, accessibility, keys and repeat at their defaults, for a test to
// change just the axis it is about. The executable follows from the program, /bin/twin for the
// twin. Program and load are taken as given: a pair that fromJson() refuses can still be built
// here.
Configuration configurationOf(const QString &build, Program program, const BlockLoad &load)
{
    Configuration configuration;
    configuration.build = build;
    configuration.program = program;
    configuration.load = load;
    configuration.executable = QStringLiteral("/bin/") + probe::nameOf(program);
    return configuration;
}

// Builds a run from bare latencies. The key samples get their index as their wait, 0, 1, 2 and on,
// so two runs with equally long lists have the same waits at the same places; the wheel samples
// keep the default wait.
RunResult runOf(const Configuration &configuration, const QList<double> &keys, const QList<double> &wheels)
{
    RunResult run;
    run.configuration = configuration;
    for (int i = 0; i < keys.size(); ++i) {
        probe::Sample sample;
        sample.waitMs = i;
        sample.latencyMs = keys.at(i);
        run.keySamples << sample;
    }
    for (double latency : wheels) {
        probe::Sample sample;
        sample.latencyMs = latency;
        run.wheelSamples << sample;
    }
    // The steps are filled in as for a run that got through to its end, since these reports are
    // about the figures and not about a run that broke off.
    run.stepsReached = probe::allStepNames();
    return run;
}

// Keeps the order and the number of the values, so that a median moves by exactly the amount
// given: {1, 2, 3} by 1 is {2, 3, 4}, its median 3 instead of 2. The expected differences in the
// tests below rest on that.
QList<double> shifted(const QList<double> &values, double by)
{
    QList<double> result;
    for (double value : values)
        result << value + by;
    return result;
}

// Without an interval, so the text of sleepOf(5) is sleep:5, with no part after an @.
BlockLoad sleepOf(double blockMs)
{
    return BlockLoad(BlockLoad::Kind::Sleep, blockMs);
}

// A matrix of the test bed, its twin and the load variant at two loads,
// twice over, the twin's latencies moved by twinShift.
Report loadScanReport(double twinShift)
{
    // The tests find runs by their index: 0 to 3 are the test bed, the twin, sleep:5 and sleep:20
    // of the first repeat, 4 to 7 the same of the second. Adding a program or changing the order
    // moves all the indices used in poolsEachLoadApartWithTheTwinAsItsFloor().
    Report report;
    report.repeats = 2;
    for (int repeat = 1; repeat <= 2; ++repeat) {
        for (const auto &[program, load, keys] :
             {std::tuple{Program::TestBed, BlockLoad::testBed(), QList<double>{6, 7, 8}},
              std::tuple{Program::Twin, BlockLoad::none(), shifted({1, 2, 3}, twinShift)},
              std::tuple{Program::Load, sleepOf(5), QList<double>{3, 4, 5}},
              std::tuple{Program::Load, sleepOf(20), QList<double>{11, 12, 13}}}) {
            Configuration configuration = configurationOf(QStringLiteral("qt6"), program, load);
            configuration.repeat = repeat;
            // The repeat shifts the latencies, so pooled figures show whether both runs went in,
            // and the wheel lies 1 ms above the keys, so a mix-up of the two shows as well. With
            // twinShift 0 the twin's first run has keys 2, 3, 4 and wheels 3, 4, 5.
            report.runs << runOf(configuration, shifted(keys, repeat), shifted(keys, repeat + 1));
        }
    }
    return report;
}

} // namespace

// Has no members, so the tests share no state: each builds its own configurations and reports and
// can run alone. A slot whose name ends in _data fills the table of the slot named without it,
// which QtTest then runs once per row.
class ConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    void equalOnlyWhereEveryAxisIs_data();
    void equalOnlyWhereEveryAxisIs();
    void ordersByTheAxesInTurn();
    void labels_data();
    void labels();
    void jsonHoldsEveryField();
    void everyKeyInputTravelsByItsName();
    void readsTheRunsOfOlderReports_data();
    void readsTheRunsOfOlderReports();
    void refusesAMalformedConfiguration_data();
    void refusesAMalformedConfiguration();
    void derivedConfigurationsPairRuns();
    void traceOverheadPairsWithThePartnerOnItsPlatform();
    void poolsEachLoadApartWithTheTwinAsItsFloor();
    void matrixTakesTheLoadAsAnAxis();
    void runRequestReadsBackAsWritten();
    void refusesAMalformedRunRequest_data();
    void refusesAMalformedRunRequest();
};

// A row carries the index into changes, not the change itself, since an int needs no metatype of
// its own. Equality is expected just where the change is no axis: the executable and root rows
// expect equal configurations, the other eleven unequal ones.
void ConfigurationTest::equalOnlyWhereEveryAxisIs_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("equal");
    for (int i = 0; i < int(std::size(changes)); ++i)
        QTest::newRow(changes[i].field) << i << !changes[i].isAnAxis;
}

// Takes a configuration and a copy with one change, and holds ==, != and < to the same verdict.
// Were < to ignore an axis that == heeds, sorted configurations that differ in it would end up in
// no fixed order.
void ConfigurationTest::equalOnlyWhereEveryAxisIs()
{
    QFETCH(int, change);
    QFETCH(bool, equal);
    const Configuration one = configurationOf(QStringLiteral("qt6"), Program::TestBed, BlockLoad::testBed());
    Configuration other = one;
    changes[change].apply(other);
    QCOMPARE(one == other, equal);
    QCOMPARE(one != other, !equal);
    // One order, that tells apart what equality does, and only that.
    QCOMPARE(one < other || other < one, !equal);
    // std::sort needs a strict order; with one that puts a configuration before itself its
    // behaviour is undefined.
    QVERIFY(!(one < one));
}

void ConfigurationTest::ordersByTheAxesInTurn()
{
    // Each later than the one before by the first axis in which they differ,
    // the later axes running against it.
    QList<Configuration> sorted;
    // The axes stand here from the weightiest to the lightest. The first row comes before the
    // second by its build alone, qt5 before qt6, though its program, the load variant, sorts after
    // the test bed. The third comes before the fourth by its dispatcher, though Wayland sorts
    // after xcb.
    for (const auto &[build, program, dispatcher, platform, repeat] :
         {std::tuple{"qt5", Program::Load, Dispatcher::NoGlib, Platform::Wayland, 9},
          std::tuple{"qt6", Program::TestBed, Dispatcher::NoGlib, Platform::Wayland, 9},
          std::tuple{"qt6", Program::Twin, Dispatcher::Default, Platform::Wayland, 9},
          std::tuple{"qt6", Program::Twin, Dispatcher::NoGlib, Platform::Xcb, 9},
          std::tuple{"qt6", Program::Twin, Dispatcher::NoGlib, Platform::Wayland, 1},
          std::tuple{"qt6", Program::Twin, Dispatcher::NoGlib, Platform::Wayland, 2}}) {
        Configuration configuration = configurationOf(QString::fromLatin1(build), program, BlockLoad::none());
        configuration.dispatcher = dispatcher;
        configuration.platform = platform;
        configuration.repeat = repeat;
        sorted << configuration;
    }
    // A fixed shuffle, so that a failure repeats: reversing gives the rows 5, 4, 3, 2, 1, 0, and
    // the swap makes that 5, 1, 3, 2, 4, 0, neither ascending nor descending.
    QList<Configuration> shuffled = sorted;
    std::reverse(shuffled.begin(), shuffled.end());
    std::swap(shuffled[1], shuffled[4]);
    std::sort(shuffled.begin(), shuffled.end());
    QCOMPARE(shuffled, sorted);
    // The loads of a scan in the order of their blocks.
    const Configuration shorter = configurationOf(QStringLiteral("qt6"), Program::Load, sleepOf(5));
    const Configuration longer = configurationOf(QStringLiteral("qt6"), Program::Load, sleepOf(20));
    // By number, not by text: as strings, sleep:20 would come before sleep:5.
    QVERIFY(shorter < longer);
}

// A label names the build, the dispatcher and the program in any case, and the rest only where it
// says something: a11y when it is on, the platform when it is not xcb, the keys when they are not
// the arrows, the load for the load variant.
void ConfigurationTest::labels_data()
{
    QTest::addColumn<Configuration>("configuration");
    QTest::addColumn<QString>("label");

    const Configuration testBed = configurationOf(QStringLiteral("qt6"), Program::TestBed, BlockLoad::testBed());
    QTest::newRow("the test bed") << testBed << "qt6 default loadbed";
    Configuration onWayland = testBed;
    onWayland.accessibility = true;
    onWayland.platform = Platform::Wayland;
    QTest::newRow("a11y on Wayland") << onWayland << "qt6 default a11y wayland loadbed";
    Configuration twin = configurationOf(QStringLiteral("qt5"), Program::Twin, BlockLoad::none());
    twin.dispatcher = Dispatcher::NoGlib;
    QTest::newRow("the twin") << twin << "qt5 no-glib twin";
    QTest::newRow("traced") << configurationOf(QStringLiteral("qt6"), Program::Traced, BlockLoad::testBed())
                            << "qt6 default traced";
    QTest::newRow("a load") << configurationOf(QStringLiteral("qt6"), Program::Load, sleepOf(5))
                            << "qt6 default load sleep:5";
    // The variant names its load even where it equals the test bed's, whose own label leaves
    // sleep:10 out because it runs no other.
    QTest::newRow("the test bed's load in the variant")
        << configurationOf(QStringLiteral("qt6"), Program::Load, BlockLoad::testBed()) << "qt6 default load sleep:10";
    QTest::newRow("a spin at an interval")
        << configurationOf(QStringLiteral("qt6"), Program::Load, BlockLoad(BlockLoad::Kind::Spin, 2.5, 16))
        << "qt6 default load spin:2.5@16";
    Configuration pages = testBed;
    pages.keys = Keys::Pages;
    QTest::newRow("pages") << pages << "qt6 default loadbed pages";
    // This one has a repeat of 3, a Qt of its own and a root, and none of them shows in the label.
    Configuration everything = everyFieldSet();
    QTest::newRow("every axis") << everything << "patched no-glib a11y wayland load spin:2.5@16 pages";
    QTest::newRow("across reports, without the build") << testBed.acrossReports(false) << "default loadbed";
    QTest::newRow("across reports, with the build") << testBed.acrossReports(true) << "qt6 default loadbed";
}

void ConfigurationTest::labels()
{
    QFETCH(Configuration, configuration);
    QTEST(configuration.label(), "label");
    // The argument of runLabel() is the number of repeats in the report. With one there is nothing
    // to tell apart and the label stays bare, even for a repeat of 2; with three the same
    // configuration gets #2 after it.
    configuration.repeat = 2;
    QTEST(configuration.runLabel(1), "label");
    QFETCH(QString, label);
    QCOMPARE(configuration.runLabel(3), label + QStringLiteral(" #2"));
}

// Checks the literal names before the round trip, because a name changed in both toJson() and
// fromJson() would still read back well here while reports already written could no longer be
// read.
void ConfigurationTest::jsonHoldsEveryField()
{
    const Configuration written = everyFieldSet();
    const QJsonObject json = written.toJson();
    // The values by the names older reports have them.
    QCOMPARE(json.value(QStringLiteral("program")).toString(), QStringLiteral("load"));
    QCOMPARE(json.value(QStringLiteral("dispatcher")).toString(), QStringLiteral("no-glib"));
    QCOMPARE(json.value(QStringLiteral("platform")).toString(), QStringLiteral("wayland"));
    QCOMPARE(json.value(QStringLiteral("keys")).toString(), QStringLiteral("pages"));
    QCOMPARE(json.value(QStringLiteral("load")).toString(), QStringLiteral("spin:2.5@16"));
    QCOMPARE(json.value(QStringLiteral("repeat")).toInt(), 3);

    Configuration read;
    QString error;
    QVERIFY2(Configuration::fromJson(json, &read, &error), qPrintable(error));
    QCOMPARE(read, written);
    // What equality leaves out travels as well.
    QCOMPARE(read.qt, written.qt);
    QCOMPARE(read.executable, written.executable);
    QCOMPARE(read.root, written.root);
    // Writing what was read has to give the same object, which also covers fields that have no
    // comparison of their own above.
    QCOMPARE(read.toJson(), json);
    // Every default too.
    const Configuration plain;
    // The target still holds the fully set configuration from above. A default that fromJson()
    // passed over instead of setting would leave the old value there, and the comparison would
    // show it.
    QVERIFY2(Configuration::fromJson(plain.toJson(), &read, &error), qPrintable(error));
    QCOMPARE(read, plain);
    QCOMPARE(read.qt, plain.qt);
}

// Each input of the key samples: its name reads back to it, a run of it
// through the JSON, and the label and the table's note name it apart from
// every other.
void ConfigurationTest::everyKeyInputTravelsByItsName()
{
    const QStringList names = probe::namesOf<Keys>();
    // Spelled out, as these names stand in reports. The refusal of unknown keys in
    // refusesAMalformedConfiguration_data() lists them in the same order, so a new input has to be
    // added in both places.
    QCOMPARE(names, (QStringList{"arrows", "pages", "home-end", "digits", "scroll-arrows", "handle-drag"}));
    QStringList descriptions;
    for (const QString &name : names) {
        Configuration written = configurationOf(QStringLiteral("qt6"), Program::TestBed, BlockLoad::testBed());
        QVERIFY2(probe::fromName(name, &written.keys), qPrintable(name));
        QCOMPARE(probe::nameOf(written.keys), name);
        Configuration read;
        QString error;
        QVERIFY2(Configuration::fromJson(written.toJson(), &read, &error), qPrintable(error));
        QCOMPARE(read.keys, written.keys);
        QCOMPARE(read, written);
        // The arrows are the default and go unnamed; any other input ends the label, as in "qt6
        // default loadbed pages".
        QCOMPARE(written.label(), written.keys == Keys::Arrows ? QStringLiteral("qt6 default loadbed")
                                                               : QStringLiteral("qt6 default loadbed ") + name);
        descriptions << probe::descriptionOf(written.keys);
    }
    // Two inputs with the same description would leave fewer texts than names. A single empty one
    // would survive this count, hence the separate check for it.
    descriptions.removeDuplicates();
    QCOMPARE(descriptions.size(), names.size());
    QVERIFY(!descriptions.contains(QString()));
}

void ConfigurationTest::readsTheRunsOfOlderReports_data()
{
    // The first two columns go into the report, the last two are what has to come out. With no
    // load in the run, it follows from the program: sleep:10 for the test bed and the traced
    // program, none for the twin.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("reportKeys");  // empty: none in the report
    QTest::addColumn<QString>("load");
    QTest::addColumn<Keys>("keys");
    QTest::newRow("the test bed") << "loadbed" << QString() << "sleep:10" << Keys::Arrows;
    QTest::newRow("the twin") << "twin" << QString() << "none" << Keys::Arrows;
    QTest::newRow("the traced program") << "traced" << QString() << "sleep:10" << Keys::Arrows;
    QTest::newRow("a report of pages") << "loadbed" << "pages" << "sleep:10" << Keys::Pages;
    QTest::newRow("a report of arrows") << "twin" << "arrows" << "none" << Keys::Arrows;
}

void ConfigurationTest::readsTheRunsOfOlderReports()
{
    QFETCH(QString, program);
    QFETCH(QString, reportKeys);
    // A run as version 5 wrote it: no load, no keys of its own.
    QJsonObject json{
        {QStringLiteral("tool"), QStringLiteral("loadbed-probe")},
        {QStringLiteral("formatVersion"), 5},
        {QStringLiteral("runs"),
         QJsonArray{QJsonObject{{QStringLiteral("build"), QStringLiteral("qt6")},
                                {QStringLiteral("dispatcher"), QStringLiteral("default")},
                                {QStringLiteral("program"), program},
                                {QStringLiteral("accessibility"), false},
                                {QStringLiteral("keyToPaint"), QJsonObject{{"samples", QJsonArray()}}},
                                {QStringLiteral("wheelToPaint"), QJsonObject{{"samples", QJsonArray()}}}}}},
    };
    // Beside the runs and not inside one: in this form the keys are stated once for the report,
    // and the reading has to hand them down to the run.
    if (!reportKeys.isEmpty())
        json.insert(QStringLiteral("keys"), reportKeys);
    Report report;
    QString error;
    QVERIFY2(probe::fromJson(json, &report, &error), qPrintable(error));
    QCOMPARE(report.runs.size(), 1);
    const Configuration &read = report.runs.constFirst().configuration;
    QTEST(read.load.text(), "load");
    QTEST(read.keys, "keys");
    // The run names neither a platform nor a repeat, so it has to read as the first repeat on xcb.
    QCOMPARE(read.platform, Platform::Xcb);
    QCOMPARE(read.repeat, 1);
}

// Each row spoils an otherwise valid object in one respect, so that the error can only be about
// that. The texts are compared whole: they begin with the path of the field, and those for unknown
// names list the names accepted, so a new program, platform, key input or block kind changes them.
void ConfigurationTest::refusesAMalformedConfiguration_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("error");
    const QJsonObject valid = Configuration().toJson();
    // Works on a copy, so the faults of the rows do not add up. An existing key gets the new value
    // in place of the old.
    const auto with = [&valid](const char *key, const QJsonValue &value) {
        QJsonObject json = valid;
        json.insert(QLatin1String(key), value);
        return json;
    };
    QJsonObject nameless = valid;
    nameless.remove(QStringLiteral("build"));
    QTest::newRow("no build") << nameless << "build: missing";
    QTest::newRow("an unknown program")
        << with("program", QStringLiteral("frob")) << "program: unknown \"frob\" (loadbed, twin, traced, load)";
    QTest::newRow("a dispatcher as a number") << with("dispatcher", 3) << "dispatcher: not a string";
    QTest::newRow("an unknown platform") << with("platform", QStringLiteral("x11"))
                                         << "platform: unknown \"x11\" (xcb, wayland)";
    QTest::newRow("unknown keys") << with("keys", QStringLiteral("diagonal"))
                                  << "keys: unknown \"diagonal\" (arrows, pages, home-end, digits, scroll-arrows, handle-drag)";
    QTest::newRow("a block too long") << with("load", QStringLiteral("sleep:200"))
                                      << "load: block \"200\": a length of 0.5 to 100 ms";
    QTest::newRow("an unknown kind of load") << with("load", QStringLiteral("nap:5"))
                                             << "load: unknown block kind \"nap\" (sleep, spin)";
    // Well formed in itself, unlike the two rows before: it is refused because the default program
    // is the test bed, whose load is fixed.
    QTest::newRow("a load for the test bed") << with("load", QStringLiteral("sleep:5"))
                                             << "load: loadbed runs sleep:10 only, not sleep:5";
    // Two fields change here, since with the load alone the object would still name the test bed
    // and be refused with its message instead.
    QJsonObject loadedTwin = with("load", QStringLiteral("spin:10"));
    loadedTwin.insert(QStringLiteral("program"), QStringLiteral("twin"));
    QTest::newRow("a load for the twin") << loadedTwin << "load: twin runs none only, not spin:10";
    // Repeats count from 1, and a fraction is refused rather than rounded.
    QTest::newRow("a repeat of none") << with("repeat", 0) << "repeat: 0 is no whole number from 1 to 1000000";
    QTest::newRow("a repeat and a half") << with("repeat", 1.5) << "repeat: 1.5 is no whole number from 1 to 1000000";
    QTest::newRow("accessibility as a word") << with("accessibility", QStringLiteral("on"))
                                             << "accessibility: not true or false";
    QTest::newRow("an own Qt without its path") << with("qt", QJsonObject{{"version", "6.4.2"}}) << "qt.path: missing";
    QTest::newRow("an own Qt's patch as a number")
        << with("qt", QJsonObject{{"path", "/q"}, {"version", "6.4.2"}, {"patches", QJsonArray{1}}})
        << "qt.patches[0]: not a string";
}

void ConfigurationTest::refusesAMalformedConfiguration()
{
    QFETCH(QJsonObject, json);
    Configuration read;
    // On failure the caller's configuration has to stay as it was, not half filled from the fields
    // read before the bad one.
    const Configuration before = read;
    QString error;
    QVERIFY(!Configuration::fromJson(json, &read, &error));
    QTEST(error, "error");
    QCOMPARE(read, before);
}

void ConfigurationTest::derivedConfigurationsPairRuns()
{
    // Starts from a configuration with no field at its default, so that a derived one that resets
    // something it should keep differs from the expected one.
    Configuration load = everyFieldSet();
    // The twin: of the same build, dispatcher, platform, accessibility,
    // keys and repeat, without a load.
    const Configuration twin = load.twin();
    QCOMPARE(twin.program, Program::Twin);
    QVERIFY(twin.load.isNone());
    Configuration expected = load;
    expected.program = Program::Twin;
    expected.load = BlockLoad::none();
    QCOMPARE(twin, expected);
    // The twin of a twin is itself, so the partner can be asked for without looking at the program
    // first.
    QCOMPARE(twin.twin(), twin);
    // The untraced partner: the test bed, otherwise alike.
    Configuration traced = configurationOf(QStringLiteral("qt6"), Program::Traced, BlockLoad::testBed());
    traced.platform = Platform::Wayland;
    traced.repeat = 2;
    Configuration untraced = traced;
    untraced.program = Program::TestBed;
    QCOMPARE(traced.untraced(), untraced);
    // Repeats pool; nothing else does.
    Configuration again = load;
    // The repeat goes from 3 to 1 and nothing else changes: unequal as runs, equal once the repeat
    // is left out.
    again.repeat = 1;
    QVERIFY(again != load);
    QCOMPARE(again.withoutRepeat(), load.withoutRepeat());
    // Across reports the Qt and root the build ran on do not count, and
    // without the build neither does the build.
    Configuration elsewhere = load;
    elsewhere.qt = probe::OwnQt();
    elsewhere.root.clear();
    // The Qt, the root and the build now all differ. With the build counted, "other" against
    // "patched" still keeps the two apart; without it they match, until the load changes to
    // sleep:5 below.
    elsewhere.build = QStringLiteral("other");
    QVERIFY(elsewhere.acrossReports(true) != load.acrossReports(true));
    QCOMPARE(elsewhere.acrossReports(false), load.acrossReports(false));
    elsewhere.load = sleepOf(5);
    QVERIFY(elsewhere.acrossReports(false) != load.acrossReports(false));
}

// The untraced partner is the one on the traced run's platform, not the
// last test bed run of the same build and dispatcher.
void ConfigurationTest::traceOverheadPairsWithThePartnerOnItsPlatform()
{
    // The keys have medians of 12 ms for the test bed on X11, 13 for the traced run and 25 for the
    // test bed on Wayland. The right partner gives a difference of 1 ms; the Wayland run, which
    // comes last, would give -12.
    Report report;
    const Configuration testBed = configurationOf(QStringLiteral("qt6"), Program::TestBed, BlockLoad::testBed());
    const QList<double> onX11{10, 11, 12, 13, 14};
    report.runs << runOf(testBed, onX11, onX11);
    Configuration traced = testBed;
    traced.program = Program::Traced;
    report.runs << runOf(traced, shifted(onX11, 1), onX11);
    Configuration onWayland = testBed;
    onWayland.platform = Platform::Wayland;
    report.runs << runOf(onWayland, shifted(onX11, 13), onX11);

    const QList<probe::TraceOverhead> overheads = probe::traceOverheads(report);
    QCOMPARE(overheads.size(), 1);
    // Compared by address: the overhead points at the run inside the report, so the report has to
    // outlive it with its runs unchanged.
    QCOMPARE(overheads.constFirst().untraced, &report.runs.at(0));
    QCOMPARE(overheads.constFirst().p50DifferenceMs, 1.0);
    // Both runs have the waits 0 to 4, one key sample each, and each traced sample is 1 ms above
    // the other run's, so the median of the paired differences is 1 as well.
    QCOMPARE(overheads.constFirst().pairs, 5);
    QCOMPARE(overheads.constFirst().pairedMedianDifferenceMs, 1.0);
}

void ConfigurationTest::poolsEachLoadApartWithTheTwinAsItsFloor()
{
    const Report report = loadScanReport(0);
    const QList<probe::PooledConfiguration> pooled = probe::poolRepeats(report);
    // Eight runs make four configurations, in the order in which the report first has them. Each
    // carries the configuration of its first run, so the comparison with run i holds with the
    // repeat included.
    QCOMPARE(pooled.size(), 4);
    for (int i = 0; i < pooled.size(); ++i) {
        QCOMPARE(pooled.at(i).configuration, report.runs.at(i).configuration);
        QCOMPARE(pooled.at(i).runs.size(), 2);
        QCOMPARE(pooled.at(i).runs.constLast()->configuration.withoutRepeat(),
                 pooled.at(i).configuration.withoutRepeat());
    }
    QCOMPARE(pooled.at(2).configuration.load, sleepOf(5));
    QCOMPARE(pooled.at(3).configuration.load, sleepOf(20));
    // The six latencies in order are 4, 5, 5, 6, 6, 7. The p50 is one of them, the third, and not
    // the 5.5 halfway between the middle two.
    QCOMPARE(pooled.at(2).key.latency.p50, 5.0);  // 4, 5, 6 and 5, 6, 7

    // Each loaded configuration's floor stands on its own twin: moving the
    // twin's latencies moves every floor by as much, pooled and per run.
    const QList<probe::PooledConfiguration> movedTwin = probe::poolRepeats(loadScanReport(1));
    const Report moved = loadScanReport(1);
    // Index 1 is the twin, which has no block to reckon a floor from, so its floor is not a number
    // and the loop below leaves it out.
    QVERIFY(qIsNaN(pooled.at(1).key.floorMs));
    for (int i : {0, 2, 3}) {
        QVERIFY2(!qIsNaN(pooled.at(i).key.floorMs), qPrintable(pooled.at(i).configuration.label()));
        QCOMPARE(movedTwin.at(i).key.floorMs - pooled.at(i).key.floorMs, 1.0);
        // An offset into the runs, not the number of a repeat: for i = 2 it takes runs 2 and 6,
        // sleep:5 in the first and the second repeat, whose twins are runs 1 and 5.
        for (int repeat : {0, 4}) {
            const double floor = probe::physicalFloorMs(report.runs, report.runs.at(i + repeat), Measure::Key);
            QVERIFY(!qIsNaN(floor));
            QCOMPARE(probe::physicalFloorMs(moved.runs, moved.runs.at(i + repeat), Measure::Key) - floor, 1.0);
        }
    }

    // A twin of other keys is no partner.
    Report pages = loadScanReport(0);
    // The twins keep the arrows while the others go to pages, so no loaded run finds a twin of its
    // own keys and no floor can be given.
    for (RunResult &run : pages.runs) {
        if (run.configuration.program != Program::Twin)
            run.configuration.keys = Keys::Pages;
    }
    for (const probe::PooledConfiguration &configuration : probe::poolRepeats(pages))
        QVERIFY(qIsNaN(configuration.key.floorMs));
}

void ConfigurationTest::matrixTakesTheLoadAsAnAxis()
{
    const probe::Build build{QStringLiteral("qt6"), QStringLiteral("/b/loadbed"), QStringLiteral("/b/twin"),
                             QStringLiteral("/b/traced"), QStringLiteral("/b/load"), QString()};
    probe::MatrixAxes axes;
    axes.repeats = 2;
    // Without a load, the test bed and its twin in turn, as ever.
    probe::Matrix matrix = probe::matrixOf({build}, axes);
    QStringList taken;
    for (const Configuration &configuration : std::as_const(matrix.x11))
        taken << configuration.runLabel(2);
    // The repeat is the outermost turn: the whole set is gone through once before any
    // configuration comes a second time. The load variant is absent, as no loads were asked for.
    QCOMPARE(taken, QStringList({"qt6 default loadbed #1", "qt6 default twin #1", "qt6 default loadbed #2",
                                  "qt6 default twin #2"}));
    QVERIFY(matrix.wayland.isEmpty());

    // For each repeat and platform this makes eight runs: two key inputs, each with the test bed,
    // the twin and the two loads. Two repeats give sixteen on X11 and as many on Wayland.
    axes.loads = {sleepOf(5), BlockLoad(BlockLoad::Kind::Spin, 10, 16)};
    axes.keys = {Keys::Arrows, Keys::Pages};
    axes.platforms = {Platform::Xcb, Platform::Wayland};
    matrix = probe::matrixOf({build}, axes);
    taken.clear();
    for (const Configuration &configuration : std::as_const(matrix.x11))
        taken << configuration.runLabel(2);
    // One repeat in its order: the keys turn slower than the programs, and within one input the
    // test bed and its twin come before the loads, which keep the order they were given in.
    const QStringList group{"qt6 default loadbed", "qt6 default twin", "qt6 default load sleep:5",
                            "qt6 default load spin:10@16", "qt6 default loadbed pages", "qt6 default twin pages",
                            "qt6 default load sleep:5 pages", "qt6 default load spin:10@16 pages"};
    QStringList expected;
    for (const char *repeat : {" #1", " #2"}) {
        for (const QString &label : group)
            expected << label + QLatin1String(repeat);
    }
    QCOMPARE(taken, expected);
    QCOMPARE(matrix.wayland.size(), matrix.x11.size());
    // The two lists run in parallel: the Wayland run at an index is the X11 run at that index with
    // only the platform changed.
    for (int i = 0; i < matrix.x11.size(); ++i) {
        const Configuration &configuration = matrix.x11.at(i);
        QCOMPARE(configuration.executable,
                 configuration.program == Program::Load
                     ? build.load
                     : (configuration.program == Program::Twin ? build.twin : build.program));
        // Each load has its partner, the twin of the same keys and repeat.
        QVERIFY(matrix.x11.contains(configuration.twin()));
        Configuration onWayland = configuration;
        onWayland.platform = Platform::Wayland;
        QCOMPARE(matrix.wayland.at(i), onWayland);
    }
    // The one run of a probe of --jobs, on its platform.
    QCOMPARE(probe::matrixOf(matrix.wayland.at(3)).wayland, QList<Configuration>{matrix.wayland.at(3)});
    QVERIFY(probe::matrixOf(matrix.wayland.at(3)).x11.isEmpty());
    // Entry 2 is sleep:5 with the arrows. It comes back as it went in, its repeat included, and
    // not multiplied along any axis.
    QCOMPARE(probe::matrixOf(matrix.x11.at(2)).x11, QList<Configuration>{matrix.x11.at(2)});
}

void ConfigurationTest::runRequestReadsBackAsWritten()
{
    probe::RunRequest written;
    written.configuration = everyFieldSet();
    written.session.samples = 7;
    // 2 to the power of 32 less one, the largest seed a request can hold;
    // refusesAMalformedRunRequest_data() has the next number refused.
    written.session.seed = 4294967295u;
    // The three times differ from one another, so that two of them swapped in the writing or the
    // reading would show.
    written.session.stepTimeout = std::chrono::milliseconds(1234);
    written.session.paintTimeout = std::chrono::milliseconds(567);
    written.session.loadWindow = std::chrono::milliseconds(89);
    written.session.behaviours = QStringList{QStringLiteral("wheel-then-leave")};
    written.session.behaviourTrials = 3;
    written.session.enterRoot = QStringLiteral("/opt/loadbed/bin/loadbed-enter-root");
    written.session.traceDirectory = QStringLiteral("/home/tester/loadbed-probe-20270103-011500.traces");
    written.windowManager = false;

    probe::RunRequest read;
    QString error;
    QVERIFY2(probe::RunRequest::fromJson(written.toJson(), &read, &error), qPrintable(error));
    QCOMPARE(read.configuration, written.configuration);
    QCOMPARE(read.configuration.qt, written.configuration.qt);
    // Equality of configurations leaves the executable and the root out, so they are compared on
    // their own.
    QCOMPARE(read.configuration.executable, written.configuration.executable);
    QCOMPARE(read.configuration.root, written.configuration.root);
    QCOMPARE(read.session.samples, 7);
    QCOMPARE(read.session.seed, 4294967295u);
    QVERIFY(read.session.stepTimeout == written.session.stepTimeout);
    QVERIFY(read.session.paintTimeout == written.session.paintTimeout);
    QVERIFY(read.session.loadWindow == written.session.loadWindow);
    QCOMPARE(read.session.behaviours, written.session.behaviours);
    QCOMPARE(read.session.behaviourTrials, 3);
    QCOMPARE(read.session.enterRoot, written.session.enterRoot);
    QCOMPARE(read.session.traceDirectory, written.session.traceDirectory);
    QCOMPARE(read.windowManager, false);
    // Compares the whole text, and with it whatever the checks above do not name.
    QCOMPARE(read.toJson(), written.toJson());
    // One argument on a command line, whatever the paths hold.
    QVERIFY(!written.toJson().contains('\n'));
}

void ConfigurationTest::refusesAMalformedRunRequest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    probe::RunRequest request;
    // A request is written as text, unlike a configuration, so it is parsed back into an object
    // for the rows to change.
    QJsonObject valid = QJsonDocument::fromJson(request.toJson()).object();
    // The session is an object within the object, and toObject() gives a copy of it: the changed
    // copy has to be put back, or the row would hold a valid request.
    const auto withSession = [&valid](const char *key, const QJsonValue &value) {
        QJsonObject json = valid;
        QJsonObject session = json.value(QStringLiteral("session")).toObject();
        session.insert(QLatin1String(key), value);
        json.insert(QStringLiteral("session"), session);
        return QJsonDocument(json).toJson();
    };
    QJsonObject noConfiguration = valid;
    noConfiguration.remove(QStringLiteral("configuration"));
    QJsonObject badConfiguration = valid;
    // Has a build and nothing else, so the program is the first field found missing. The error
    // puts the path within the request in front: configuration.program.
    badConfiguration.insert(QStringLiteral("configuration"), QJsonObject{{"build", "qt6"}});
    QTest::newRow("no JSON") << QByteArray("{") << "unterminated object";
    QTest::newRow("no object") << QByteArray("[]") << "not an object";
    QTest::newRow("no configuration") << QJsonDocument(noConfiguration).toJson() << "configuration: not an object";
    QTest::newRow("a configuration without a program")
        << QJsonDocument(badConfiguration).toJson() << "configuration.program: missing";
    QTest::newRow("no samples") << withSession("samples", 0) << "session.samples: 0 is out of range";
    // Given as a double, since an int cannot hold it. JSON numbers are doubles here, and those
    // hold whole numbers of this size exactly, so the limit is met to the unit.
    QTest::newRow("a seed beyond 32 bits") << withSession("seed", 4294967296.0)
                                           << "session.seed: 4294967296 is out of range";
    QTest::newRow("behaviours as a word") << withSession("behaviours", QStringLiteral("all"))
                                          << "session.behaviours: not an array";
}

void ConfigurationTest::refusesAMalformedRunRequest()
{
    QFETCH(QByteArray, text);
    probe::RunRequest read;
    QString error;
    QVERIFY(!probe::RunRequest::fromJson(text, &read, &error));
    QTEST(error, "error");
}

// Runs under a QCoreApplication: the tests need no display and no platform plugin.
QTEST_GUILESS_MAIN(ConfigurationTest)
#include "tst_configuration.moc"

// The load's one text form, read and written: what the load variant takes on
// its command line and the probe writes there and in its reports.

#include "blockload.h"

#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(BlockLoad::Kind)

class TestBlockLoad : public QObject
{
    Q_OBJECT

private slots:
    void parsesItsOwnText_data();
    void parsesItsOwnText();
    void refusesNamingTheValue_data();
    void refusesNamingTheValue();
    void parsesAList_data();
    void parsesAList();
    void refusesAListNamingTheValue_data();
    void refusesAListNamingTheValue();
    void ordersByKindBlockInterval();
};

void TestBlockLoad::parsesItsOwnText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<BlockLoad::Kind>("kind");
    QTest::addColumn<double>("blockMs");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("written");
    QTest::newRow("the test bed's") << "sleep:10" << BlockLoad::Kind::Sleep << 10.0 << 0 << "sleep:10";
    QTest::newRow("spin") << "spin:2" << BlockLoad::Kind::Spin << 2.0 << 0 << "spin:2";
    QTest::newRow("fraction") << "spin:2.5@16" << BlockLoad::Kind::Spin << 2.5 << 16 << "spin:2.5@16";
    QTest::newRow("shortest") << "sleep:0.5" << BlockLoad::Kind::Sleep << 0.5 << 0 << "sleep:0.5";
    QTest::newRow("longest") << "sleep:100@1000" << BlockLoad::Kind::Sleep << 100.0 << 1000 << "sleep:100@1000";
    // An interval of 0 is the default and is not written.
    QTest::newRow("interval 0 given") << "sleep:10@0" << BlockLoad::Kind::Sleep << 10.0 << 0 << "sleep:10";
    QTest::newRow("trailing zeros") << "spin:5.000" << BlockLoad::Kind::Spin << 5.0 << 0 << "spin:5";
    QTest::newRow("none") << "none" << BlockLoad::Kind::None << 0.0 << 0 << "none";
}

void TestBlockLoad::parsesItsOwnText()
{
    QFETCH(QString, text);
    QFETCH(BlockLoad::Kind, kind);
    QFETCH(double, blockMs);
    QFETCH(int, intervalMs);
    QFETCH(QString, written);
    BlockLoad load;
    QString error;
    QVERIFY2(BlockLoad::parse(text, &load, &error), qPrintable(error));
    QCOMPARE(load.kind(), kind);
    QCOMPARE(load.blockMs(), blockMs);
    QCOMPARE(load.intervalMs(), intervalMs);
    QCOMPARE(load.text(), written);
    // What it writes reads back as the same load.
    BlockLoad again;
    QVERIFY2(BlockLoad::parse(load.text(), &again, &error), qPrintable(error));
    QCOMPARE(again, load);
}

void TestBlockLoad::refusesNamingTheValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("empty") << "" << "\"\"";
    QTest::newRow("no length") << "sleep" << "\"sleep\"";
    QTest::newRow("empty length") << "sleep:" << "\"\"";
    QTest::newRow("below the shortest") << "sleep:0.4" << "\"0.4\"";
    QTest::newRow("zero") << "spin:0" << "\"0\"";
    QTest::newRow("above the longest") << "spin:100.5" << "\"100.5\"";
    QTest::newRow("negative") << "sleep:-10" << "\"-10\"";
    QTest::newRow("not a number") << "sleep:ten" << "\"ten\"";
    QTest::newRow("not a finite number") << "sleep:nan" << "\"nan\"";
    QTest::newRow("unknown kind") << "nap:10" << "\"nap\"";
    QTest::newRow("kind in capitals") << "SLEEP:10" << "\"SLEEP\"";
    QTest::newRow("no kind") << ":10" << "\"\"";
    QTest::newRow("empty interval") << "sleep:10@" << "\"\"";
    QTest::newRow("fractional interval") << "sleep:10@1.5" << "\"1.5\"";
    QTest::newRow("negative interval") << "sleep:10@-1" << "\"-1\"";
    QTest::newRow("interval too long") << "sleep:10@1001" << "\"1001\"";
    QTest::newRow("a list") << "sleep:1,2" << "\"1,2\"";
}

void TestBlockLoad::refusesNamingTheValue()
{
    QFETCH(QString, text);
    QFETCH(QString, named);
    BlockLoad load(BlockLoad::Kind::Spin, 3);
    QString error;
    QVERIFY(!BlockLoad::parse(text, &load, &error));
    QVERIFY2(error.contains(named), qPrintable(error));
    // A refused text leaves the load as it was.
    QCOMPARE(load, BlockLoad(BlockLoad::Kind::Spin, 3));
}

void TestBlockLoad::parsesAList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QStringList>("loads");
    QTest::newRow("one") << "spin:10" << 0 << QStringList{"spin:10"};
    QTest::newRow("the scan") << "sleep:1,2,5,10,20,50" << 0
                              << QStringList{"sleep:1", "sleep:2", "sleep:5", "sleep:10", "sleep:20", "sleep:50"};
    QTest::newRow("at an interval") << "sleep:0.5,100" << 16 << QStringList{"sleep:0.5@16", "sleep:100@16"};
}

void TestBlockLoad::parsesAList()
{
    QFETCH(QString, text);
    QFETCH(int, intervalMs);
    QFETCH(QStringList, loads);
    QList<BlockLoad> parsed;
    QString error;
    QVERIFY2(BlockLoad::parseList(text, intervalMs, &parsed, &error), qPrintable(error));
    QStringList written;
    for (const BlockLoad &load : parsed)
        written << load.text();
    QCOMPARE(written, loads);
}

void TestBlockLoad::refusesAListNamingTheValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("no kind") << "1,2,5" << "\"1,2,5\"";
    QTest::newRow("unknown kind") << "busy:1,2" << "\"busy\"";
    QTest::newRow("a length out of range") << "sleep:1,200" << "\"200\"";
    QTest::newRow("an empty length") << "sleep:1,,2" << "\"\"";
    QTest::newRow("a trailing comma") << "sleep:1,2," << "\"\"";
    QTest::newRow("a length twice") << "sleep:1,2,1" << "sleep:1 twice";
    QTest::newRow("the same length twice") << "spin:5,5.0" << "spin:5 twice";
    QTest::newRow("an interval in the list") << "sleep:1@16" << "\"1@16\"";
}

void TestBlockLoad::refusesAListNamingTheValue()
{
    QFETCH(QString, text);
    QFETCH(QString, named);
    QList<BlockLoad> parsed;
    QString error;
    QVERIFY(!BlockLoad::parseList(text, 0, &parsed, &error));
    QVERIFY2(error.contains(named), qPrintable(error));
}

// A scan's rows come in this order whatever order the loads were given in.
void TestBlockLoad::ordersByKindBlockInterval()
{
    QList<BlockLoad> loads{{BlockLoad::Kind::Spin, 1},    {BlockLoad::Kind::Sleep, 10, 16},
                           {BlockLoad::Kind::Sleep, 10},  {BlockLoad::Kind::Sleep, 2},
                           BlockLoad::none()};
    std::sort(loads.begin(), loads.end());
    QStringList written;
    for (const BlockLoad &load : loads)
        written << load.text();
    QCOMPARE(written, (QStringList{"none", "sleep:2", "sleep:10", "sleep:10@16", "spin:1"}));
}

QTEST_GUILESS_MAIN(TestBlockLoad)
#include "tst_blockload.moc"

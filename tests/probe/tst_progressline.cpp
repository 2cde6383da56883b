// The probe's progress line as text: where the matrix stands, the time taken
// and left, and a line that never outgrows the terminal.

#include "progressline.h"

#include <QtTest>

using Milliseconds = std::chrono::milliseconds;

// Checks the two functions behind the progress line, each by a table of rows: progressText, which
// turns a state, a text and a width into one line, and remainingTime, which works out the time
// left from the runs finished so far. Each _data method fills the table that the method of the
// same name reads, one row per call. The tables hold plain integers of milliseconds, with a
// negative number for a time not known, and the test methods turn these into chrono durations and
// optionals.
class ProgressLineTest : public QObject
{
    Q_OBJECT

private slots:
    void formatsTheLine_data();
    void formatsTheLine();
    void estimatesTheTimeLeft_data();
    void estimatesTheTimeLeft();
};

void ProgressLineTest::formatsTheLine_data()
{
    QTest::addColumn<int>("run");
    QTest::addColumn<int>("runs");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("remainingMs");  // negative: not known yet
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");

    // With run 0 there is no bracket at all, although 1.5 seconds have passed.
    QTest::newRow("before the first run") << 0 << 16 << qint64(1500) << qint64(-1) << "desktop on :3" << 0
                                          << "desktop on :3";
    // 4200 ms shows as 0:04, as parts of a second are dropped.
    QTest::newRow("the first run") << 1 << 16 << qint64(4200) << qint64(-1) << "qt6 default loadbed: idle-load" << 0
                                   << "[1/16 0:04] qt6 default loadbed: idle-load";
    // The count goes on over the Wayland runs of the same matrix.
    QTest::newRow("a Wayland run") << 9 << 16 << qint64(65000) << qint64(130000)
                                   << "qt6 default wayland loadbed: key-to-paint 3/60" << 0
                                   << "[9/16 1:05, 2:10 left] qt6 default wayland loadbed: key-to-paint 3/60";
    // 3725 seconds are 1:02:05; the hours appear only when there are some.
    QTest::newRow("past an hour") << 40 << 48 << qint64(3725000) << qint64(59000) << "step" << 0
                                  << "[40/48 1:02:05, 0:59 left] step";
    // The limit of 40 counts the dots: 37 characters of the line are kept and three dots follow.
    QTest::newRow("cut to the width") << 2 << 4 << qint64(0) << qint64(-1)
                                      << "a-build-with-a-long-name default twin: release-to-dialog-map" << 40
                                      << "[2/4 0:00] a-build-with-a-long-name d...";
    // The bracket and its space take 11 characters and abc three, which just fits 14, so nothing
    // is cut.
    QTest::newRow("as wide as the width") << 2 << 4 << qint64(0) << qint64(-1) << "abc" << 14 << "[2/4 0:00] abc";
    // Two columns have no room for three dots, so the line is cut without them.
    QTest::newRow("narrower than the ellipsis") << 2 << 4 << qint64(0) << qint64(-1) << "abc" << 2 << "[2";
}

void ProgressLineTest::formatsTheLine()
{
    QFETCH(int, run);
    QFETCH(int, runs);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, remainingMs);
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, line);

    probe::ProgressState state;
    state.run = run;
    state.runs = runs;
    state.elapsed = Milliseconds(elapsedMs);
    // Left unset, remaining stays empty, which is how the state says that the time is not known.
    if (remainingMs >= 0)
        state.remaining = Milliseconds(remainingMs);
    const QString formatted = probe::progressText(state, text, width);
    QCOMPARE(formatted, line);
    // The rows with width 0 expect the whole line, so the limit is checked only for a real width.
    if (width > 0)
        QVERIFY(formatted.size() <= width);
}

void ProgressLineTest::estimatesTheTimeLeft_data()
{
    QTest::addColumn<int>("runs");
    QTest::addColumn<QList<qint64>>("finishedMs");
    QTest::addColumn<qint64>("currentMs");
    QTest::addColumn<qint64>("remainingMs");  // negative: not known

    QTest::newRow("nothing finished yet") << 4 << QList<qint64>() << qint64(3000) << qint64(-1);
    QTest::newRow("one of four, the second begun") << 4 << QList<qint64>{10000} << qint64(0) << qint64(30000);
    // The average is 15000 ms and two runs are not finished, so 30000 less the 5000 already spent
    // leaves 25000.
    QTest::newRow("the average of those finished") << 4 << QList<qint64>{10000, 20000} << qint64(5000)
                                                   << qint64(25000);
    // One run at 1000 ms less 4000 would be negative; the answer stops at zero.
    QTest::newRow("a current run longer than the rest") << 3 << QList<qint64>{1000, 1000} << qint64(4000) << qint64(0);
    QTest::newRow("all finished") << 2 << QList<qint64>{1000, 3000} << qint64(0) << qint64(0);
}

void ProgressLineTest::estimatesTheTimeLeft()
{
    QFETCH(int, runs);
    QFETCH(QList<qint64>, finishedMs);
    QFETCH(qint64, currentMs);
    QFETCH(qint64, remainingMs);

    QList<Milliseconds> finished;
    for (const qint64 ms : std::as_const(finishedMs))
        finished << Milliseconds(ms);
    const std::optional<Milliseconds> remaining = probe::remainingTime(runs, finished, Milliseconds(currentMs));
    // Zero left and not known are different answers, so presence is compared before the value.
    QCOMPARE(remaining.has_value(), remainingMs >= 0);
    if (remaining)
        QCOMPARE(qint64(remaining->count()), remainingMs);
}

QTEST_GUILESS_MAIN(ProgressLineTest)
#include "tst_progressline.moc"

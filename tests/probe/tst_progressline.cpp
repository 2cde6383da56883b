// The probe's progress line as text: where the matrix stands, the time taken
// and left, and a line that never outgrows the terminal; and as a log and a
// terminal get it on standard error.

#include "progressline.h"

#include <QtTest>

#include <pty.h>
#include <unistd.h>

using Milliseconds = std::chrono::milliseconds;

class ProgressLineTest : public QObject
{
    Q_OBJECT

private slots:
    void formatsTheLine_data();
    void formatsTheLine();
    void estimatesTheTimeLeft_data();
    void estimatesTheTimeLeft();
    void writesStandardError_data();
    void writesStandardError();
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

    QTest::newRow("before the first run") << 0 << 16 << qint64(1500) << qint64(-1) << "desktop on :3" << 0
                                          << "desktop on :3";
    QTest::newRow("the first run") << 1 << 16 << qint64(4200) << qint64(-1) << "qt6 default loadbed: idle-load" << 0
                                   << "[1/16 0:04] qt6 default loadbed: idle-load";
    // The count goes on over the Wayland runs of the same matrix.
    QTest::newRow("a Wayland run") << 9 << 16 << qint64(65000) << qint64(130000)
                                   << "qt6 default wayland loadbed: key-to-paint 3/60" << 0
                                   << "[9/16 1:05, 2:10 left] qt6 default wayland loadbed: key-to-paint 3/60";
    QTest::newRow("past an hour") << 40 << 48 << qint64(3725000) << qint64(59000) << "step" << 0
                                  << "[40/48 1:02:05, 0:59 left] step";
    // Cut, the place gives way first, then the middle of the run's name:
    // what the run is doing stays.
    QTest::newRow("the clock cut") << 2 << 4 << qint64(0) << qint64(30000)
                                   << "a-build-with-a-long-name default twin: escape" << 54
                                   << "[2/4] a-build-with-a-long-name default twin: escape";
    QTest::newRow("the place cut") << 2 << 4 << qint64(0) << qint64(-1)
                                   << "a-build-with-a-long-name default twin: release-to-dialog-map" << 60
                                   << "a-build-with-a-long-name default twin: release-to-dialog-map";
    QTest::newRow("the name's middle cut") << 2 << 4 << qint64(0) << qint64(-1)
                                           << "a-build-with-a-long-name default twin: release-to-dialog-map" << 40
                                           << "a-build...lt twin: release-to-dialog-map";
    QTest::newRow("a step too long for any name") << 2 << 4 << qint64(0) << qint64(-1)
                                                  << "qt6 default twin: release-to-dialog-map" << 20
                                                  << "qt6 default twin:...";
    QTest::newRow("as wide as the width") << 2 << 4 << qint64(0) << qint64(-1) << "abc" << 14 << "[2/4 0:00] abc";
    QTest::newRow("narrower than the ellipsis") << 2 << 4 << qint64(0) << qint64(-1) << "abc" << 2 << "ab";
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
    QTest::addColumn<qint64>("expectedMs");
    QTest::addColumn<qint64>("remainingMs");  // negative: not known

    // From the start, as expected; then as the runs went.
    QTest::newRow("nothing finished yet") << 4 << QList<qint64>() << qint64(3000) << qint64(7000) << qint64(25000);
    QTest::newRow("the expected run overrun") << 2 << QList<qint64>() << qint64(20000) << qint64(7000) << qint64(0);
    QTest::newRow("one of four, the second begun") << 4 << QList<qint64>{10000} << qint64(0) << qint64(7000)
                                                   << qint64(30000);
    QTest::newRow("the average of those finished") << 4 << QList<qint64>{10000, 20000} << qint64(5000)
                                                   << qint64(7000) << qint64(25000);
    QTest::newRow("a current run longer than the rest") << 3 << QList<qint64>{1000, 1000} << qint64(4000)
                                                        << qint64(7000) << qint64(0);
    QTest::newRow("all finished") << 2 << QList<qint64>{1000, 3000} << qint64(0) << qint64(7000) << qint64(0);
    QTest::newRow("no runs") << 0 << QList<qint64>() << qint64(0) << qint64(7000) << qint64(-1);
}

void ProgressLineTest::estimatesTheTimeLeft()
{
    QFETCH(int, runs);
    QFETCH(QList<qint64>, finishedMs);
    QFETCH(qint64, currentMs);
    QFETCH(qint64, expectedMs);
    QFETCH(qint64, remainingMs);

    QList<Milliseconds> finished;
    for (const qint64 ms : std::as_const(finishedMs))
        finished << Milliseconds(ms);
    const std::optional<Milliseconds> remaining = probe::remainingTime(runs, finished, Milliseconds(currentMs),
                                                                       Milliseconds(expectedMs));
    QCOMPARE(remaining.has_value(), remainingMs >= 0);
    if (remaining)
        QCOMPARE(qint64(remaining->count()), remainingMs);
}

namespace {

// Standard error on fd for as long as it lives, as the probe's is when it
// is piped or on a terminal.
class StandardErrorOn
{
public:
    explicit StandardErrorOn(int fd) : saved(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
    ~StandardErrorOn()
    {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    StandardErrorOn(const StandardErrorOn &) = delete;
    StandardErrorOn &operator=(const StandardErrorOn &) = delete;

private:
    int saved;
};

// A matrix of three runs of two steps each, before which the desktop
// starts; the last run fails.
void playMatrix(probe::ProgressLine &progress)
{
    progress.show(QStringLiteral("starting the desktop"));
    progress.setRunCount(3, Milliseconds(7000));
    for (const char *label : {"qt6 default loadbed", "qt6 default twin", "qt6 no-glib loadbed"}) {
        progress.beginRun();
        progress.show(QStringLiteral("%1: start").arg(QLatin1String(label)));
        progress.show(QStringLiteral("%1: key-to-paint 3/60").arg(QLatin1String(label)));
        const bool last = QLatin1String(label) == QLatin1String("qt6 no-glib loadbed");
        progress.endRun(probe::runOutcome(QLatin1String(label), last ? QStringLiteral("escape-to-unmap") : QString()));
    }
    progress.finish();
}

QByteArray readAll(int fd)
{
    QByteArray all;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, got);
    return all;
}

} // namespace

void ProgressLineTest::writesStandardError_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<int>("detail");
    QTest::addColumn<QString>("pattern");  // what standard error holds, whole
    const int runs = int(probe::ProgressLine::Detail::Runs);
    // One line before the runs, then one per finished run with its place
    // and the time left from the start: nothing of the steps.
    QTest::newRow("piped") << false << runs
                           << "starting the desktop\n"
                              R"(\[1/3 0:00, 0:00 left\] qt6 default loadbed: done\n)"
                              R"(\[2/3 0:00, 0:00 left\] qt6 default twin: done\n)"
                              R"(\[3/3 0:00, 0:00 left\] qt6 no-glib loadbed: failed at escape-to-unmap\n)";
    // Every step, each over the last, and a clean line at the end.
    // --verbose: each step too, but no sample after the first.
    QTest::newRow("piped, every step") << false << int(probe::ProgressLine::Detail::Steps)
                                       << "starting the desktop\n"
                                          R"(\[1/3 0:00, 0:2\d left\] qt6 default loadbed: start\n)"
                                          R"(\[1/3 0:00, 0:00 left\] qt6 default loadbed: done\n)"
                                          R"(\[2/3 0:00, 0:00 left\] qt6 default twin: start\n)"
                                          R"(\[2/3 0:00, 0:00 left\] qt6 default twin: done\n)"
                                          R"(\[3/3 0:00, 0:00 left\] qt6 no-glib loadbed: start\n)"
                                          R"(\[3/3 0:00, 0:00 left\] qt6 no-glib loadbed: failed at escape-to-unmap\n)";
    QTest::newRow("quiet") << false << int(probe::ProgressLine::Detail::None) << QString();
    QTest::newRow("on a terminal") << true << runs
                                   << R"(\r\x1b\[Kstarting the desktop)"
                                      R"(\r\x1b\[K\[1/3 0:00, 0:2\d left\] qt6 default loadbed: start)"
                                      R"(\r\x1b\[K\[1/3 0:00, 0:2\d left\] qt6 default loadbed: key-to-paint 3/60)"
                                      R"((\r\x1b\[K\[\d/3 0:00, 0:00 left\] qt6 [-a-z ]+: [-a-z0-9/ ]+){4}\r\x1b\[K)";
}

void ProgressLineTest::writesStandardError()
{
    QFETCH(bool, terminal);
    QFETCH(int, detail);
    QFETCH(QString, pattern);
    int reader = -1;
    int writer = -1;
    if (terminal) {
        // As wide as a terminal is: the line is cut to it.
        winsize size = {};
        size.ws_col = 200;
        size.ws_row = 24;
        QVERIFY(openpty(&reader, &writer, nullptr, nullptr, &size) == 0);
        // The line as the program writes it, not as a terminal would turn it.
        termios settings = {};
        QVERIFY(tcgetattr(writer, &settings) == 0);
        cfmakeraw(&settings);
        QVERIFY(tcsetattr(writer, TCSANOW, &settings) == 0);
    } else {
        int ends[2];
        QVERIFY(pipe(ends) == 0);
        reader = ends[0];
        writer = ends[1];
    }
    {
        const StandardErrorOn redirected(writer);
        probe::ProgressLine progress{probe::ProgressLine::Detail(detail)};
        playMatrix(progress);
        std::fflush(stderr);
    }
    close(writer);
    const QString written = QString::fromUtf8(readAll(reader));
    close(reader);
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    QVERIFY2(whole.match(written).hasMatch(), qPrintable(QString(written).replace(QLatin1Char('\x1b'), QLatin1String("<ESC>"))));
}

QTEST_GUILESS_MAIN(ProgressLineTest)
#include "tst_progressline.moc"

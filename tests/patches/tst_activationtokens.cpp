// The activation tokens of Qt's Wayland client: the real loadbed on a
// private headless sway, its dialog opened and closed through real input,
// and the client's own protocol log (WAYLAND_DEBUG) read for the tokens it
// asked for and destroyed. Each focus change asks for a token; one whose
// done event came and that the client never destroyed is held by the
// client and the compositor until the connection ends. On the host's Qt
// and on the qt6-wayland that tools/qt/qt.sh built with
// patches/bookworm/qt6-wayland.

#include "desktopforplatform.h"
#include "ownqt.h"
#include "patchedqt.h"
#include "procfs.h"
#include "testbedactions.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <memory>

using testsupport::waitLimit;

namespace {

// The series is for this suite's qt6-wayland.
constexpr char patchedSuite[] = "bookworm";
constexpr int openings = 4;

// The tokens of a protocol log: how many were asked for, and of those whose
// done event came, how many were not destroyed after it.
struct Tokens
{
    int asked = 0;
    int answered = 0;
    int leaked = 0;
};

Tokens tokensOfProtocolLog(const QString &log)
{
    // " -> xdg_activation_v1@30.get_activation_token(new id xdg_activation_token_v1@48)",
    // "xdg_activation_token_v1@48.done(\"...\")", " -> xdg_activation_token_v1@48.destroy()".
    static const QRegularExpression asked(QStringLiteral("-> xdg_activation_v1@\\d+\\.get_activation_token\\(new id "
                                                         "xdg_activation_token_v1@(\\d+)\\)"));
    static const QRegularExpression done(QStringLiteral("^[^>]*\\bxdg_activation_token_v1@(\\d+)\\.done\\("));
    static const QRegularExpression destroyed(QStringLiteral("-> xdg_activation_token_v1@(\\d+)\\.destroy\\(\\)"));
    Tokens tokens;
    // An id is taken again only once its proxy was destroyed.
    QSet<QString> open;
    QSet<QString> answered;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        QRegularExpressionMatch match;
        if ((match = asked.match(line)).hasMatch()) {
            ++tokens.asked;
            open.insert(match.captured(1));
            answered.remove(match.captured(1));
        } else if ((match = done.match(line)).hasMatch()) {
            if (open.contains(match.captured(1))) {
                ++tokens.answered;
                answered.insert(match.captured(1));
            }
        } else if ((match = destroyed.match(line)).hasMatch()) {
            open.remove(match.captured(1));
            answered.remove(match.captured(1));
        }
    }
    tokens.leaked = int(answered.size());
    return tokens;
}

} // namespace

class ActivationTokensTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void protocolLogReads_data();
    void protocolLogReads();
    void everyAnsweredTokenIsDestroyed_data();
    void everyAnsweredTokenIsDestroyed();

private:
    probe::OwnQt patchedQt;
    QString patchedQtMissing;
};

void ActivationTokensTest::initTestCase()
{
    QVERIFY(testsupport::becomeSubreaper());
    QString error;
    QVERIFY2(findPatchedQt(QStringLiteral("patches/bookworm/qt6-wayland"), QString::fromLatin1(patchedSuite),
                           &patchedQt, &patchedQtMissing, &error),
             qPrintable(error));
}

// The reading the end-to-end rows rest on, on logs as libwayland writes them.
void ActivationTokensTest::protocolLogReads_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("leaked");
    const QString ask = QStringLiteral("[1.000]  -> xdg_activation_v1@30.get_activation_token(new id "
                                       "xdg_activation_token_v1@%1)\n");
    const QString done = QStringLiteral("[2.000] xdg_activation_token_v1@%1.done(\"sway-%1\")\n");
    const QString destroy = QStringLiteral("[3.000]  -> xdg_activation_token_v1@%1.destroy()\n");
    QTest::newRow("none") << QString() << 0 << 0 << 0;
    QTest::newRow("answered, never destroyed") << ask.arg(48) + done.arg(48) + ask.arg(49) + done.arg(49) << 2 << 2 << 2;
    QTest::newRow("answered and destroyed, its id taken again")
        << ask.arg(48) + done.arg(48) + destroy.arg(48) + ask.arg(48) + done.arg(48) + destroy.arg(48) << 2 << 2 << 0;
    QTest::newRow("not answered yet") << ask.arg(48) << 1 << 0 << 0;
    QTest::newRow("destroyed with its surface before an answer") << ask.arg(48) + destroy.arg(48) << 1 << 0 << 0;
    QTest::newRow("a done of another object") << done.arg(48) << 0 << 0 << 0;
}

void ActivationTokensTest::protocolLogReads()
{
    QFETCH(QString, log);
    QFETCH(int, asked);
    QFETCH(int, answered);
    QFETCH(int, leaked);
    const Tokens tokens = tokensOfProtocolLog(log);
    QCOMPARE(tokens.asked, asked);
    QCOMPARE(tokens.answered, answered);
    QCOMPARE(tokens.leaked, leaked);
}

void ActivationTokensTest::everyAnsweredTokenIsDestroyed_data()
{
    QTest::addColumn<bool>("onPatchedQt");
    QTest::newRow("host Qt") << false;
    QTest::newRow("patched Qt") << true;
}

void ActivationTokensTest::everyAnsweredTokenIsDestroyed()
{
    QFETCH(bool, onPatchedQt);
#if QT_VERSION_MAJOR < 6
    // Qt 5's Wayland client asks for no activation tokens at all, and the
    // patched build is of Qt 6.
    QTest::qSkip("Qt 5's Wayland client has no activation tokens", __FILE__, __LINE__);
    return;
#endif
    if (onPatchedQt && !patchedQt.isSet()) {
        // QSKIP itself, a variadic macro, trips clang's -Wpedantic here.
        QTest::qSkip(qPrintable(patchedQtMissing), __FILE__, __LINE__);
        return;
    }

    const std::unique_ptr<drive::AbstractDesktop> desktop = testbed::makeDesktop(QStringLiteral("wayland"));
    QString error;
    QVERIFY2(desktop->start(&error), qPrintable(error));
    QProcessEnvironment environment = desktop->environment();
    if (onPatchedQt)
        probe::runOnOwnQt(patchedQt, QString(), &environment);
    // libwayland's log of the client's requests and events, on its standard error.
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    drive::DesktopDriver &driver = desktop->driver();
    drive::Program program;
    QVERIFY2(program.start(testsupport::programPath(), {}, environment, &error), qPrintable(error));
    testbed::TestBedActions actions(driver, program, waitLimit);
    QVERIFY2(actions.waitForWindow(), qPrintable(actions.lastError()));
    if (onPatchedQt) {
        const QStringList qtFiles = drive::procfs::qtFilesOfLibraries(drive::procfs::mappedFiles(program.pid()));
        for (const QString &file : qtFiles)
            QVERIFY2(file.startsWith(patchedQt.path + QLatin1Char('/')), qPrintable(file));
    }
    for (int opening = 1; opening <= openings; ++opening) {
        const QString at = QStringLiteral("opening %1: ").arg(opening);
        QVERIFY2(actions.openDialog(), qPrintable(at + actions.lastError()));
        QVERIFY2(actions.closeDialogWithEscape(), qPrintable(at + actions.lastError()));
        // The window has the keyboard again, and the program has taken it,
        // before the next press, as a user waits for it: Qt 6.4's client
        // may otherwise leave the next dialog without it (docs/soak.md),
        // which this row is not about.
        QVERIFY2(driver.waitForWindowActive(actions.window(), waitLimit), qPrintable(at + driver.lastError()));
        QVERIFY2(actions.waitForAnswer(), qPrintable(at + actions.lastError()));
    }
    QVERIFY2(actions.closeWindow(), qPrintable(actions.lastError()));
    QCOMPARE(program.exitCode(), 0);

    const Tokens tokens = tokensOfProtocolLog(QString::fromLocal8Bit(program.standardError()));
    qInfo("%d openings: %d tokens asked for, %d answered, %d of those never destroyed", openings, tokens.asked,
          tokens.answered, tokens.leaked);
    // The focus moves between two windows at each opening and closing.
    QVERIFY2(tokens.answered > 0,
             qPrintable(QStringLiteral("%1 tokens asked for, %2 answered").arg(tokens.asked).arg(tokens.answered)));
    if (!onPatchedQt && QByteArray(qVersion()).startsWith("6.4."))
        QEXPECT_FAIL("", "Qt 6.4's xdg-shell destroys no activation token (patches/bookworm/qt6-wayland/0001)",
                     Continue);
    QVERIFY2(tokens.leaked == 0, qPrintable(QStringLiteral("%1 of %2 answered tokens were never destroyed")
                                                .arg(tokens.leaked)
                                                .arg(tokens.answered)));
    const QStringList left = desktop->stop();
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(ActivationTokensTest)

#include "tst_activationtokens.moc"

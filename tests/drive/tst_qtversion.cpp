// The Qt a process runs with, read from the libraries it has mapped: of
// this test itself, of a real program it starts, and of lists of mapped
// files as Debian, a chroot and a replaced library give them.

#include "testsupport.h"

#include <QProcess>
#include <QtTest>

#include <unistd.h>

// Checks what a list of mapped files tells about Qt: its full version, and which entries are the
// core library and the platform plugin. Two tests ask about live processes and compare with
// qVersion(), so the started program must load the same Qt as this test. The other two pass
// literal paths to drive::procfs and need no process. Qt Test pairs the slots by name: a _data
// slot fills the table, and its test runs once per row.
class QtVersionTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheQtOfThisProcess();
    void readsTheQtOfAProgramItStarts();
    void takesTheVersionFromTheCoreLibrary_data();
    void takesTheVersionFromTheCoreLibrary();
    void findsTheCoreAndThePlatformPlugin_data();
    void findsTheCoreAndThePlatformPlugin();
};

void QtVersionTest::readsTheQtOfThisProcess()
{
    // qVersion() gives the version loaded at run time, not the one compiled against, so the two
    // agree even after Qt was upgraded without a rebuild.
    QCOMPARE(drive::procfs::loadedQtVersion(getpid()), QString::fromLatin1(qVersion()));
}

void QtVersionTest::readsTheQtOfAProgramItStarts()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces an inherited platform, so that the program needs no display server.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    drive::Program program;
    QString error;
    QVERIFY2(program.start(testsupport::twinPath(), {}, environment, &error), qPrintable(error));
    // Qt is loaded before main() runs; the exec itself may still be under way.
    QTRY_COMPARE_WITH_TIMEOUT(program.loadedQtVersion(), QString::fromLatin1(qVersion()),
                              int(testsupport::waitLimit.count()));
    program.kill();
    // The process must be gone before the version is asked for again.
    QVERIFY(program.waitForExit(testsupport::waitLimit));
    QCOMPARE(program.loadedQtVersion(), QString());
}

void QtVersionTest::takesTheVersionFromTheCoreLibrary_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("version");

    const QString lib = QStringLiteral("/usr/lib/x86_64-linux-gnu/");
    // The core library stands last, so the search has to go past the program and another Qt
    // library.
    QTest::newRow("Qt 6 of the host") << QStringList{QStringLiteral("/usr/bin/loadbed"), lib + "libQt6Widgets.so.6.4.2",
                                                     lib + "libQt6Core.so.6.4.2"}
                                      << "6.4.2";
    QTest::newRow("Qt 5") << QStringList{lib + "libQt5Core.so.5.15.8"} << "5.15.8";
    QTest::newRow("in a chroot") << QStringList{QStringLiteral("/var/cache/roots/sid/usr/lib/x86_64-linux-gnu/"
                                                               "libQt6Core.so.6.11.2")}
                                 << "6.11.2";
    // Linux adds this suffix to the path of a mapped file that was unlinked; the process still
    // runs the old 6.8.2.
    QTest::newRow("replaced on disk since") << QStringList{lib + "libQt6Core.so.6.8.2 (deleted)"} << "6.8.2";
    QTest::newRow("other Qt libraries only") << QStringList{lib + "libQt6Gui.so.6.4.2", lib + "libQt6DBus.so.6.4.2"}
                                             << QString();
    // A lone major number gives an empty string, not "6".
    QTest::newRow("no full version in the name") << QStringList{QStringLiteral("/opt/qt/lib/libQt6Core.so.6")}
                                                 << QString();
    // The last path component is plugin.so; a directory with a matching name does not count.
    QTest::newRow("a directory of that name") << QStringList{QStringLiteral("/tmp/libQt6Core.so.6.4.2/plugin.so")}
                                              << QString();
    // The 6 in libQt6Core and the leading 5 of 5.15.8 contradict each other, so no version
    // results.
    QTest::newRow("a version of another major") << QStringList{lib + "libQt6Core.so.5.15.8"} << QString();
    QTest::newRow("nothing mapped") << QStringList{} << QString();
}

void QtVersionTest::takesTheVersionFromTheCoreLibrary()
{
    QFETCH(QStringList, files);
    QFETCH(QString, version);
    QCOMPARE(drive::procfs::qtVersionOfLibraries(files), version);
}

// What tells whether a process of a root runs with the root's Qt: its core
// library and its platform plugin, wherever they lie.
void QtVersionTest::findsTheCoreAndThePlatformPlugin_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("found");

    const QString root = QStringLiteral("/var/cache/roots/sid/usr/lib/x86_64-linux-gnu/");
    const QString core = root + "libQt6Core.so.6.11.2";
    const QString wayland = root + "qt6/plugins/platforms/libqwayland.so";
    // Six files go in and two come out: neither the Wayland client library nor the shell
    // integration plugin is a platform plugin.
    QTest::newRow("on Wayland, in a root")
        << QStringList{QStringLiteral("/var/cache/roots/sid/loadbed/build/qt6/src/loadbed"), root + "libQt6Gui.so.6.11.2",
                       core, root + "libQt6WaylandClient.so.6.11.2", wayland,
                       root + "qt6/plugins/wayland-shell-integration/libxdg-shell.so"}
        << QStringList{core, wayland};
    // The suffix stays in the result, and the plugin is found without a core library beside it.
    QTest::newRow("on X11, replaced on disk since")
        << QStringList{QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqxcb.so (deleted)")}
        << QStringList{QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqxcb.so (deleted)")};
    QTest::newRow("before the plugin is loaded") << QStringList{core} << QStringList{core};
    // The directory must be platforms itself; platformthemes only begins alike.
    QTest::newRow("another kind of plugin")
        << QStringList{root + "qt6/plugins/imageformats/libqgif.so", root + "qt6/plugins/platformthemes/libqgtk3.so"}
        << QStringList{};
    QTest::newRow("nothing mapped") << QStringList{} << QStringList{};
}

void QtVersionTest::findsTheCoreAndThePlatformPlugin()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, found);
    // Comparing lists also checks the order, which follows the input.
    QCOMPARE(drive::procfs::qtFilesOfLibraries(files), found);
}

QTEST_GUILESS_MAIN(QtVersionTest)
#include "tst_qtversion.moc"

/*
 * Examines a Qt directory, tells which Qt a program is linked to, and prepares an environment that
 * runs programs on the examined one. readOwnQt fills an OwnQt with the path, the version taken
 * from the library file names and the optional details of qt.info. Its path is what runOnOwnQt
 * builds the variables from, so the reading has to come first and to have succeeded.
 * linkedQtVersion stands apart: it asks ldd about a program and needs no OwnQt.
 */
#include "ownqt.h"

#include "commandline.h"
#include "procfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace probe {

namespace {

// qt.info: key=value lines, as tools/qt/qt.sh writes them; a line it does
// not know is left alone, so that a newer file still reads.
void readInfo(const QString &path, OwnQt *qt)
{
    QFile file(path);
    // A Qt without qt.info is accepted; its fields in qt then stay as the caller had them.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        // indexOf gives -1 for a line without "=" and 0 for one with an empty key; both are
        // skipped along with "#" lines.
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Cut at the first "=", so a value may contain further ones: "suite=a=b" gives "a=b".
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("suite"))
            qt->suite = value;
        else if (key == QLatin1String("debian_version"))
            qt->debianVersion = value;
        else if (key == QLatin1String("patches"))
            qt->patches = value.split(separators, Qt::SkipEmptyParts);
        else if (key == QLatin1String("patches_sha256"))
            qt->patchesChecksum = value;
    }
}

// The plugin that Qt loads for platform, as the file names go: libqxcb.so,
// and libqwayland-generic.so or, since Qt 6.10, libqwayland.so.
bool hasPlatformPlugin(const QDir &platforms, const QString &platform)
{
    const QString pattern = platform == QLatin1String("wayland") ? QStringLiteral("libqwayland*.so")
                                                                 : QStringLiteral("libq%1.so").arg(platform);
    // For "xcb" the pattern is libqxcb.so exactly; the wayland wildcard takes either file name.
    return !platforms.entryList({pattern}, QDir::Files).isEmpty();
}

} // namespace

// On failure qt may already hold the path and the version, so its content counts only after Done.
int readOwnQt(const QString &directory, const QStringList &platforms, OwnQt *qt, QString *error)
{
    const QFileInfo info(directory);
    if (!info.isDir()) {
        *error = QStringLiteral("no such directory");
        return cli::SetupFailed;
    }
    // Absolute and free of symbolic links, so that the environment made from it holds whatever
    // directory a program is started in.
    qt->path = info.canonicalFilePath();
    const QDir lib(qt->path + QStringLiteral("/lib"));
    QStringList libraries;
    for (const QString &name : lib.entryList({QStringLiteral("libQt*Core.so.*")}, QDir::Files))
        libraries << lib.filePath(name);
    qt->version = drive::procfs::qtVersionOfLibraries(libraries);
    if (qt->version.isEmpty()) {
        *error = QStringLiteral("no lib/libQt6Core.so.VERSION or lib/libQt5Core.so.VERSION there; "
                                "give a Qt prefix or build tree");
        return cli::SetupFailed;
    }
    const QDir plugins(qt->path + QStringLiteral("/plugins/platforms"));
    for (const QString &platform : platforms) {
        if (!hasPlatformPlugin(plugins, platform)) {
            *error = QStringLiteral("no platform plugin for %1 (%2) there")
                         .arg(platform,
                              platform == QLatin1String("wayland") ? QStringLiteral("plugins/platforms/libqwayland*.so")
                                                                   : QStringLiteral("plugins/platforms/libqxcb.so"));
            return cli::SetupFailed;
        }
    }
    // Left to the end, as nothing in qt.info can make the directory unfit.
    readInfo(qt->path + QStringLiteral("/qt.info"), qt);
    return cli::Done;
}

QString linkedQtVersion(const QString &program)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // ldd resolves libraries by the environment it runs in, so an inherited setting of either
    // variable could show another Qt than the program's own lookup finds.
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    environment.remove(QStringLiteral("LD_PRELOAD"));
    QProcess ldd;
    ldd.setProcessEnvironment(environment);
    ldd.start(QStringLiteral("ldd"), {program});
    // waitForFinished is also false when ldd could not be started, so a missing ldd ends here with
    // an empty version, as does one that takes over ten seconds.
    if (!ldd.waitForFinished(10000) || ldd.exitStatus() != QProcess::NormalExit || ldd.exitCode() != 0)
        return QString();
    // "libQt6Core.so.6 => /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 (0x...)":
    // the link resolved to the file, whose name carries the full version.
    static const QRegularExpression core(QStringLiteral("libQt\\d+Core\\.so\\.\\d+ => (\\S+)"));
    const QRegularExpressionMatch match = core.match(QString::fromLocal8Bit(ldd.readAllStandardOutput()));
    if (!match.hasMatch())
        return QString();
    // The captured path usually ends in the major version alone, as in libQt6Core.so.6; following
    // the link leads to a name such as libQt6Core.so.6.4.2, from which the version can be read.
    return drive::procfs::qtVersionOfLibraries({QFileInfo(match.captured(1)).canonicalFilePath()});
}

void runOnOwnQt(const OwnQt &qt, QProcessEnvironment *environment)
{
    const QString libraries = qt.path + QStringLiteral("/lib");
    const QString inherited = environment->value(QStringLiteral("LD_LIBRARY_PATH"));
    // The own directory goes in front because the linker takes the first match. Without an
    // inherited value no colon is added: the linker would read the empty entry after it as the
    // current directory.
    environment->insert(QStringLiteral("LD_LIBRARY_PATH"),
                        inherited.isEmpty() ? libraries : libraries + QLatin1Char(':') + inherited);
    // Both, so that neither the plugins found by the library's built-in
    // path nor those of an inherited setting come first.
    environment->insert(QStringLiteral("QT_PLUGIN_PATH"), qt.path + QStringLiteral("/plugins"));
    environment->insert(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), qt.path + QStringLiteral("/plugins/platforms"));
}

} // namespace probe

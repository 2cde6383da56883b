#include "ownqt.h"

#include "commandline.h"
#include "procfs.h"
#include "rootprogram.h"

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

// The versions of the Qt Core libraries in directory, one for each major.
QStringList coreVersionsIn(const QString &directory)
{
    const QDir lib(directory);
    QStringList versions;
    for (const QString &name : lib.entryList({QStringLiteral("libQt*Core.so.*")}, QDir::Files)) {
        const QString version = drive::procfs::qtVersionOfLibraries({lib.filePath(name)});
        if (!version.isEmpty() && !versions.contains(version))
            versions << version;
    }
    return versions;
}

} // namespace

QtDirectories directoriesOf(const OwnQt &qt, const QString &root)
{
    const QString major = qt.version.section(QLatin1Char('.'), 0, 0);
    const QString core = QStringLiteral("/libQt%1Core.so.%2").arg(major, qt.version);
    QtDirectories directories;
    if (QFileInfo::exists(qt.path + QStringLiteral("/lib") + core) || major.isEmpty())
        directories = {qt.path + QStringLiteral("/lib"), qt.path + QStringLiteral("/plugins")};
    else if (QFileInfo::exists(qt.path + core))
        directories = {qt.path, qt.path + QStringLiteral("/qt") + major + QStringLiteral("/plugins")};
    else
        directories = {QFileInfo(qt.path).path(), qt.path + QStringLiteral("/plugins")};
    if (root.isEmpty())
        return directories;
    // The sandbox shows qt.path itself at the place: a library directory
    // above it is not seen there.
    const auto seen = [&qt](const QString &directory) {
        return directory.startsWith(qt.path) ? QLatin1String(drive::qtPlaceInRoot) + directory.mid(qt.path.size())
                                             : QString();
    };
    return {seen(directories.libraries), seen(directories.plugins)};
}

int readOwnQt(const QString &directory, const QStringList &platforms, OwnQt *qt, QString *error,
              const QString &wanted)
{
    const QFileInfo info(directory);
    if (!info.isDir()) {
        *error = QStringLiteral("no such directory");
        return cli::SetupFailed;
    }
    qt->path = info.canonicalFilePath();
    // A prefix or build tree first; then a distribution's library directory,
    // then its Qt directory, qt6/ in the former.
    QStringList versions = coreVersionsIn(qt->path + QStringLiteral("/lib"));
    if (versions.isEmpty())
        versions = coreVersionsIn(qt->path);
    if (versions.isEmpty() && info.fileName().startsWith(QLatin1String("qt"))) {
        const QString major = info.fileName().mid(2);
        const QStringList above = coreVersionsIn(QFileInfo(qt->path).path());
        for (const QString &version : above) {
            if (version.section(QLatin1Char('.'), 0, 0) == major)
                versions << version;
        }
    }
    if (versions.isEmpty()) {
        *error = QStringLiteral("no libQt6Core.so.VERSION or libQt5Core.so.VERSION in lib/ or in it, nor above a qt6/ "
                                "or qt5/; give a Qt prefix, a build tree or a distribution's library directory");
        return cli::SetupFailed;
    }
    if (versions.size() > 1 && versions.contains(wanted))
        versions = QStringList{wanted};
    if (versions.size() > 1) {
        QStringList majors;
        for (const QString &version : std::as_const(versions))
            majors << QStringLiteral("%1/qt%2").arg(qt->path, version.section(QLatin1Char('.'), 0, 0));
        *error = QStringLiteral("it holds Qt %1; give one, %2").arg(versions.join(QLatin1String(" and Qt ")),
                                                                    majors.join(QLatin1String(" or ")));
        return cli::SetupFailed;
    }
    qt->version = versions.constFirst();
    const QtDirectories directories = directoriesOf(*qt);
    const QDir plugins(directories.plugins + QStringLiteral("/platforms"));
    for (const QString &platform : platforms) {
        if (!hasPlatformPlugin(plugins, platform)) {
            *error = QStringLiteral("no platform plugin for %1 (%2) there")
                         .arg(platform, plugins.filePath(platform == QLatin1String("wayland")
                                                             ? QStringLiteral("libqwayland*.so")
                                                             : QStringLiteral("libqxcb.so")));
            return cli::SetupFailed;
        }
    }
    readInfo(qt->path + QStringLiteral("/qt.info"), qt);
    return cli::Done;
}

QString linkedQtVersion(const QString &program, const QString &root, const QString &wanted)
{
    // A root's program runs with the root's Qt, whatever ldd on this
    // machine would find: the one of the major wanted in its libraries.
    if (!root.isEmpty()) {
        const QString major = wanted.section(QLatin1Char('.'), 0, 0) + QLatin1Char('.');
        for (const QString &directory : QDir(root + QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-*")}, QDir::Dirs)) {
            for (const QString &version : coreVersionsIn(root + QStringLiteral("/usr/lib/") + directory)) {
                if (version.startsWith(major))
                    return version;
            }
        }
        return QString();
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    environment.remove(QStringLiteral("LD_PRELOAD"));
    QProcess ldd;
    ldd.setProcessEnvironment(environment);
    ldd.start(QStringLiteral("ldd"), {program});
    if (!ldd.waitForFinished(10000) || ldd.exitStatus() != QProcess::NormalExit || ldd.exitCode() != 0)
        return QString();
    // "libQt6Core.so.6 => /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 (0x...)":
    // the link resolved to the file, whose name carries the full version.
    static const QRegularExpression core(QStringLiteral("libQt\\d+Core\\.so\\.\\d+ => (\\S+)"));
    const QRegularExpressionMatch match = core.match(QString::fromLocal8Bit(ldd.readAllStandardOutput()));
    if (!match.hasMatch())
        return QString();
    return drive::procfs::qtVersionOfLibraries({QFileInfo(match.captured(1)).canonicalFilePath()});
}

void runOnOwnQt(const OwnQt &qt, const QString &root, QProcessEnvironment *environment)
{
    const QtDirectories directories = directoriesOf(qt, root);
    const QString inherited = environment->value(QStringLiteral("LD_LIBRARY_PATH"));
    environment->insert(QStringLiteral("LD_LIBRARY_PATH"), inherited.isEmpty()
                            ? directories.libraries
                            : directories.libraries + QLatin1Char(':') + inherited);
    // Both, so that neither the plugins found by the library's built-in
    // path nor those of an inherited setting come first.
    environment->insert(QStringLiteral("QT_PLUGIN_PATH"), directories.plugins);
    environment->insert(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), directories.plugins + QStringLiteral("/platforms"));
}

} // namespace probe

/*
 * Finds the build directory, from an environment variable if one names it and otherwise from what
 * qt.sh prints, then reads that build and compares its version with the running Qt's. A caller
 * sees one of three outcomes: true with qt set, true with missing filled, or false with error
 * filled.
 */
#include "patchedqt.h"

#include "commandline.h"
#include "testsupport.h"

#include <QStringList>

bool findPatchedQt(const QString &patchesDirectory, const QString &suite, probe::OwnQt *qt, QString *missing,
                   QString *error)
{
    *qt = probe::OwnQt();
    // patches/SUITE/PACKAGE: the series is for that source package, whose
    // build is for the platform it makes.
    const QString sourcePackage = patchesDirectory.section(QLatin1Char('/'), -1);
    // "patches/bookworm/qt6-wayland" ends in "qt6-wayland" and selects wayland; a trailing slash
    // would leave an empty last section and select xcb.
    const bool wayland = sourcePackage == QLatin1String("qt6-wayland");
    const QString variable = wayland ? QStringLiteral("LOADBED_TEST_QT_WAYLAND_BUILD")
                                     : QStringLiteral("LOADBED_TEST_QT_BUILD");
    QString build = qEnvironmentVariable(qPrintable(variable));
    // A variable set to an empty value counts as unset.
    if (build.isEmpty()) {
        const QString patches = QStringLiteral(LOADBED_SOURCE_DIR "/") + patchesDirectory;
        const testsupport::ToolRun path = testsupport::runTool(
            QStringLiteral("bash"), {QStringLiteral(LOADBED_SOURCE_DIR "/tools/qt/qt.sh"), QStringLiteral("path"),
                                     QStringLiteral("--source"), sourcePackage, QStringLiteral("--patches"), patches,
                                     suite});
        if (path.exitCode != 0) {
            *missing = QStringLiteral("no build of %1 in tools/qt's cache (bash tools/qt/qt.sh build --source %2 "
                                      "--patches %1 %3 makes one; %4 names another): %5")
                           .arg(patchesDirectory, sourcePackage, suite, variable, path.standardError.trimmed());
            return true;
        }
        build = path.standardOutput.trimmed();
    }
    // A build that the cache or the caller names and that is none is a fault.
    probe::OwnQt found;
    // Reads into found, so that qt stays unset until the version check has passed too.
    if (probe::readOwnQt(build, {wayland ? QStringLiteral("wayland") : QStringLiteral("xcb")}, &found, error)
        != cli::Done) {
        *error = build + QStringLiteral(": ") + *error;
        return false;
    }
    // qVersion() is the Qt loaded at run time, and the whole string must match: 6.4.2 against
    // 6.4.3 already counts as missing.
    if (found.version != QLatin1String(qVersion())) {
        *missing = QStringLiteral("the patched build is Qt %1 (%2), this test runs on Qt %3")
                       .arg(found.version, found.path, QLatin1String(qVersion()));
        return true;
    }
    *qt = found;
    return true;
}

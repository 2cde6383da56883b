/*
 * Locates the programs that belong to the running tool. A lookup first settles which layout
 * applies: in a build tree the paths are fixed at compile time, otherwise they are derived from
 * the running tool's own directory. The path is then checked on disk, so a caller gets an absolute
 * path or an empty string. Looking up a companion needs the QCoreApplication to exist, because
 * applicationDirPath() depends on it.
 */
#include "companions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace cli {

namespace {

// Links are followed, so a link to a program passes; a directory fails isFile() even with its
// execute bits set.
QString executable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

} // namespace

bool runsFromBuildTree()
{
    // Every tool of a build is in a folder of its own under tools/; an
    // install staged inside the build directory is not.
    QDir parent(QCoreApplication::applicationDirPath());
    // Canonical paths make a build directory reached through a link compare equal.
    return parent.cdUp() && parent.canonicalPath() == QDir(QStringLiteral(LOADBED_BUILD_TOOLS_DIR)).canonicalPath();
}

QString companionPath(Companion companion)
{
    if (runsFromBuildTree()) {
        switch (companion) {
        case Companion::TestBed:
            return executable(QStringLiteral(LOADBED_BUILD_TESTBED));
        case Companion::Twin:
            return executable(QStringLiteral(LOADBED_BUILD_TWIN));
        case Companion::Traced:
            return executable(QStringLiteral(LOADBED_BUILD_TRACED));
        case Companion::Load:
            return executable(QStringLiteral(LOADBED_BUILD_LOAD));
        }
        return QString();
    }
    const QDir tools(QCoreApplication::applicationDirPath());
    const QDir helpers(tools.filePath(QStringLiteral(LOADBED_BIN_TO_HELPERS)));
    switch (companion) {
    case Companion::TestBed:
        return executable(tools.filePath(QStringLiteral("loadbed")));
    case Companion::Twin:
        return executable(helpers.filePath(QStringLiteral("loadbed-twin")));
    case Companion::Traced:
        return executable(helpers.filePath(QStringLiteral("loadbed-traced")));
    case Companion::Load:
        return executable(helpers.filePath(QStringLiteral("loadbed-load")));
    }
    return QString();
}

bool findTestBed(const QString &given, QString *path, QString *error)
{
    if (given.isEmpty()) {
        *path = companionPath(Companion::TestBed);
        if (path->isEmpty())
            *error = QStringLiteral("no loadbed beside this tool; name one with --program");
        return !path->isEmpty();
    }
    *path = executable(given);
    // PATH is not searched: a bare "loadbed" means a file in the current directory.
    if (path->isEmpty())
        *error = QStringLiteral("not an executable: %1").arg(given);
    return !path->isEmpty();
}

} // namespace cli

#include "runtimedirectory.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// What Qt accepts without a warning.
bool isUsable(const char *path)
{
    struct stat status = {};
    return path && *path && stat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid()
        && (status.st_mode & 0777) == 0700;
}

// Static, so that exit() removes it too: Qt's parser ends the process that
// way after --help-all, with no destructor run.
QByteArray &madePath()
{
    // cppcheck-suppress unassignedVariable ; assigned through the reference returned
    static QByteArray path;
    return path;
}

void removeMadeDirectory()
{
    QByteArray &path = madePath();
    if (path.isEmpty())
        return;
    QDir(QFile::decodeName(path)).removeRecursively();
    unsetenv("XDG_RUNTIME_DIR");
    path.clear();
}

} // namespace

RuntimeDirectory::RuntimeDirectory()
{
    if (isUsable(std::getenv("XDG_RUNTIME_DIR")))
        return;
    // mkdtemp makes it 0700.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/loadbed-runtime-XXXXXX"));
    if (!mkdtemp(pattern.data()))
        return;  // Qt then says what is wrong, which is all a tool could say
    madePath() = pattern;
    setenv("XDG_RUNTIME_DIR", pattern.constData(), 1);
    std::atexit(removeMadeDirectory);
}

RuntimeDirectory::~RuntimeDirectory()
{
    removeMadeDirectory();
}

} // namespace cli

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

} // namespace

RuntimeDirectory::RuntimeDirectory()
{
    if (isUsable(std::getenv("XDG_RUNTIME_DIR")))
        return;
    // mkdtemp makes it 0700.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/loadbed-runtime-XXXXXX"));
    if (!mkdtemp(pattern.data()))
        return;  // Qt then says what is wrong, which is all a tool could say
    madePath = pattern;
    setenv("XDG_RUNTIME_DIR", madePath.constData(), 1);
}

RuntimeDirectory::~RuntimeDirectory()
{
    if (madePath.isEmpty())
        return;
    QDir(QFile::decodeName(madePath)).removeRecursively();
    unsetenv("XDG_RUNTIME_DIR");
}

} // namespace cli

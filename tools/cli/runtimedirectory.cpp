#include "runtimedirectory.h"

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
    TemporaryDirectory::removeStale();
    if (isUsable(std::getenv("XDG_RUNTIME_DIR")))
        return;
    made = std::make_unique<TemporaryDirectory>(QStringLiteral("runtime"));
    // Qt then says what is wrong, which is all a tool could say.
    if (!made->isValid()) {
        made.reset();
        return;
    }
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(made->path()).constData(), 1);
}

RuntimeDirectory::~RuntimeDirectory()
{
    if (made)
        unsetenv("XDG_RUNTIME_DIR");
}

} // namespace cli

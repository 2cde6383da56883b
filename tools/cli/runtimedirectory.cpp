#include "runtimedirectory.h"

#include "temporarydirectory.h"

#include <QFile>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// What Qt accepts without a warning, as the directory opened shows it.
bool isUsable(const char *path)
{
    if (!path || !*path)
        return false;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    const bool usable = fstat(fd, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 0777) == 0700;
    close(fd);
    return usable;
}

// Static, so that exit() removes it too: Qt's parser ends the process that
// way after --help-all, with no destructor of ours run.
std::unique_ptr<TemporaryDirectory> &madeDirectory()
{
    static std::unique_ptr<TemporaryDirectory> directory;
    return directory;
}

} // namespace

RuntimeDirectory::RuntimeDirectory()
{
    TemporaryDirectory::removeStale();
    if (isUsable(std::getenv("XDG_RUNTIME_DIR")))
        return;
    auto directory = std::make_unique<TemporaryDirectory>(QStringLiteral("runtime"));
    if (!directory->isValid())
        return;  // Qt then says what is wrong, which is all a tool could say
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(directory->path()).constData(), 1);
    madeDirectory() = std::move(directory);
}

RuntimeDirectory::~RuntimeDirectory()
{
    if (!madeDirectory())
        return;
    madeDirectory().reset();
    unsetenv("XDG_RUNTIME_DIR");
}

} // namespace cli

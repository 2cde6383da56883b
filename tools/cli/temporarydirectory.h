#ifndef LOADBED_CLI_TEMPORARYDIRECTORY_H
#define LOADBED_CLI_TEMPORARYDIRECTORY_H

#include <QString>

namespace cli {

// A directory of this project's tools in the temporary directory, mode 0700,
// removed when the object is destroyed: loadbed-KIND-PID-XXXXXX, locked
// (flock on the directory) by the process that made it for as long as it
// lives. A tool killed outright cannot remove its own; the next tool to
// start removes every one whose maker has gone: its lock is free and no
// process has its pid, even in another pid namespace that shares the
// directory.
class TemporaryDirectory
{
public:
    // kind: "desktop", "compositor", "runtime", "probe".
    explicit TemporaryDirectory(const QString &kind);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    bool isValid() const { return !directoryPath.isEmpty(); }
    QString path() const { return directoryPath; }
    QString filePath(const QString &name) const;
    // Why it could not be made.
    QString errorString() const { return error; }

    // Removes what tools that ended without cleaning up left; it never
    // follows a link, nor touches what a live tool owns.
    static void removeStale();

private:
    QString directoryPath;
    QString error;
    int lockFd = -1;
};

} // namespace cli

#endif // LOADBED_CLI_TEMPORARYDIRECTORY_H

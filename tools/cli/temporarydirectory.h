#ifndef LOADBED_CLI_TEMPORARYDIRECTORY_H
#define LOADBED_CLI_TEMPORARYDIRECTORY_H

#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace cli {

// A directory of this project's tools, mode 0700, removed when the object
// is destroyed: KIND-PID-XXXXXX, locked (flock on the directory) by the
// process that made it for as long as it lives. It is made in a directory
// of the user's own in the temporary directory, loadbed-UID, mode 0700,
// which nobody else can write: the temporary directory is everyone's,
// and root's tools would otherwise remove what another user swapped in. A
// tool killed outright cannot remove its own; the next tool to start
// removes every one whose maker has gone: its lock is free and no process
// has its pid, even in another pid namespace that shares the directory.
// Everything is made, opened and removed relative to the descriptors of
// the directories, never again by path, and no link is ever followed.
class TemporaryDirectory
{
public:
    // Another user the directory is handed to, as root hands sway's to
    // "nobody": it owns the directory then, and its group alone may pass
    // through the one that holds it, loadbed-UID-GID, mode 0710.
    struct OtherUser
    {
        uid_t user;
        gid_t group;
    };

    // kind: "desktop", "compositor", "runtime", "probe".
    explicit TemporaryDirectory(const QString &kind, std::optional<OtherUser> handedTo = std::nullopt);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    bool isValid() const { return !directoryPath.isEmpty(); }
    QString path() const { return directoryPath; }
    QString filePath(const QString &name) const;
    // Why it could not be made.
    QString errorString() const { return error; }

    // Removes what tools that ended without cleaning up left in this user's
    // directories; it never follows a link, nor touches what a live tool
    // owns, nor looks anywhere else.
    static void removeStale();
    // This user's directories that hold the tools' own in temporary, as
    // far as they exist: loadbed-UID and those handed on, loadbed-UID-GID.
    // They stay, empty, once the tools have ended.
    static QStringList holdingDirectories(const QString &temporary);

private:
    QString directoryPath;
    QString error;
    QByteArray name;
    int holderFd = -1;
    int lockFd = -1;
};

} // namespace cli

#endif // LOADBED_CLI_TEMPORARYDIRECTORY_H

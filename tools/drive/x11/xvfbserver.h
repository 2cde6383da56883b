#ifndef LOADBED_DRIVE_X11_XVFBSERVER_H
#define LOADBED_DRIVE_X11_XVFBSERVER_H

#include "childprocess.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace drive::x11 {

// A private Xvfb: it picks a free display itself (-displayfd), listens on no
// TCP port (-nolisten tcp) and is stopped, with its socket and lock file
// removed, when the object is destroyed, whatever happened before.
class XvfbServer
{
public:
    struct Options
    {
        int width = 1280;
        int height = 1024;
        int depth = 24;
        Milliseconds startTimeout{10000};
        QStringList arguments;  // more options for Xvfb, e.g. "-br" for a black root
    };

    XvfbServer() = default;
    explicit XvfbServer(const Options &options);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool start(const QProcessEnvironment &environment, QString *error);
    void stop();                 // idempotent: SIGTERM, then SIGKILL, then cleanup
    void killHard();             // SIGKILL now, as a crash of the server would
    bool isRunning() const;
    QString displayName() const; // ":N"
    int displayNumber() const { return number; }
    pid_t pid() const { return process.pid(); }
    const ChildProcess &childProcess() const { return process; }

private:
    // The socket file the server made: a server started since for the same
    // display replaces it with another file, which is not ours to remove.
    struct SocketFile
    {
        dev_t device = 0;
        ino_t inode = 0;
        time_t changedSeconds = 0;
        long changedNanoseconds = 0;

        static SocketFile of(const QString &path);
        bool operator==(const SocketFile &other) const
        {
            return device == other.device && inode == other.inode && changedSeconds == other.changedSeconds
                && changedNanoseconds == other.changedNanoseconds;
        }
    };

    static QString socketPath(int display);
    void removeLeftovers();

    Options options;
    ChildProcess process;
    pid_t lastPid = -1;   // the server whose socket and lock file may be left
    int number = -1;
    SocketFile socketFile;
};

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_XVFBSERVER_H

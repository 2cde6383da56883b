#include "swaycompositor.h"

#include "abstractdesktop.h"
#include "unixsocket.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace drive::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// The test bed's windows float, as on a desktop: a tiling compositor would
// put the dialog beside the window and resize both. No borders or title
// bars, so that a window's rectangle is its content; no Xwayland, the
// programs under test speak Wayland. The headless output paces its frames
// by its refresh rate: at 1000 Hz a commit reaches the screen within a
// millisecond, where 60 Hz would add up to 17 ms to every paint measured.
const char configuration[] = "xwayland disable\n"
                             "default_border none\n"
                             "default_floating_border none\n"
                             "focus_on_window_activation focus\n"
                             "output * mode --custom 1280x720@1000Hz\n"
                             "for_window [app_id=\"^loadbed\"] floating enable\n";

// The Wayland socket sway chose in its directory ("wayland-1"), if any.
QString waylandSocketIn(const QString &directory)
{
    const QStringList names = QDir(directory).entryList({QStringLiteral("wayland-*")}, QDir::System);
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".lock")))
            return QDir(directory).filePath(name);
    }
    return QString();
}

} // namespace

SwayCompositor::~SwayCompositor()
{
    stop();
}

bool SwayCompositor::prepareDirectory(QString *error)
{
    std::optional<cli::TemporaryDirectory::OtherUser> compositorUser;
    if (geteuid() == 0) {
        const passwd *user = getpwnam("nobody");
        if (!user) {
            *error = QStringLiteral("sway does not run as root, and there is no user \"nobody\" to run it as");
            return false;
        }
        compositorUser = cli::TemporaryDirectory::OtherUser{user->pw_uid, user->pw_gid};
    }
    ownDirectory = AbstractDesktop::makePrivateDirectory(QStringLiteral("compositor"), error, compositorUser);
    if (!ownDirectory)
        return false;
    compositorDirectory = ownDirectory->path();
    // The directory is sway's user's already: the file is made afresh
    // (O_EXCL), never through a name that user could have put there.
    QFile config(QDir(compositorDirectory).filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || config.write(configuration) != qint64(sizeof configuration - 1)) {
        *error = QStringLiteral("cannot write the compositor's configuration: %1").arg(config.errorString());
        return false;
    }
    return true;
}

bool SwayCompositor::start(const QProcessEnvironment &environment, QString *error, Milliseconds timeout)
{
    stop();
    const QString sway = ChildProcess::findExecutable(QStringLiteral("sway"));
    if (sway.isEmpty()) {
        *error = QStringLiteral("sway not found in PATH (Debian package sway)");
        return false;
    }
    if (!prepareDirectory(error)) {
        stop();
        return false;
    }

    QProcessEnvironment variables = environment;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK"})
        variables.remove(QString::fromLatin1(name));
    ipcSocketPath = QDir(compositorDirectory).filePath(QStringLiteral("ipc.sock"));
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), compositorDirectory);
    variables.insert(QStringLiteral("HOME"), compositorDirectory);
    variables.insert(QStringLiteral("SWAYSOCK"), ipcSocketPath);
    variables.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    variables.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    variables.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));

    QString executable = sway;
    QStringList arguments{QStringLiteral("--config"), QDir(compositorDirectory).filePath(QStringLiteral("config"))};
    if (geteuid() == 0) {
        executable = ChildProcess::findExecutable(QStringLiteral("setpriv"));
        if (executable.isEmpty()) {
            *error = QStringLiteral("setpriv not found in PATH (Debian package util-linux), needed to start sway "
                                    "as an unprivileged user");
            stop();
            return false;
        }
        const passwd *user = getpwnam("nobody");
        // The change of user clears the death signal ChildProcess set;
        // setpriv sets it again.
        arguments = QStringList{QStringLiteral("--reuid=%1").arg(user->pw_uid),
                                QStringLiteral("--regid=%1").arg(user->pw_gid), QStringLiteral("--clear-groups"),
                                QStringLiteral("--pdeathsig=TERM"), QStringLiteral("--"), sway}
                    + arguments;
    }
    if (!process.start(executable, arguments, variables, error)) {
        stop();
        return false;
    }

    const auto deadline = Clock::now() + timeout;
    bool exited = false;
    for (;;) {
        if (!process.isRunning()) {
            exited = true;
            break;
        }
        waylandSocketPath = waylandSocketIn(compositorDirectory);
        if (!waylandSocketPath.isEmpty() && acceptsConnections(waylandSocketPath)
            && acceptsConnections(ipcSocketPath))
            return true;
        if (Clock::now() >= deadline)
            break;
        QThread::msleep(10);
    }
    process.stop();
    // sway's last words say why it did not come up; what comes before is
    // its start-up chatter.
    const QByteArrayList lines = process.output().split('\n');
    const QByteArray lastWords = lines.mid(qMax(0, lines.size() - 3)).join("; ");
    *error = QStringLiteral("sway %1%2")
                 .arg(exited ? QStringLiteral("exited at start")
                             : QStringLiteral("did not open its sockets within %1 ms").arg(timeout.count()),
                      lastWords.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(lastWords));
    stop();
    return false;
}

void SwayCompositor::stop()
{
    process.stop();
    ownDirectory.reset();
    compositorDirectory.clear();
    waylandSocketPath.clear();
    ipcSocketPath.clear();
}

void SwayCompositor::kill()
{
    process.kill();
}

} // namespace drive::wayland

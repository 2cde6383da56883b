/*
 * Puts a program on a private X server, watches its windows from outside, and reads /proc and /tmp
 * to tell what a run left behind. After start(), the server's display name goes to startProgram(),
 * and the window functions then poll over the one X connection. The process and leftover checks
 * use no Desktop state, so they also work on pids and display numbers learned from another
 * process.
 */
#include "desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace robustness {

// The limit holds for one wait, so a test with several waits in a row can take several times as
// long.
const xdrive::Milliseconds waitLimit(20000);

QString programPath()
{
    // A variable that is set but empty counts as unset.
    const QByteArray fromEnvironment = qgetenv("LOADBED_PROGRAM");
    return fromEnvironment.isEmpty() ? QStringLiteral(LOADBED_PROGRAM) : QString::fromLocal8Bit(fromEnvironment);
}

Desktop::~Desktop()
{
    stop();
}

// Server, window manager and connection start in this order because the later two need the display
// name. On failure, what already runs stays up until stop() or the destructor.
bool Desktop::start(QString *error)
{
    if (!xvfb.start(error))
        return false;
    // ":99" gives 99. The number outlasts stop(), so leftovers can be looked up afterwards.
    number = xvfb.displayName().mid(1).toInt();
    manager = std::make_unique<xdrive::WindowManager>();
    if (!manager->start(xvfb.displayName(), error))
        return false;
    connection = xdrive::Display::open(xvfb.displayName(), error);
    return connection != nullptr;
}

// The clients go before their server. The destructor calls this again after an explicit stop();
// display() must not be used in between.
void Desktop::stop()
{
    connection.reset();
    manager.reset();
    xvfb.stop();
}

// Needs a successful start(), since connection is null before that.
QList<xcb_window_t> Desktop::viewableWindowsOf(const xdrive::Program &program)
{
    QList<xcb_window_t> viewable;
    for (xcb_window_t window : connection->clientWindowsOf(program.pid())) {
        if (connection->isViewable(window))
            viewable.append(window);
    }
    return viewable;
}

xcb_window_t Desktop::waitForWindow(const xdrive::Program &program)
{
    QList<xcb_window_t> windows;
    connection->waitUntil(
        [&] {
            windows = viewableWindowsOf(program);
            // An ended program can show no window any more, so waiting on would only use up the
            // limit.
            return !windows.isEmpty() || !program.isRunning();
        },
        waitLimit);
    // Several windows seen in the same poll also give XCB_WINDOW_NONE.
    return windows.size() == 1 ? windows.constFirst() : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_window_t Desktop::openDialog(const xdrive::Program &program, xcb_window_t window)
{
    connection->click(connection->geometryOnRoot(window).center());
    QList<xcb_window_t> others;
    connection->waitUntil(
        [&] {
            others = viewableWindowsOf(program);
            others.removeAll(window);
            // Exactly one other window is wanted: with two, polling goes on until one is left, the
            // program ends or time runs out.
            return others.size() == 1 || !program.isRunning();
        },
        waitLimit);
    return others.size() == 1 ? others.constFirst() : xcb_window_t(XCB_WINDOW_NONE);
}

QString Desktop::describeWindowsOf(xdrive::Program &program)
{
    QStringList windows;
    xcb_connection_t *c = connection->connection();
    for (const xcb_window_t window : connection->clientWindowsOf(program.pid())) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        // There is no reply if the window vanished after it was listed; the text then shows map
        // state -1.
        const int mapState = attributes ? attributes->map_state : -1;
        std::free(attributes);
        windows.append(QStringLiteral("0x%1 %2 map state %3 at %4,%5 %6x%7")
                           .arg(window, 0, 16)
                           .arg(QString::fromLatin1(connection->windowClass(window).replace('\0', ' ')))
                           .arg(mapState)
                           .arg(connection->geometryOnRoot(window).x())
                           .arg(connection->geometryOnRoot(window).y())
                           .arg(connection->geometryOnRoot(window).width())
                           .arg(connection->geometryOnRoot(window).height()));
    }
    QStringList processes;
    // Starts from the test process, so the server and window manager are listed along with the
    // program.
    for (const pid_t pid : descendantsOf(getpid())) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly))
            processes.append(QString::fromLocal8Bit(stat.readAll().left(60)));
    }
    // The four-argument arg() substitutes in one pass, so a "%1" within the program's output stays
    // as it is.
    return QStringLiteral("program %1; windows: %2; processes: %3; standard error:\n%4")
        .arg(program.isRunning() ? QStringLiteral("running") : QStringLiteral("ended"),
             windows.isEmpty() ? QStringLiteral("none") : windows.join(QLatin1String("; ")),
             processes.join(QLatin1String("; ")), QString::fromLocal8Bit(program.standardError()));
}

namespace {

// Invalid sequences come back from QString as U+FFFD, so only UTF-8
// survives the round trip.
bool isUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// An argument as printf writes it back: every byte as an octal escape.
QString printfEscaped(const QByteArray &bytes)
{
    QString escaped;
    // Without the uchar cast a negative char would widen to a huge number. The fixed three digits
    // keep a following byte apart: 0xe9 becomes \351.
    for (const char byte : bytes)
        escaped += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    return escaped;
}

} // namespace

bool startProgram(xdrive::Program &program, const QList<QByteArray> &arguments, const QString &display,
                  QString *error)
{
    // A single argument that is not UTF-8 sends the whole list through the shell.
    bool allText = true;
    QStringList textArguments;
    for (const QByteArray &argument : arguments) {
        allText = allText && isUtf8(argument);
        textArguments.append(QString::fromUtf8(argument));
    }
    if (allText)
        return program.start(programPath(), textArguments, display, error);

    // The word after the script in sh -c becomes $0, so the program path needs no quoting of its
    // own.
    QString script = QStringLiteral("exec \"$0\"");
    // "caf\xe9" becomes "$(printf '\143\141\146\351')". The double quotes keep spaces from
    // splitting an argument and keep an empty one in the list.
    for (const QByteArray &argument : arguments)
        script += QStringLiteral(" \"$(printf '%1')\"").arg(printfEscaped(argument));
    return program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, programPath()}, display, error);
}

QByteArrayList commandLineOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // "prog\0\0x\0" gives "prog", "" and "x": empty arguments survive, and without the chop an
    // extra one would appear at the end.
    QByteArray text = file.readAll();
    text.chop(1);  // each argument ends in a NUL, the last one too
    return text.split('\0');
}

bool hasSanitizerReport(const QByteArray &standardError)
{
    // Undefined-behaviour reports say "runtime error:" without naming a sanitizer, hence the
    // second pattern.
    return standardError.contains("Sanitizer") || standardError.contains("runtime error:");
}

QList<pid_t> descendantsOf(pid_t pid)
{
    // Parent of every process, from /proc/N/stat: the field after the state,
    // which follows the last ')' since the command name may hold any byte.
    QList<std::pair<pid_t, pid_t>> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t child = static_cast<pid_t>(entry.toInt(&isPid));
        // Skips entries such as /proc/self.
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        // The process may have ended since the directory was listed.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "42 (a) b) S 7 ..." is cut after the last ") ", leaving "S" and "7" as the first two
        // fields.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z")
            parents.append({child, static_cast<pid_t>(fields.at(1).toInt())});
    }

    QList<pid_t> found;
    QList<pid_t> level{pid};
    // Goes down one generation per round: with 20 a child of 10 and 30 a child of 20, pid 10
    // yields 20, then 30. The check against found ends the loop even if reused pids form a cycle,
    // as /proc is not read in one instant.
    while (!level.isEmpty()) {
        QList<pid_t> next;
        for (const auto &[child, parent] : parents) {
            if (level.contains(parent) && !found.contains(child))
                next.append(child);
        }
        found.append(next);
        level = next;
    }
    return found;
}

bool processGone(pid_t pid)
{
    // Only a child of ours can be reaped here; for any other pid this fails
    // with ECHILD and changes nothing.
    waitpid(pid, nullptr, WNOHANG);
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A child just reaped above has no stat file any more.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

namespace {

// A socket file that nobody listens on any more. Another server may have
// taken the display number since; its socket is its own.
bool isStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // Leaves room for the closing NUL, which the zeroed address supplies.
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Only a refusal proves that nobody listens; a socket file removed meanwhile fails with
    // another error. errno is read before close() can change it.
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        && errno == ECONNREFUSED;
    close(fd);
    return refused;
}

// A lock file whose server is no longer running.
bool isStaleLock(const QString &path)
{
    QFile lock(path);
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const auto owner = static_cast<pid_t>(lock.readAll().trimmed().toInt(&ok));
    // A lock without a readable number names no owner and counts as stale.
    return !ok || processGone(owner);
}

} // namespace

// Only reports paths and removes nothing. For 99 it looks at /tmp/.X11-unix/X99 and
// /tmp/.X99-lock, each judged on its own.
QStringList displayLeftovers(int number)
{
    QStringList found;
    const QString socketPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    if (QFileInfo::exists(socketPath) && isStaleSocket(socketPath))
        found.append(socketPath);
    const QString lockPath = QStringLiteral("/tmp/.X%1-lock").arg(number);
    if (QFileInfo::exists(lockPath) && isStaleLock(lockPath))
        found.append(lockPath);
    return found;
}

} // namespace robustness

/*
 * Talks to sway over its IPC socket, one request and one reply at a time. exchange frames a
 * request, reads the answer and parses its JSON; runCommand and allWindows build on it. allWindows
 * flattens sway's tree into a list, and the lookups and waits work on such fresh lists, the waits
 * by polling rather than by events. open must succeed before anything else, and a broken exchange
 * closes the socket, so that later calls fail until it is opened again.
 */
#include "swayipc.h"

#include "unixsocket.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace drive::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// i3's IPC framing, which sway keeps: the magic, then the payload's length
// and the message type in the host's byte order.
const char magic[] = "i3-ipc";
// The array's terminating zero is not sent: 7 - 1 = 6 bytes of magic, which makes the header 6 + 4
// + 4 = 14.
const int magicSize = sizeof magic - 1;
const int headerSize = magicSize + 4 + 4;
// sway answers from its event loop; one that does not within this has hung.
const Milliseconds replyTimeout(5000);

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        // A stream socket may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error; otherwise SIGPIPE could end this process.
        const ssize_t count = ::send(fd, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// The deadline is a point in time, so that header and body share one limit however many pieces
// they arrive in. A size of 0 succeeds at once.
bool readExactly(int fd, qsizetype size, QByteArray *data, const Clock::time_point deadline)
{
    data->resize(size);
    qsizetype done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd descriptor{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the check of the deadline, which decides.
        if (poll(&descriptor, 1, int(left)) <= 0)
            continue;
        const ssize_t count = ::read(fd, data->data() + done, size_t(size - done));
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 means that sway closed the connection before the data was complete.
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

// The tree's views, floating or tiled, each with the pid of its client.
void collectWindows(const QJsonObject &node, QList<SwayWindow> *windows)
{
    if (node.contains(QLatin1String("pid"))) {
        const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
        const QJsonObject content = node.value(QLatin1String("window_rect")).toObject();
        SwayWindow window;
        // Ids are small counters; a double holds them exactly, in Qt 5 as in 6.
        window.id = qint64(node.value(QLatin1String("id")).toDouble(-1));
        window.pid = pid_t(node.value(QLatin1String("pid")).toInt());
        window.appId = node.value(QLatin1String("app_id")).toString();
        window.title = node.value(QLatin1String("name")).toString();
        // window_rect is relative to rect: a rect at 100,50 with a window_rect of 2,2 600x400
        // gives 102,52 600x400 on the screen.
        window.geometry = QRect(rect.value(QLatin1String("x")).toInt() + content.value(QLatin1String("x")).toInt(),
                                rect.value(QLatin1String("y")).toInt() + content.value(QLatin1String("y")).toInt(),
                                content.value(QLatin1String("width")).toInt(),
                                content.value(QLatin1String("height")).toInt());
        window.focused = node.value(QLatin1String("focused")).toBool();
        windows->append(window);
    }
    // sway keeps floating windows in a list apart from the tiled ones. A missing key reads as an
    // empty array and ends the descent.
    for (const char *children : {"nodes", "floating_nodes"}) {
        const QJsonArray nodes = node.value(QLatin1String(children)).toArray();
        for (const auto &child : nodes)
            collectWindows(child.toObject(), windows);
    }
}

} // namespace

SwayIpc::~SwayIpc()
{
    close();
}

bool SwayIpc::open(const QString &socketPath, QString *error)
{
    close();
    fd = connectToUnixSocket(socketPath);
    // errno is still that of connectToUnixSocket and must be read before another call can change
    // it.
    if (fd < 0) {
        *error = errno == ENAMETOOLONG
            ? QStringLiteral("sway's IPC socket path is too long: %1").arg(socketPath)
            : QStringLiteral("cannot connect to sway's IPC socket %1: %2").arg(socketPath, systemError());
        return false;
    }
    return true;
}

void SwayIpc::close()
{
    if (fd >= 0)
        ::close(fd);
    // Marks the connection as closed, which makes a second close harmless and lets exchange refuse
    // requests.
    fd = -1;
}

bool SwayIpc::exchange(MessageType type, const QByteArray &payload, QJsonDocument *reply, QString *error)
{
    if (fd < 0) {
        *error = QStringLiteral("not connected to sway");
        return false;
    }
    QByteArray message(magic, magicSize);
    // Length first, then type: a payload of 24 bytes makes a message of 14 + 24 = 38.
    const quint32 header[2] = {quint32(payload.size()), quint32(type)};
    message.append(reinterpret_cast<const char *>(header), sizeof header);
    message.append(payload);
    const auto deadline = Clock::now() + replyTimeout;
    QByteArray head;
    QByteArray body;
    if (!writeAll(fd, message) || !readExactly(fd, headerSize, &head, deadline) || !head.startsWith(magic)) {
        *error = QStringLiteral("sway did not answer on its IPC socket (has it ended?)");
        // After a partial exchange the rest of a late reply could be taken for the header of the
        // next one, so the connection is given up.
        close();
        return false;
    }
    quint32 answer[2];
    // Copied because the numbers start at offset 6, which is not aligned for a quint32.
    std::memcpy(answer, head.constData() + magicSize, sizeof answer);
    if (!readExactly(fd, qsizetype(answer[0]), &body, deadline)) {
        *error = QStringLiteral("sway's IPC reply was cut short");
        close();
        return false;
    }
    QJsonParseError parseError{};
    *reply = QJsonDocument::fromJson(body, &parseError);
    // The body has been read in full, so the stream is still in step and the connection stays
    // open.
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("sway's IPC reply is no JSON: %1").arg(parseError.errorString());
        return false;
    }
    return true;
}

bool SwayIpc::runCommand(const QString &command, QString *error)
{
    QJsonDocument reply;
    if (!exchange(RunCommand, command.toUtf8(), &reply, error))
        return false;
    // One string can hold several commands, and sway answers with a result for each. The first
    // refusal is the one reported.
    const QJsonArray results = reply.array();
    for (const auto &result : results) {
        const QJsonObject outcome = result.toObject();
        if (!outcome.value(QLatin1String("success")).toBool()) {
            *error = QStringLiteral("sway refused \"%1\": %2")
                         .arg(command, outcome.value(QLatin1String("error")).toString());
            return false;
        }
    }
    return true;
}

bool SwayIpc::allWindows(QList<SwayWindow> *windows, QString *error)
{
    QJsonDocument tree;
    if (!exchange(GetTree, QByteArray(), &tree, error))
        return false;
    // Cleared after the exchange, so that a failure leaves the caller's list as it was.
    windows->clear();
    collectWindows(tree.object(), windows);
    return true;
}

bool SwayIpc::waitForWindows(const std::function<bool(const QList<SwayWindow> &)> &accept, Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QList<SwayWindow> windows;
    QString error;
    // The list is checked before the clock, so even a timeout of 0 gets one look. A failed
    // exchange ends the wait as false, like a time-out, and its reason is dropped. A slow reply
    // can carry the wait past the deadline.
    while (allWindows(&windows, &error)) {
        if (accept(windows))
            return true;
        if (Clock::now() >= deadline)
            break;
        QThread::msleep(10);
    }
    return false;
}

QList<SwayWindow> SwayIpc::windowsOf(pid_t pid, QString *error)
{
    QString failure;
    QList<SwayWindow> all;
    QList<SwayWindow> windows;
    // An empty list alone does not tell a process without windows from a failed request; error
    // does.
    if (!allWindows(&all, &failure)) {
        if (error)
            *error = failure;
        return windows;
    }
    std::copy_if(all.cbegin(), all.cend(), std::back_inserter(windows),
                 [pid](const SwayWindow &window) { return window.pid == pid; });
    return windows;
}

SwayWindow SwayIpc::windowWithId(qint64 id)
{
    QList<SwayWindow> windows;
    QString error;
    if (allWindows(&windows, &error)) {
        for (const SwayWindow &each : std::as_const(windows)) {
            if (each.id == id)
                return each;
        }
    }
    return SwayWindow();
}

// except names a window to ignore, so that a process's second window can be awaited while its
// first is still open. On time-out a default SwayWindow is returned, since found is assigned on a
// match alone.
SwayWindow SwayIpc::waitForWindowOf(pid_t pid, Milliseconds timeout, qint64 except)
{
    SwayWindow found;
    waitForWindows(
        [&](const QList<SwayWindow> &windows) {
            const auto window = std::find_if(windows.cbegin(), windows.cend(), [&](const SwayWindow &candidate) {
                return candidate.pid == pid && candidate.id != except;
            });
            if (window == windows.cend())
                return false;
            found = *window;
            return true;
        },
        timeout);
    return found;
}

bool SwayIpc::waitForUnmap(qint64 id, Milliseconds timeout)
{
    // A lost connection gives false here: a window counts as gone only when a tree without it has
    // been read.
    return waitForWindows(
        [id](const QList<SwayWindow> &windows) {
            return std::none_of(windows.cbegin(), windows.cend(),
                                [id](const SwayWindow &window) { return window.id == id; });
        },
        timeout);
}

bool SwayIpc::waitForFocus(qint64 id, Milliseconds timeout)
{
    return waitForWindows(
        [id](const QList<SwayWindow> &windows) {
            // Both must hold for one and the same entry; a window missing from the tree counts as
            // not focused.
            return std::any_of(windows.cbegin(), windows.cend(),
                               [id](const SwayWindow &window) { return window.id == id && window.focused; });
        },
        timeout);
}

bool SwayIpc::requestClose(qint64 id, QString *error)
{
    // sway's "kill" is its close: a request to the client, not a signal.
    return runCommand(QStringLiteral("[con_id=%1] kill").arg(id), error);
}

bool SwayIpc::moveWindow(qint64 id, QPoint topLeft, QString *error)
{
    // For id 7 and the point 40,60 the command reads: [con_id=7] move position 40 60.
    return runCommand(QStringLiteral("[con_id=%1] move position %2 %3").arg(id).arg(topLeft.x()).arg(topLeft.y()),
                      error);
}

QString SwayIpc::describeWindowsOf(pid_t pid)
{
    QString error;
    QList<SwayWindow> windows;
    if (!allWindows(&windows, &error))
        return error;
    QStringList described;
    for (const SwayWindow &window : std::as_const(windows)) {
        if (window.pid != pid)
            continue;
        // A focused window might read: 7 "Main" (loadbed) 102,52 600x400 focused.
        described.append(QStringLiteral("%1 \"%2\" (%3) %4,%5 %6x%7%8")
                             .arg(window.id)
                             .arg(window.title, window.appId)
                             .arg(window.geometry.x())
                             .arg(window.geometry.y())
                             .arg(window.geometry.width())
                             .arg(window.geometry.height())
                             .arg(window.focused ? QStringLiteral(" focused") : QString()));
    }
    // The result is text in every case, a description, this notice or the error above, so it can
    // go straight into a message.
    return described.isEmpty() ? QStringLiteral("no window of pid %1").arg(pid) : described.join(QLatin1String("; "));
}

} // namespace drive::wayland

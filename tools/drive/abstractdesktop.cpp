#include "abstractdesktop.h"

#include "childprocess.h"
#include "procfs.h"
#include "rootprogram.h"

#include <QThread>
#include <QUuid>

#include <csignal>

namespace drive {

namespace {

using Clock = std::chrono::steady_clock;

// How long what the desktop's processes started may take to follow them:
// the accessibility registry leaves a moment after its bus.
const Milliseconds leftoverGrace(500);
// How long a part that ended may take to be seen ended after one that ran on
// it: a killed server's socket closes a moment before it has exited.
const Milliseconds followerGrace(300);

} // namespace

AbstractDesktop::~AbstractDesktop()
{
    // Does nothing more if stop() has run already: the mark is then empty and the directory gone.
    stopMarkedAndRemoveDirectory();
}

bool AbstractDesktop::start(QString *error)
{
    // Has to come before the new mark, or leftovers of the previous start could no longer be
    // found.
    stop();
    renewMark();
    if (startParts(error))
        return true;
    stop();
    return false;
}

QStringList AbstractDesktop::stop()
{
    stopParts();
    return stopMarkedAndRemoveDirectory();
}

QStringList AbstractDesktop::stopMarkedAndRemoveDirectory()
{
    // The search needs the mark and leftovers may still use the directory, so both go after it.
    QStringList left = stopLeftovers();
    runtime.reset();
    mark.clear();
    return left;
}

QString AbstractDesktop::partThatEnded() const
{
    if (!isStarted())
        return QString();
    const QList<Part> started = parts();
    const auto firstEnded = [&started](qsizetype before) {
        for (qsizetype i = 0; i < before; ++i) {
            if (!started.at(i).process->howItEnded().isEmpty())
                return i;
        }
        return before;
    };
    qsizetype ended = firstEnded(started.size());
    if (ended == started.size())
        return QString();
    // A part ends with the one it runs on and may be seen ended first: the
    // window manager sees the X server's socket close while the server is
    // still on its way out. Those started before it get a moment to be seen
    // ended too, and the first of them is the one named.
    const auto deadline = Clock::now() + followerGrace;
    while (ended > 0 && Clock::now() < deadline) {
        const qsizetype earlier = firstEnded(ended);
        if (earlier < ended) {
            ended = earlier;
            break;
        }
        QThread::msleep(10);
    }
    const Part &part = started.at(ended);
    return QStringLiteral("%1 ended (%2)").arg(part.name, part.process->howItEnded());
}

QString AbstractDesktop::partThatEndedWithin(Milliseconds grace) const
{
    const auto deadline = std::chrono::steady_clock::now() + grace;
    QString ended;
    // Looks at least once, even with a grace of zero, and returns as soon as a part is seen to
    // have ended.
    while ((ended = partThatEnded()).isEmpty() && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    return ended;
}

bool AbstractDesktop::makeRuntimeDirectory(QString *error)
{
    runtime = makePrivateDirectory(QStringLiteral("desktop"), error);
    return runtime != nullptr;
}

bool AbstractDesktop::startSessionBus(QString *error)
{
    return session.start(runtimeDirectory(), environment(), error);
}

bool AbstractDesktop::setAccessibility(bool on, QString *error)
{
    if (!on) {
        accessibility.stop();
        return true;
    }
    if (!session.isRunning()) {
        *error = QStringLiteral("the accessibility bus needs the desktop's own session bus");
        return false;
    }
    if (!accessibility.address().isEmpty())
        return true;
    // A root's program on this desktop runs as the sandbox's user, whose
    // bridge the bus must take as it takes those of this user's programs.
    std::optional<AccessibilityBus::Guest> guest;
    if (const std::optional<cli::TemporaryDirectory::OtherUser> sandbox = sandboxUser())
        guest = AccessibilityBus::Guest{sandbox->user, runtimeDirectory()};
    return accessibility.start(environment(), error, guest);
}

void AbstractDesktop::stopBuses()
{
    accessibility.stop();
    session.stop();
}

QProcessEnvironment AbstractDesktop::privateEnvironment() const
{
    QProcessEnvironment variables = environmentWithoutDesktop();
    if (runtime)
        variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    if (!session.address().isEmpty())
        variables.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
    return variables;
}

QProcessEnvironment AbstractDesktop::environmentWithoutDesktop()
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                             "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        variables.remove(QString::fromLatin1(name));
    return variables;
}

void AbstractDesktop::renewMark()
{
    // Hex digits without hyphens or braces keep the variable's name valid: LOADBED_DESKTOP_ and 32
    // digits, then =1.
    mark = "LOADBED_DESKTOP_" + QUuid::createUuid().toRfc4122().toHex() + "=1";
}

void AbstractDesktop::addMarkTo(QProcessEnvironment *variables) const
{
    if (mark.isEmpty())
        return;
    // Splits the mark at its equals sign: LOADBED_DESKTOP_ab12=1 gives the name
    // LOADBED_DESKTOP_ab12 and the value 1.
    const int equals = mark.indexOf('=');
    variables->insert(QString::fromLatin1(mark.left(equals)), QString::fromLatin1(mark.mid(equals + 1)));
}

QStringList AbstractDesktop::stopLeftovers() const
{
    if (mark.isEmpty())
        return {};
    QList<pid_t> left;
    const auto deadline = Clock::now() + leftoverGrace;
    // Each round replaces the list, so what remains after the loop is the latest look, not
    // everything seen during the grace.
    while (!(left = procfs::processesWithEnvironment(mark)).isEmpty() && Clock::now() < deadline)
        QThread::msleep(20);
    QStringList described;
    for (const pid_t pid : left) {
        // Described before the kill, while there is still a process to read the name from.
        described.append(procfs::describe(pid));
        ::kill(pid, SIGKILL);
    }
    // A killed process carries the mark until the kernel has taken its
    // memory; once it has, nothing is left, whoever reaps it.
    const auto killedBy = Clock::now() + leftoverGrace;
    while (!left.isEmpty() && !procfs::processesWithEnvironment(mark).isEmpty() && Clock::now() < killedBy)
        QThread::msleep(5);
    return described;
}

std::unique_ptr<cli::TemporaryDirectory>
AbstractDesktop::makePrivateDirectory(const QString &kind, QString *error,
                                      std::optional<cli::TemporaryDirectory::OtherUser> handedTo)
{
    auto directory = std::make_unique<cli::TemporaryDirectory>(kind, handedTo);
    if (directory->isValid())
        return directory;
    *error = QStringLiteral("cannot make a runtime directory: %1").arg(directory->errorString());
    return nullptr;
}

} // namespace drive

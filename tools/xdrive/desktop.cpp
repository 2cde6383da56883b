#include "desktop.h"

#include "procfs.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <cstdlib>

namespace xdrive {

namespace {

using Clock = std::chrono::steady_clock;

// How long what the desktop's processes started may take to follow them:
// the accessibility registry leaves a moment after its bus.
const Milliseconds leftoverGrace(500);

QByteArray newMark()
{
    return "LOADBED_DESKTOP_" + QUuid::createUuid().toRfc4122().toHex() + "=1";
}

QString makeRuntimeDirectory(QString *error)
{
    // mkdtemp makes it 0700, as XDG_RUNTIME_DIR must be.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/loadbed-desktop-XXXXXX"));
    if (!mkdtemp(pattern.data())) {
        *error = QStringLiteral("cannot make a runtime directory: %1").arg(systemError());
        return QString();
    }
    return QFile::decodeName(pattern);
}

} // namespace

Desktop::Desktop() = default;

Desktop::Desktop(const Options &options)
    : options(options), xvfb(options.server)
{
}

Desktop::~Desktop()
{
    stop();
}

QProcessEnvironment Desktop::environmentWithoutDesktop()
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                             "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        variables.remove(QString::fromLatin1(name));
    return variables;
}

QProcessEnvironment Desktop::environment() const
{
    QProcessEnvironment variables;
    if (options.existingDisplay.isEmpty()) {
        variables = environmentWithoutDesktop();
        if (!runtimeDirectory.isEmpty())
            variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory);
        if (!sessionBus.address().isEmpty())
            variables.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus.address());
    } else {
        variables = QProcessEnvironment::systemEnvironment();
        variables.remove(QStringLiteral("WAYLAND_DISPLAY"));
        variables.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    if (!xDisplayName.isEmpty())
        variables.insert(QStringLiteral("DISPLAY"), xDisplayName);
    if (!mark.isEmpty()) {
        const int equals = mark.indexOf('=');
        variables.insert(QString::fromLatin1(mark.left(equals)), QString::fromLatin1(mark.mid(equals + 1)));
    }
    return variables;
}

bool Desktop::start(QString *error)
{
    stop();
    mark = newMark();
    if (startParts(error))
        return true;
    stop();
    return false;
}

bool Desktop::startParts(QString *error)
{
    if (options.existingDisplay.isEmpty()) {
        runtimeDirectory = makeRuntimeDirectory(error);
        if (runtimeDirectory.isEmpty() || !xvfb.start(environment(), error))
            return false;
        xDisplayName = xvfb.displayName();
        if (options.windowManager && !windowManager.start(environment(), error))
            return false;
        if (!sessionBus.start(runtimeDirectory, environment(), error))
            return false;
        if (options.accessibility && !setAccessibility(true, error))
            return false;
    } else {
        xDisplayName = options.existingDisplay;
    }
    connection = Display::open(xDisplayName, error);
    if (!connection)
        return false;
    fakeInput = std::make_unique<Input>(*connection);
    return true;
}

bool Desktop::setAccessibility(bool on, QString *error)
{
    if (!on) {
        accessibilityBus.stop();
        return true;
    }
    if (!sessionBus.isRunning()) {
        *error = QStringLiteral("the accessibility bus needs the desktop's own session bus");
        return false;
    }
    return !accessibilityBus.address().isEmpty() || accessibilityBus.start(environment(), error);
}

QStringList Desktop::stop()
{
    fakeInput.reset();
    connection.reset();
    accessibilityBus.stop();
    sessionBus.stop();
    windowManager.stop();
    xvfb.stop();
    xDisplayName.clear();
    QStringList left = stopLeftovers();
    if (!runtimeDirectory.isEmpty())
        QDir(runtimeDirectory).removeRecursively();
    runtimeDirectory.clear();
    mark.clear();
    return left;
}

QStringList Desktop::stopLeftovers()
{
    if (mark.isEmpty())
        return {};
    QList<pid_t> left;
    const auto deadline = Clock::now() + leftoverGrace;
    while (!(left = procfs::processesWithEnvironment(mark)).isEmpty() && Clock::now() < deadline)
        QThread::msleep(20);
    QStringList described;
    for (const pid_t pid : left) {
        described.append(procfs::describe(pid));
        ::kill(pid, SIGKILL);
    }
    return described;
}

} // namespace xdrive

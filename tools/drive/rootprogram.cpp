#include "rootprogram.h"

#include <QDir>
#include <QFileInfo>

namespace drive {

QString rootHolding(const QString &path)
{
    QDir directory(path);
    while (!directory.isRoot()) {
        if (QFileInfo::exists(directory.filePath(QStringLiteral(".loadbed-root"))))
            return directory.path();
        directory.cdUp();
    }
    return QString();
}

ProgramCommand commandInRoot(const QString &root, const QString &enterRoot, const QString &executable,
                             const QStringList &arguments, const QProcessEnvironment &environment,
                             const QStringList &sharedDirectories)
{
    ProgramCommand command{enterRoot, {}};
    const QString runtimeDirectory = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtimeDirectory.isEmpty())
        command.arguments << QStringLiteral("--bind") << runtimeDirectory;
    // A Wayland desktop names its compositor's socket by its absolute path,
    // in a directory of the compositor's own outside the runtime directory.
    const QString waylandSocket = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (QDir::isAbsolutePath(waylandSocket))
        command.arguments << QStringLiteral("--bind") << QFileInfo(waylandSocket).path();
    for (const QString &directory : sharedDirectories)
        command.arguments << QStringLiteral("--bind") << directory;
    command.arguments << root << executable.mid(root.size()) << arguments;
    return command;
}

} // namespace drive

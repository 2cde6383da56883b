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
                             const QStringList &arguments, const QProcessEnvironment &environment)
{
    ProgramCommand command{enterRoot, {}};
    const QString runtimeDirectory = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtimeDirectory.isEmpty())
        command.arguments << QStringLiteral("--bind") << runtimeDirectory;
    command.arguments << root << executable.mid(root.size()) << arguments;
    return command;
}

} // namespace drive

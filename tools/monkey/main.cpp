// loadbed-monkey: seeded random real input against the real program on a
// private desktop with a real window manager; see README.md.

#include "commandline.h"
#include "interruption.h"
#include "monkeyoptions.h"
#include "monkeyrun.h"
#include "runtimedirectory.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    const cli::RuntimeDirectory runtimeDirectory;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loadbed-monkey"));
    monkey::Options options;
    if (const std::optional<int> status = monkey::readOptions(QCoreApplication::arguments(), &options))
        return *status;
    cli::installInterruptionHandler();
    return options.dryRun ? monkey::dryRun(options) : monkey::run(options);
}

// The load variant: the test bed's own window and dialog, built the way its
// main() builds them, with the test bed's load stopped as the twin stops it
// and the load named on the command line run instead (loadrunner.h):
//
//   loadbed-load --block KIND:MS[@INTERVAL] [Qt's own options]
//
// KIND is sleep or spin, MS the block's length, INTERVAL the timer's in
// whole ms (0 unless given): "--block sleep:10" is the test bed's own load,
// "--block spin:5@16" a 5 ms computation every 16 ms. The program counts its
// passes and slots where LOADBED_LOAD_COUNTERS names (loadcountersformat.h).
// A wrong command line is status 2, counters it cannot take status 3.

#include "blockload.h"
#include "loadcountersfile.h"
#include "loadrunner.h"
#include "test.h"
#include "testbedload.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr char blockOption[] = "--block";
constexpr std::size_t blockOptionLength = sizeof blockOption - 1;

// Reads --block VALUE or --block=VALUE and takes it out of the arguments, so
// that the application gets only the rest, its own options among them.
bool takeBlockOption(int *argc, char **argv, BlockLoad *load, QString *error)
{
    std::optional<QString> given;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char *argument = argv[i];
        QString value;
        if (std::strcmp(argument, blockOption) == 0) {
            if (i + 1 == *argc) {
                *error = QStringLiteral("--block wants a load, KIND:MS[@INTERVAL], for example --block sleep:10");
                return false;
            }
            value = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strncmp(argument, blockOption, blockOptionLength) == 0
                   && argument[blockOptionLength] == '=') {
            value = QString::fromLocal8Bit(argument + blockOptionLength + 1);
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (given) {
            *error = QStringLiteral("--block given twice (%1, %2): the program runs one load").arg(*given, value);
            return false;
        }
        given = value;
    }
    argv[kept] = nullptr;
    *argc = kept;
    if (!given) {
        *error = QStringLiteral("--block KIND:MS[@INTERVAL] names the load to run, for example --block sleep:10");
        return false;
    }
    QString why;
    if (!BlockLoad::parse(*given, load, &why)) {
        *error = QStringLiteral("--block %1: %2").arg(*given, why);
        return false;
    }
    if (load->isNone()) {
        *error = QStringLiteral("--block %1: the load variant runs a load; loadbed-twin runs none").arg(*given);
        return false;
    }
    return true;
}

int fail(int status, const QString &message)
{
    std::fprintf(stderr, "loadbed-load: %s\n", qPrintable(message));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    BlockLoad load;
    QString error;
    if (!takeBlockOption(&argc, argv, &load, &error))
        return fail(2, error);
    LoadCountersFile countersFile;
    if (!countersFile.open(qEnvironmentVariable(loadcounters::fileVariable), &error))
        return fail(3, error);

    QApplication app(argc, argv);
    testWindow = new TestWindow;
    testDialog = new TestDialog;
    if (!stopTestBedLoad(testWindow))
        return 3;
    new LoadRunner(load, countersFile.counters(), testWindow);
    testWindow->show();
    return app.exec();
}

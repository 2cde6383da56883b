// loadbed-probe: measures how responsive the test bed is, from outside, on a
// private X server with real input. See README.md for what it measures and
// how; --help for the options and exit codes.

#include "analysecommand.h"
#include "commandline.h"
#include "comparecommand.h"
#include "hostcontext.h"
#include "interruption.h"
#include "matrix.h"
#include "matrixrunner.h"
#include "options.h"
#include "outputs.h"
#include "progressline.h"
#include "runtimedirectory.h"

#include <QGuiApplication>

#include <optional>

namespace {

// Takes the runs of matrix and writes what they measured.
int measure(const QStringList &probeArguments, const probe::ProbeOptions &options, const probe::Matrix &matrix)
{
    probe::ProgressLine progress(options.progress);
    probe::MatrixRunner runner(options.runner, progress);
    probe::Report report;
    report.repeats = options.axes.repeats;
    report.context = probe::contextBefore(probeArguments);
    report.context.programArguments = options.runner.session.programArguments;
    report.context.programEnvironment = options.runner.session.programEnvironment;
    QStringList left;
    const int status = runner.run(matrix.x11, matrix.wayland, &report, &left);
    probe::finishContext(&report.context);
    if (status) {
        // Ctrl-C after ten minutes keeps the runs of those minutes.
        if (cli::interruptionSignal() && !report.runs.isEmpty()) {
            report.interrupted = true;
            probe::writeOutputs(report, left, options.outputs);
        }
        return status;
    }
    return probe::writeOutputs(report, left, options.outputs);
}

} // namespace

int main(int argc, char *argv[])
{
    const cli::RuntimeDirectory runtimeDirectory;
    // The probe shows no window of its own; it paints its chart offscreen.
    // Passing the platform on the command line keeps it out of the
    // environment that the programs under test inherit. The application
    // gets none of the probe's own arguments: it would take a --platform
    // meant as --platforms for its own.
    QStringList probeArguments;
    for (int i = 0; i < argc; ++i)
        probeArguments << QString::fromLocal8Bit(argv[i]);
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    char *applicationArguments[] = {argv[0], platformOption, platformName, nullptr};
    int applicationArgumentCount = 3;
    QGuiApplication app(applicationArgumentCount, applicationArguments);
    QCoreApplication::setApplicationName(QStringLiteral("loadbed-probe"));

    probe::ProbeOptions options;
    if (const std::optional<int> status = probe::readOptions(probeArguments, &options))
        return *status;
    if (options.compare)
        return probe::compareCommand(options.comparison);
    if (options.analysis)
        return probe::analyseCommand(*options.analysis);

    QString error;
    if (options.run)
        return measure(probeArguments, options, probe::matrixOf(options.run->configuration));
    QList<probe::Build> builds;
    if (const int code = probe::findBuilds(options.builds, options.runner.session.enterRoot, &builds, &error))
        return cli::fail(code, error);
    if (const int code = probe::attachOwnQts(options.qts, options.axes.platforms, &builds, &error))
        return cli::fail(code, error);
    if (const int code = probe::checkOutputs(options.outputs, &error))
        return cli::fail(code, error);
    if (!options.axes.loads.isEmpty() && !probe::haveLoadPrograms(builds, &error))
        return cli::fail(cli::SetupFailed, error);
    if (options.axes.traced && !probe::haveTracedPrograms(builds, &error))
        return cli::fail(cli::SetupFailed, error);
    return measure(probeArguments, options, probe::matrixOf(builds, options.axes));
}

#ifndef LOADBED_PROBE_OPTIONTABLE_H
#define LOADBED_PROBE_OPTIONTABLE_H

#include <QCommandLineOption>

class QCommandLineParser;

namespace probe {

// The probe's options as --help lists them: what each one means, its value
// and its default. readOptions() (options.h) reads and checks them.
struct ProbeOptionTable
{
    ProbeOptionTable();
    // The probe's description, these options and the sides of --compare.
    void addTo(QCommandLineParser *parser) const;

    const QCommandLineOption buildOption;
    const QCommandLineOption qtOption;
    const QCommandLineOption dispatcherOption;
    const QCommandLineOption accessibilityOption;
    const QCommandLineOption platformsOption;
    const QCommandLineOption samplesOption;
    const QCommandLineOption repeatsOption;
    const QCommandLineOption behavioursOption;
    const QCommandLineOption behaviourTrialsOption;
    const QCommandLineOption keysOption;
    const QCommandLineOption blockOption;
    const QCommandLineOption blockIntervalOption;
    const QCommandLineOption seedOption;
    const QCommandLineOption jsonOption;
    const QCommandLineOption chartOption;
    const QCommandLineOption forceOption;
    const QCommandLineOption programArgumentsOption;
    const QCommandLineOption programEnvironmentOption;
    const QCommandLineOption scanChartOption;
    const QCommandLineOption displayOption;
    const QCommandLineOption noWindowManagerOption;
    const QCommandLineOption stepTimeoutOption;
    const QCommandLineOption loadWindowOption;
    const QCommandLineOption quietOption;
    const QCommandLineOption verboseOption;
    const QCommandLineOption jobsOption;
    // How a probe with --jobs runs one run of its matrix in a probe of its
    // own: the run, as RunRequest writes it.
    QCommandLineOption runOption;
    const QCommandLineOption compareOption;
    const QCommandLineOption pairOption;
    const QCommandLineOption pairLoadsOption;
    const QCommandLineOption traceOption;
    const QCommandLineOption timelineOption;
    const QCommandLineOption csvOption;
    const QCommandLineOption markdownOption;
    const QCommandLineOption analyseOption;
    const QCommandLineOption traceEventsOption;
};

} // namespace probe

#endif // LOADBED_PROBE_OPTIONTABLE_H

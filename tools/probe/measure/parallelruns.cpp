/*
 * Starts this same executable once for each configuration, keeps at most jobs of the processes
 * going, and joins the JSON reports they leave in a temporary directory. run() is one polling
 * loop: it fills free places, asks each process in turn whether it has ended, and reads the report
 * of one that has. The index given at the start ties label, report file and slot in done together,
 * so merge() can work in matrix order whatever order the runs finish in. A signal or the first
 * failure ends the whole batch through stopAll().
 */
#include "parallelruns.h"

#include "boundprocess.h"
#include "interruption.h"
#include "jsonreport.h"
#include "runrequest.h"
#include "temporarydirectory.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace probe {

namespace {

// A run's probe stops its program and its desktop on SIGTERM within this.
const int stopTimeoutMs = 15000;

// index is the position in configurations, labels and done, and it names the report file. The
// process is held by pointer because a QProcess cannot be moved, while the vector moves its jobs
// when it grows or erases.
struct Job
{
    int index = -1;
    std::unique_ptr<QProcess> process;
};

QString lastLine(const QByteArray &text)
{
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return QString::fromLocal8Bit(lines.constLast()).trimmed();
}

// Every process is asked to stop before the first is waited for, so that they shut down side by
// side instead of one after another. One that outlasts its wait is killed, and the last wait has
// no limit, so none is left when the vector is cleared.
void stopAll(std::vector<Job> &running)
{
    for (Job &job : running)
        job.process->terminate();
    for (Job &job : running) {
        if (!job.process->waitForFinished(stopTimeoutMs)) {
            job.process->kill();
            job.process->waitForFinished(-1);
        }
    }
    running.clear();
}

// The runs finished, in the order of the matrix.
void merge(const std::vector<std::optional<Report>> &done, Report *report)
{
    QStringList displays;
    // After an interruption some slots are empty; they are passed over and the rest keep their
    // order.
    for (const std::optional<Report> &one : done) {
        if (!one)
            continue;
        displays << one->display;
        report->samplesPerMeasure = one->samplesPerMeasure;
        report->seed = one->seed;
        report->roundTripMs << one->roundTripMs;
        report->waylandRoundTripMs << one->waylandRoundTripMs;
        report->runs << one->runs;
        // Every run's probe starts the same programs on a desktop of its
        // own: an X11 run's the X server and window manager, a Wayland
        // run's the compositor.
        for (QString ReportContext::*version : {&ReportContext::xServerVersion, &ReportContext::windowManagerVersion,
                                                &ReportContext::compositorVersion}) {
            // The first run that names a version fills it in, so in a mixed matrix the X11 and the
            // Wayland runs each supply their own part.
            if ((report->context.*version).isEmpty())
                report->context.*version = one->context.*version;
        }
    }
    report->display = displays.join(QLatin1String(", "));
}

} // namespace

// The session is copied, but progress is kept by reference and must outlive this object.
ParallelRuns::ParallelRuns(const SessionOptions &session, bool windowManager, int jobs, ProgressLine &progress)
    : session(session), windowManager(windowManager), jobs(jobs), progress(progress)
{
}

// Needs at least one configuration and one job, as the expected time is divided by the smaller of
// the two. report->repeats must be set before the call, since the labels are made from it.
bool ParallelRuns::run(const QList<Configuration> &configurations, Report *report, QString *error)
{
    QStringList labels;
    for (const Configuration &configuration : configurations)
        labels << configuration.runLabel(report->repeats);
    // Declared before running, so it is destroyed after the processes that write into it.
    const cli::TemporaryDirectory reports(QStringLiteral("probe"));
    if (!reports.isValid()) {
        *error = QStringLiteral("cannot make a directory for the runs' reports: %1").arg(reports.errorString());
        return false;
    }
    const auto reportOf = [&reports](int index) { return reports.filePath(QStringLiteral("run-%1.json").arg(index)); };

    std::vector<std::optional<Report>> done(std::size_t(labels.size()));
    std::vector<Job> running;
    int next = 0;
    int finished = 0;
    // From one run's end to the next: with several at a time, the time
    // between two ends is what each run still to come adds.
    progress.setRunCount(int(labels.size()),
                         expectedRunTime(session.samples, int(session.behaviours.size()) * session.behaviourTrials)
                             / std::min<qsizetype>(jobs, labels.size()));
    // The count follows the ends, not the starts: with 3 of 16 finished and 4 going, the line
    // shows run 4.
    progress.beginRun();
    while (finished < labels.size()) {
        if (cli::interruptionSignal()) {
            stopAll(running);
            // The runs that did finish still reach the report. error stays as it was, which sets a
            // signal apart from a failure.
            merge(done, report);
            return false;
        }
        while (next < labels.size() && int(running.size()) < jobs) {
            // A run's probe, killed with this one, stops its desktop too.
            Job job{next, std::make_unique<drive::BoundProcess>()};
            job.process->setStandardInputFile(QProcess::nullDevice());
            // The report comes by file, and standard error stays piped for the message of a probe
            // that fails.
            job.process->setStandardOutputFile(QProcess::nullDevice());
            const RunRequest request{configurations.at(next), session, windowManager};
            job.process->start(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--run"), QString::fromUtf8(request.toJson()), QStringLiteral("--json"),
                                reportOf(next), QStringLiteral("--quiet")});
            if (!job.process->waitForStarted()) {
                *error = QStringLiteral("cannot start a probe for %1: %2")
                             .arg(labels.at(next), job.process->errorString());
                stopAll(running);
                return false;
            }
            // On a terminal only: a log has a line for each run finished.
            progress.show(QStringLiteral("%1: started").arg(labels.at(next)));
            running.push_back(std::move(job));
            ++next;
        }
        for (auto job = running.begin(); job != running.end();) {
            // The wait doubles as the loop's sleep: with 4 processes going, a round takes about 40
            // ms, and a signal is noticed after at most about that long.
            if (!job->process->waitForFinished(10)) {
                ++job;
                continue;
            }
            // What is needed of the job is taken out first, as the erase destroys its process.
            const int index = job->index;
            const QByteArray standardError = job->process->readAllStandardError();
            // 0 and 1 (a step failed) both leave a report with the run in it.
            const bool measured = job->process->exitStatus() == QProcess::NormalExit
                && (job->process->exitCode() == 0 || job->process->exitCode() == 1);
            job = running.erase(job);
            // The signal may have ended this process too, so it is not judged as a failure; the
            // outer loop then stops the others.
            if (cli::interruptionSignal())
                continue;
            Report one;
            QFile file(reportOf(index));
            QString reason = measured ? QString() : lastLine(standardError);
            if (measured) {
                if (!file.open(QIODevice::ReadOnly))
                    reason = QStringLiteral("it wrote no report");
                else if (!fromJson(QJsonDocument::fromJson(file.readAll()).object(), &one, &reason, reports.path())
                         || one.runs.size() != 1)
                    reason = QStringLiteral("its report is not one run: %1").arg(reason);
            }
            if (!reason.isEmpty()) {
                *error = QStringLiteral("the probe for %1 failed: %2").arg(labels.at(index), reason);
                stopAll(running);
                return false;
            }
            done[std::size_t(index)] = one;
            ++finished;
            progress.endRun(runOutcome(labels.at(index), one.runs.constFirst().failedStep));
            if (finished < labels.size())
                progress.beginRun();
        }
    }

    merge(done, report);
    return true;
}

} // namespace probe

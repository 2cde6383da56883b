// The traced test bed: the test bed's own window and dialog, built the way
// its main() builds them, under an application object that records every
// event delivery and every X event of the GUI thread, or on Wayland what it
// and Qt's Wayland threads do with the connection (see traceformat.h).
// The trace goes, at exit, to the file or pipe named by LOADBED_TRACE_FILE,
// marked with the run named by LOADBED_TRACE_RUN, so that a reader can tell
// it from a stale one.

#include "causerecorder.h"
#include "test.h"
#include "traceformat.h"
#include "tracerecorder.h"
#include "tracingapplication.h"
#include "waylandtracer.h"

#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QListWidget>
#include <QTimer>

#include <algorithm>

#include <cstdio>

int main(int argc, char *argv[])
{
    TraceRecorder recorder;
    TracingApplication app(argc, argv, recorder);
    const QString tracePath = qEnvironmentVariable(tracefmt::fileVariable);
    const QByteArray runId = qgetenv(tracefmt::runVariable);
    if (tracePath.isEmpty() || runId.isEmpty() || runId.contains('\n')) {
        std::fprintf(stderr, "loadbed-traced: %s and %s must name the trace file and the run\n",
                     tracefmt::fileVariable, tracefmt::runVariable);
        return 2;
    }

    testWindow = new TestWindow;
    testDialog = new TestDialog;
    const auto *loadTimer = testWindow->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    const auto *list = testDialog->findChild<QListWidget *>();
    if (!loadTimer || !list)
        return 3;
    app.setRole(loadTimer, TraceRecorder::Role::LoadTimer);
    app.setRole(list, TraceRecorder::Role::List);
    app.setRole(list->viewport(), TraceRecorder::Role::Viewport);
    app.setRole(testDialog, TraceRecorder::Role::Dialog);
    app.setRole(testWindow, TraceRecorder::Role::Window);
    waylandtracer::start();
    testWindow->show();
    causerecorder::start();
    const int status = app.exec();
    causerecorder::stop();

    QString error;
    // The two recorders' lines, each in the order of its times, as one.
    std::vector<TraceRecorder::TimedLine> others = causerecorder::takeLines();
    const std::vector<TraceRecorder::TimedLine> wayland = waylandtracer::lines();
    const auto middle = others.insert(others.end(), wayland.cbegin(), wayland.cend());
    std::inplace_merge(others.begin(), middle, others.end(),
                       [](const auto &a, const auto &b) { return a.ns < b.ns; });
    if (!recorder.write(tracePath, runId, app.eventDispatcher()->metaObject()->className(), others,
                        causerecorder::costPerRecord(), &error)) {
        std::fprintf(stderr, "loadbed-traced: %s\n", qPrintable(error));
        return status != 0 ? status : 3;
    }
    return status;
}

/*
 * Counts the GUI thread's loop passes from its event dispatcher's signals and blocks that thread
 * from a timer slot. The constructor needs an existing dispatcher, thus an application object, and
 * the counters must outlive the runner, which holds only a reference. The timer and the runner are
 * both children of the window and go with it.
 */
#include "loadrunner.h"

#include "looppass.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>

LoadRunner::LoadRunner(const BlockLoad &load, loadcounters::Counters &counters, QWidget *window)
    : QObject(window), load(load), counters(counters)
{
    const QAbstractEventDispatcher *dispatcher = QCoreApplication::eventDispatcher();
    const auto countPass = [&counters] { counters.passes.fetch_add(1, std::memory_order_relaxed); };
    // Connecting both signals could count one pass twice.
    if (looppass::beginsAtAboutToBlock(QLatin1String(dispatcher->metaObject()->className())))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, countPass);
    else
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, countPass);

    auto *timer = new QTimer(window);
    connect(timer, &QTimer::timeout, this, &LoadRunner::block);
    timer->start(load.intervalMs());
}

void LoadRunner::block()
{
    counters.timerSlots.fetch_add(1, std::memory_order_relaxed);
    if (load.kind() == BlockLoad::Kind::Sleep) {
        // Milliseconds to whole microseconds: 16 becomes 16000.
        QThread::usleep(static_cast<unsigned long>(std::lround(load.blockMs() * 1000)));
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto length = std::chrono::duration<double, std::milli>(load.blockMs());
    // Time spent preempted counts towards the block.
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(length);
    while (Clock::now() < end) {
        // Busy on the CPU, as a computation on the GUI thread is.
    }
}

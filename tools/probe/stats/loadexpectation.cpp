#include "loadexpectation.h"

#include "result.h"

#include <QtNumeric>

#include <algorithm>
#include <cmath>

namespace probe {

LoadExpectation::LoadExpectation(const BlockLoad &load)
    : blockLoad(load)
{
}

double LoadExpectation::periodMs() const
{
    if (blockLoad.isNone())
        return qQNaN();
    return std::max(blockLoad.blockMs(), double(blockLoad.intervalMs()));
}

double LoadExpectation::busyShare() const
{
    return blockLoad.isNone() ? 0.0 : blockLoad.blockMs() / periodMs();
}

double LoadExpectation::meanWaitMs() const
{
    return blockLoad.isNone() ? qQNaN() : busyShare() * blockLoad.blockMs() / 2;
}

double LoadExpectation::passesPerSecond() const
{
    return 1000 / periodMs();
}

double LoadExpectation::floorMs(double twinP50Ms) const
{
    return meanWaitMs() + twinP50Ms;
}

double LoadExpectation::lateCutMs(double twinP98Ms) const
{
    if (blockLoad.isNone())
        return qQNaN();
    const double block = blockLoad.blockMs();
    return block + std::max(qIsNaN(twinP98Ms) ? 0.0 : twinP98Ms, block / 4);
}

std::chrono::microseconds LoadExpectation::streamSpacing() const
{
    const double halfPeriodMs = blockLoad.isNone() ? 5.0 : periodMs() / 2;
    return std::chrono::microseconds(std::lround(std::max(halfPeriodMs, 1.0) * 1000));
}

double LoadExpectation::phaseSpanMs() const
{
    return (blockLoad.isNone() ? BlockLoad::testBed().blockMs() : periodMs()) + 0.5;
}

double LoadExpectation::predictedP50Ms(double twinP50Ms, int furtherBlocks, double waitingShare) const
{
    if (blockLoad.isNone() || busyShare() < 1)
        return qQNaN();
    const double block = blockLoad.blockMs();
    // The running block's rest is spread evenly over a block; the share that
    // waits further is the same spread moved furtherBlocks blocks on. The
    // median lies in whichever of the two groups holds the middle input.
    const double share = furtherBlocks > 0 ? std::clamp(waitingShare, 0.0, 1.0) : 0.0;
    const double notWaiting = 1 - share;
    const double waitMs = notWaiting >= 0.5 ? 0.5 * block / notWaiting
                                            : furtherBlocks * block + block * (0.5 - notWaiting) / share;
    return waitMs + twinP50Ms;
}

int LoadExpectation::furtherBlocks(const Configuration &configuration)
{
    if (configuration.platform == Platform::Wayland)
        return 2;
    return configuration.dispatcher == Dispatcher::NoGlib ? 0 : 1;
}

} // namespace probe

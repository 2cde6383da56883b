/*
 * Turns a block length and timer interval into the figures a loaded run is timed and judged by.
 * Period, busy share and mean wait build on one another, and the floor, the late cut, the input
 * spacing and the predicted p50 follow from them. Without a load the expected figures are NaN,
 * while the timing ones borrow the test bed's.
 */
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

BlockLoad LoadExpectation::asMeasured(const BlockLoad &load, const LoadFigures &atRest)
{
    if (load.isNone() || load.intervalMs() != 0)
        return load;
    const double slotsPerSecond =
        load.kind() == BlockLoad::Kind::Sleep ? atRest.passesPerSecond : atRest.timerSlotsPerSecond;
    // Written as a negation so that a NaN rate is turned away along with zero, before the
    // division.
    if (!(slotsPerSecond > 0))
        return load;
    const BlockLoad measured(load.kind(), 1000 / slotsPerSecond);
    // A 50 ms load at 16 slots a second measures 62.5 ms, over the limit of 55.5 ms, and is
    // replaced; a 10 ms one has to exceed 11.5 ms.
    return blocksLongerThanItSays(load, measured) ? measured : load;
}

bool LoadExpectation::blocksLongerThanItSays(const BlockLoad &load, const BlockLoad &measured)
{
    return !load.isNone() && measured.blockMs() > load.blockMs() * 1.1 + 0.5;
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
    // A 10 ms block on a 40 ms timer is busy a quarter of the time, so the mean wait is 0.25 * 5 =
    // 1.25 ms.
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
    // An unknown p98 becomes 0 first, since std::max would hand back a NaN given as its first
    // argument. For a 10 ms block, a p98 of 4 ms cuts at 14 ms and one of 1 ms at 12.5 ms.
    return block + std::max(qIsNaN(twinP98Ms) ? 0.0 : twinP98Ms, block / 4);
}

// An unloaded program is timed as the test bed is, so that the twin's
// figures stand beside the test bed's.
std::chrono::microseconds LoadExpectation::streamSpacing() const
{
    // The test bed must itself have a block, or this call would repeat without end; the two
    // methods below rely on the same.
    if (blockLoad.isNone())
        return LoadExpectation(BlockLoad::testBed()).streamSpacing();
    return std::chrono::microseconds(std::lround(std::max(periodMs() / 2, 1.0) * 1000));
}

double LoadExpectation::phaseSpanMs() const
{
    if (blockLoad.isNone())
        return LoadExpectation(BlockLoad::testBed()).phaseSpanMs();
    return periodMs() + 0.5;
}

std::chrono::milliseconds LoadExpectation::quietBetweenInputs() const
{
    if (blockLoad.isNone())
        return LoadExpectation(BlockLoad::testBed()).quietBetweenInputs();
    return std::chrono::milliseconds(std::max(15L, std::lround(periodMs() * 1.5)));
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
    // With a 10 ms block and one further block, a share of 0.3 puts the median in the first group
    // at 5 / 0.7, about 7.1 ms; a share of 0.8 puts it in the second at 10 + 10 * 0.3 / 0.8 =
    // 13.75 ms.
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

double LoadExpectation::waitingShare(const Configuration &configuration, double lateShare)
{
    // Where no further blocks are added, the 1.0 returned here has no effect, as predictedP50Ms
    // then sets the share to 0.
    const bool shareIsMeasured =
        configuration.platform == Platform::Xcb && configuration.dispatcher == Dispatcher::Default;
    return shareIsMeasured ? lateShare : 1.0;
}

} // namespace probe

#ifndef LOADBED_PROBE_LOADEXPECTATION_H
#define LOADBED_PROBE_LOADEXPECTATION_H

#include "blockload.h"

#include <chrono>

namespace probe {

struct Configuration;
struct LoadFigures;

// What a load lets one expect of a loaded program before measuring it: the
// figures that follow from the block and the interval alone, and the
// latency that a mechanism predicts. Every figure of the probe that depends
// on the load is derived here from the configuration's own load, so that a
// 2 ms block and a 50 ms one are each judged against their own.
class LoadExpectation
{
public:
    explicit LoadExpectation(const BlockLoad &load);

    const BlockLoad &load() const { return blockLoad; }

    // The load as a run of it measured it, where the run can tell: with a
    // timer of 0 ms every pass runs one slot, so the loop's rate at rest is
    // one block a pass: for a sleep the times it gave up the processor,
    // known before its inputs are timed, and for a spin, which gives up
    // nothing, the slots the program counted. A block measured within the
    // noise of its length (blocksLongerThanItSays) is its load as it says,
    // so that runs of one load are timed alike and their samples pair by
    // their waits; so is one of a timer with an interval (its rate is the
    // interval's) and a spin that nobody counted. What a program that
    // blocks longer than it says (a change nobody told the report about) is
    // timed and judged by.
    static BlockLoad asMeasured(const BlockLoad &load, const LoadFigures &atRest);
    // A block measured more than a tenth and half a millisecond longer than
    // its load says: no noise of a busy machine's (a sleep of 10 ms measured
    // 10.1 ms a pass here at a load average of 40 on 15 cores) nor the pass's
    // own work beside a short block, but a program that does not run the
    // load it is said to.
    static bool blocksLongerThanItSays(const BlockLoad &load, const BlockLoad &measured);

    // From the start of one slot to the start of the next: the block, or the
    // interval where the timer is due later than the block ends.
    double periodMs() const;
    // The share of the time the GUI thread spends in a block.
    double busyShare() const;
    // How long an input that arrives at a random moment waits, on average,
    // for the running block to end: half a block where the thread is always
    // busy, less the more it idles between blocks.
    double meanWaitMs() const;
    // One slot per pass, one pass per period.
    double passesPerSecond() const;

    // The least a loaded run can show: the mean wait plus the unloaded
    // twin's own time (its p50). NaN stays NaN; NaN without a load.
    double floorMs(double twinP50Ms) const;
    // "Late": a sample that waited at least one further whole block, more
    // than the block plus the twin's own tail or a quarter block, whichever
    // is more, so that neither a short block nor a slow paint blurs the two
    // groups into one. NaN without a load.
    double lateCutMs(double twinP98Ms) const;

    // A stream of inputs puts two into every period, so that input is
    // waiting whenever a block ends; never closer than a millisecond.
    std::chrono::microseconds streamSpacing() const;
    // The timed inputs' phases are spread over a whole period and a little
    // more, so that every phase of the block is met.
    double phaseSpanMs() const;
    // An input can bring a second paint a pass after the first; the next
    // input waits until the dialog has been quiet for longer than a pass,
    // half a period more and never less than 15 ms, or its "next paint"
    // would be that second one.
    std::chrono::milliseconds quietBetweenInputs() const;

    // The p50 that a mechanism predicts: a share of the inputs waits
    // furtherBlocks whole blocks beyond the running one, the rest only for
    // the running one, each on top of the twin's own time. NaN where the
    // thread idles between blocks, for which no mechanism here says how
    // many blocks an input waits.
    double predictedP50Ms(double twinP50Ms, int furtherBlocks, double waitingShare = 1) const;
    // The further blocks that the mechanism of a configuration's dispatcher
    // and platform makes an input wait: none under Qt's own dispatcher on
    // X11, one under GLib (for the share that waits), two on Wayland
    // (the commit and then the flush each wait for a block).
    static int furtherBlocks(const Configuration &configuration);
    // The share of the inputs that wait those further blocks: GLib's
    // dispatcher on X11 lets only some of them wait, and the load does not
    // say how many, so the share is the one the samples measured
    // (lateShare, those over the late cut). Everywhere else every input
    // waits the blocks its mechanism adds, or none waits.
    static double waitingShare(const Configuration &configuration, double lateShare);

private:
    BlockLoad blockLoad;
};

} // namespace probe

#endif // LOADBED_PROBE_LOADEXPECTATION_H

#ifndef LOADBED_LOADCOUNTERSFORMAT_H
#define LOADBED_LOADCOUNTERSFORMAT_H

// The load variant's own counts, which the probe reads while the program
// runs: a file of three 64-bit words in the machine's byte order, mapped
// shared by both.
//
//   word 0  taken       0 until the program has mapped the file, then takenMark
//   word 1  passes      passes of the GUI thread's event loop (looppass.h)
//   word 2  timerSlots  slots of the load timer, counted as each begins
//
// The probe makes the file, zero-filled and of exactly this size, in a
// directory of its own that only its user can write (mode 0700), before it
// starts the program, and names it in LOADBED_LOAD_COUNTERS. The program
// opens that name without following a link and takes it only as a regular
// file of this size, so nothing can be put in its place. A program of a root
// sees the directory at the same place (tools/roots/enter-root.sh --bind).
//
// Each word is a lock-free atomic, which is address-free and so shared
// between the processes; the program counts with relaxed order, as nothing
// else is published through them. The counts only grow: a reader takes two
// readings and divides their difference by the time between them.

#include <atomic>
#include <cstdint>

namespace loadcounters {

// The environment through which the probe names the file.
constexpr const char *fileVariable = "LOADBED_LOAD_COUNTERS";
// "loadcnt1" in ASCII.
constexpr std::uint64_t takenMark = 0x6c6f6164636e7431;

struct Counters
{
    std::atomic<std::uint64_t> taken{0};
    std::atomic<std::uint64_t> passes{0};
    std::atomic<std::uint64_t> timerSlots{0};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counters are shared between processes");
static_assert(sizeof(Counters) == 3 * sizeof(std::uint64_t), "the file is three words");

} // namespace loadcounters

#endif // LOADBED_LOADCOUNTERSFORMAT_H

/*
 * Converts clock intervals to fractional milliseconds and defines the timers' base destructor.
 */
#include "painttimer.h"

namespace probe {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

PaintTimer::~PaintTimer() = default;

} // namespace probe

// A change planted in a program for --compare to find: loaded with
// LD_PRELOAD, it lengthens every sleep of exactly 10 ms (the test bed's
// block, QThread::msleep(10)) by LOADBED_LONGER_SLEEP_MS, 2 by default and
// in fractions too (0.5), so that the smallest change the compare finds can
// be sought, and leaves every other sleep as it is. The program's report
// still says its own load, as it would of a change nobody told it about.

#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr long nsPerSecond = 1000000000L;
constexpr long blockNs = 10000000L;

long extraNs()
{
    static const long extra = [] {
        const char *text = std::getenv("LOADBED_LONGER_SLEEP_MS");
        const double ms = text ? std::strtod(text, nullptr) : 2.0;
        return ms > 0 && ms < 1000 ? long(ms * 1e6) : 0L;
    }();
    return extra;
}

timespec lengthened(const timespec &request)
{
    timespec longer = request;
    if (request.tv_sec == 0 && request.tv_nsec == blockNs) {
        longer.tv_nsec += extraNs();
        longer.tv_sec += longer.tv_nsec / nsPerSecond;
        longer.tv_nsec %= nsPerSecond;
    }
    return longer;
}

template<typename Function>
Function *next(const char *name)
{
    // dlsym's answer is a function's address, which POSIX lets one call.
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The parameters are named as glibc declares them, which the definitions
// of its functions must follow.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's names
extern "C" int nanosleep(const timespec *__requested_time, timespec *__remaining)
{
    static auto *const real = next<int(const timespec *, timespec *)>("nanosleep");
    const timespec longer = lengthened(*__requested_time);
    return real(&longer, __remaining);
}

// A relative sleep only: an absolute one names a moment, not a length.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's names
extern "C" int clock_nanosleep(clockid_t __clock_id, int __flags, const timespec *__req, timespec *__rem)
{
    static auto *const real = next<int(clockid_t, int, const timespec *, timespec *)>("clock_nanosleep");
    if (__flags & TIMER_ABSTIME)
        return real(__clock_id, __flags, __req, __rem);
    const timespec longer = lengthened(*__req);
    return real(__clock_id, __flags, &longer, __rem);
}

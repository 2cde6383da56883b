#ifndef LOADBED_PROBE_CAUSERECORDS_H
#define LOADBED_PROBE_CAUSERECORDS_H

#include "traceformat.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>

// The records that the cause recorder's interposed functions make
// (causerecorder.h), from any thread, into the one buffer of the process:
// the interposed functions carry no pointer of ours.
namespace causerecords {

// Nanoseconds of CLOCK_MONOTONIC.
int64_t now();

// The frames above the wake-up kept for its call chain: the wrapper, Qt's
// wakeUp() and postEvent(), and the two or three callers that tell a path.
constexpr int framesKept = 8;

struct Record
{
    int64_t ns;
    tracefmt::Kind kind;
    uint8_t responseType;
    uint8_t opcode;
    int eventType;
    uint64_t number;  // the X event's detail, the request's sequence number
    int64_t waitedNs;
    const char *name;  // the posted event's receiver class, the request's extension
    std::array<char, 16> thread;
    std::array<void *, framesKept> frames;
    int frameCount;
};

// Whether the interposed functions record; read on every call.
extern std::atomic<bool> recording;

// From now on the calling thread is the GUI thread.
void takeGuiThread();
bool onGuiThread();

// Appends a record, timed now, to the buffer or to a scratch one.
void append(const Record &record);
void append(std::vector<Record> &into, Record record);
// Room for a number of records, reserved, not touched.
void reserve(std::size_t count);
// The records in the order of their times; the buffer is emptied.
std::vector<Record> take();

// The function that an interposed one stands in front of.
template<typename Function>
Function real(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        std::abort();  // the library the program links against lost an entry point
    return reinterpret_cast<Function>(symbol);
}

} // namespace causerecords

#endif // LOADBED_PROBE_CAUSERECORDS_H

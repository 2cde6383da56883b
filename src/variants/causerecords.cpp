#include "causerecords.h"

#include <pthread.h>

#include <ctime>
#include <mutex>

namespace causerecords {

namespace {

std::mutex recordsMutex;
std::vector<Record> records; // clazy:exclude=non-pod-global-static  the interposed functions can reach no other
pthread_t guiThread;

} // namespace

std::atomic<bool> recording{false};

int64_t now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void takeGuiThread()
{
    guiThread = pthread_self();
}

bool onGuiThread()
{
    return pthread_equal(pthread_self(), guiThread) != 0;
}

void append(const Record &record)
{
    append(records, record);
}

void append(std::vector<Record> &into, Record record)
{
    // The time is read under the lock, so that the records of all threads
    // are in the order of their times.
    const std::lock_guard<std::mutex> lock(recordsMutex);
    record.ns = now();
    into.push_back(record);
}

void reserve(std::size_t count)
{
    const std::lock_guard<std::mutex> lock(recordsMutex);
    records.reserve(count);
}

std::vector<Record> take()
{
    std::vector<Record> taken;
    const std::lock_guard<std::mutex> lock(recordsMutex);
    taken.swap(records);
    return taken;
}

} // namespace causerecords

/*
 * Switches the recording on and off and turns what was recorded into trace lines. While recording
 * is on, records only gather in the shared buffer with raw return addresses; takeLines() empties
 * it and does the slow work of finding function names afterwards. costPerRecord() times the making
 * and appending of records on a scratch buffer, so the recorded ones are left alone.
 */
#include "causerecorder.h"

#include "causerecords.h"
#include "tracerecorder.h"
#include "wakeuprecorder.h"
#include "xcbtrafficrecorder.h"

#include <QHash>
#include <QUrl>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>

#include <array>
#include <cstdlib>
#include <cstring>

using causerecords::Record;

namespace {

// The function an address lies in, by the dynamic symbol table of its
// object; an address in no exported function is named by its object and
// offset, never by the nearest symbol before it.
QByteArray functionOf(void *address)
{
    Dl_info info{};
    void *entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !info.dli_fname)
        return QByteArrayLiteral("?");
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    const auto at = reinterpret_cast<uintptr_t>(address);
    const auto start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    // The symbol's size bounds the match: one at 0x1000 of size 0x40 covers 0x1000 to 0x103f, and
    // 0x1050 falls through to the object's name and offset. A symbol of size 0 matches nothing.
    if (info.dli_sname && symbol && at >= start && at < start + symbol->st_size) {
        int status = 0;
        // The demangled name is allocated with malloc() and has to be freed here. A name that does
        // not demangle, such as a C function's, is used as it stands.
        char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        QByteArray name = status == 0 && demangled ? QByteArray(demangled) : QByteArray(info.dli_sname);
        std::free(demangled);
        // Without its arguments a name can be compared in callersOf(), as
        // "QCoreApplication::postEvent" is. A name that begins with a parenthesis is kept whole.
        const int arguments = name.indexOf('(');
        return arguments > 0 ? name.left(arguments) : name;
    }
    const char *file = std::strrchr(info.dli_fname, '/');
    // Counted from the object's load address, the offset stays the same wherever the object is
    // mapped.
    return QByteArray(file ? file + 1 : info.dli_fname) + "+0x"
        + QByteArray::number(qulonglong(at - reinterpret_cast<uintptr_t>(info.dli_fbase)), 16);
}

// Who called wakeUp(), or waited for a reply: the chain without the
// program's own frames, libxcb's and the calls every wake-up or posting
// goes through.
QByteArray callersOf(const Record &record, QHash<void *, QByteArray> &names)
{
    QByteArray callers;
    // Counts the callers kept, at most three; frames passed over do not count. Frame 0 is left out
    // because backtrace() puts the function that called it there.
    int named = 0;
    // The return address points after the call; one byte back is inside it.
    for (int i = 1; i < record.frameCount && named < 3; ++i) {
        void *address = static_cast<char *>(record.frames.at(i)) - 1;
        // The cache spans all records of one takeLines(), so an address that recurs is looked up
        // and demangled once.
        auto found = names.find(address);
        if (found == names.end())
            found = names.insert(address, functionOf(address));
        const QByteArray &name = found.value();
        if (name.startsWith("xcb_") || name == "g_main_context_wakeup" || name == "QEventDispatcherGlib::wakeUp"
            || name == "eventfd_write" || name == "QEventDispatcherUNIX::wakeUp"
            || name == "QCoreApplication::postEvent" || name.startsWith("loadbed-traced+"))
            continue;
        // The encoding turns commas and spaces inside a name into escapes, which leaves the plain
        // comma as the separator: "QTimer::start" becomes "QTimer%3A%3Astart".
        callers += (callers.isEmpty() ? "" : ",") + QUrl::toPercentEncoding(QString::fromLatin1(name));
        ++named;
    }
    return callers;
}

QByteArray lineOf(const Record &record, QHash<void *, QByteArray> &names)
{
    TraceRecorder::Fields fields;
    switch (record.kind) {
    case tracefmt::Kind::WakeUp:
        fields.numbers = {record.eventType};
        // The thread's name is read up to its terminating NUL, which must lie within the array's
        // 16 bytes.
        fields.texts = {QByteArray(record.thread.data()), QByteArray(record.name), callersOf(record, names)};
        break;
    case tracefmt::Kind::XRead:
        fields.numbers = {record.responseType, int64_t(record.number)};
        break;
    case tracefmt::Kind::Request:
        fields.numbers = {int64_t(record.number), record.opcode};
        fields.texts = {QByteArray(record.name)};
        break;
    // Any other kind is written as a wait for a reply.
    default:
        fields.numbers = {int64_t(record.number), record.waitedNs};
        fields.texts = {callersOf(record, names)};
        break;
    }
    return TraceRecorder::line(record.kind, record.ns, fields);
}

// The mean time to make and append one record, with the lock and the clock reading that append()
// takes for a scratch buffer too. The room is reserved first, so no reallocation is timed.
// 10,000,000 ns for the 20000 records give 500.0 ns.
template<typename MakeRecord>
double nsPerRecord(MakeRecord makeRecord)
{
    const int count = 20000;
    std::vector<Record> scratch;
    scratch.reserve(count);
    const int64_t start = causerecords::now();
    for (int i = 0; i < count; ++i)
        causerecords::append(scratch, makeRecord());
    return double(causerecords::now() - start) / count;
}

} // namespace

namespace causerecorder {

void start()
{
    causerecords::takeGuiThread();
    wakeuprecorder::watchThisThread();
    // A wake-up or an X request or two a pass.
    causerecords::reserve(1 << 16);
    // The unwinder loads its library on its first use; not in a wake-up.
    std::array<void *, causerecords::framesKept> frames{};
    backtrace(frames.data(), causerecords::framesKept);
    // Set last: by now the GUI thread is known, the buffer has its room and the unwinder is
    // loaded, and the first record needs all three.
    causerecords::recording.store(true);
}

void stop()
{
    causerecords::recording.store(false);
}

std::vector<TimedLine> takeLines()
{
    // The buffer is swapped out under its lock, so the lookups below run without holding up
    // threads that append.
    const std::vector<Record> taken = causerecords::take();
    QHash<void *, QByteArray> names;
    std::vector<TimedLine> lines;
    lines.reserve(taken.size());
    for (const Record &record : taken)
        lines.push_back(TimedLine{record.ns, lineOf(record, names)});
    return lines;
}

Cost costPerRecord()
{
    xcb_extension_t extension{"XInputExtension", 0};
    const xcb_protocol_request_t request{1, &extension, 40, 0};
    xcb_property_notify_event_t property{};
    property.response_type = XCB_PROPERTY_NOTIFY;
    property.sequence = 1;
    const auto *event = reinterpret_cast<const xcb_generic_event_t *>(&property);
    // Counts on through both measurements that use it: the requests take 1 to 20000, the replies
    // 20001 to 40000.
    uint64_t sequence = 0;
    Cost cost{};
    cost.wakeUpNs = nsPerRecord(wakeuprecorder::wakeUpRecord);
    // nsPerRecord() is a template and cannot be passed as a value itself, hence the generic lambda
    // around it.
    cost.threadPipeWakeUpNs = wakeuprecorder::threadPipeCost([](auto makeRecord) { return nsPerRecord(makeRecord); });
    cost.eventNs = nsPerRecord([event] { return xcbtrafficrecorder::eventRecord(event); });
    cost.requestNs = nsPerRecord([&] { return xcbtrafficrecorder::requestRecord(++sequence, &request); });
    // Nothing is waited for: the two clock readings follow each other directly, so the figure is
    // the cost of both, the record and its call chain.
    cost.replyNs = nsPerRecord([&] {
        const int64_t waitedFrom = causerecords::now();
        Record record = xcbtrafficrecorder::replyRecord(++sequence, causerecords::now() - waitedFrom);
        record.frameCount = backtrace(record.frames.data(), causerecords::framesKept);
        return record;
    });
    return cost;
}

} // namespace causerecorder

#ifndef LOADBED_BLOCKLOAD_H
#define LOADBED_BLOCKLOAD_H

#include <QList>
#include <QString>

// What keeps a program's GUI thread busy: a timer of intervalMs whose slot
// blocks the thread for blockMs, by sleeping or by spinning on a monotonic
// clock. The test bed's own load is a sleep of 10 ms at an interval of 0 ms;
// the unloaded twin has none. The load variant takes any other, and the
// probe derives every figure that depends on the load from this value, so it
// is written and read in one text form on both sides: "sleep:10",
// "spin:2.5", "sleep:10@16" (16 ms interval), "none".
class BlockLoad
{
public:
    enum class Kind { None, Sleep, Spin };

    // The lengths a block may take: below half a millisecond the timer's own
    // cost is the load, above 100 ms the window no longer answers its
    // desktop's pings in time.
    static constexpr double shortestBlockMs = 0.5;
    static constexpr double longestBlockMs = 100;
    static constexpr int longestIntervalMs = 1000;

    BlockLoad() = default;
    BlockLoad(Kind kind, double blockMs, int intervalMs = 0);

    static BlockLoad none() { return BlockLoad(); }
    static BlockLoad testBed() { return BlockLoad(Kind::Sleep, 10, 0); }

    Kind kind() const { return loadKind; }
    double blockMs() const { return loadBlockMs; }
    int intervalMs() const { return loadIntervalMs; }
    bool isNone() const { return loadKind == Kind::None; }

    static QString kindName(Kind kind);
    static QStringList kindNames();

    // "sleep:10", "spin:2.5@16", "none".
    QString text() const;
    // Reads text(); false with a message naming the value otherwise.
    static bool parse(const QString &text, BlockLoad *load, QString *error);
    // Reads "KIND:MS[,MS...]" into one load per length, each at intervalMs.
    static bool parseList(const QString &text, int intervalMs, QList<BlockLoad> *loads, QString *error);

    friend bool operator==(const BlockLoad &one, const BlockLoad &other)
    {
        return one.loadKind == other.loadKind && one.loadBlockMs == other.loadBlockMs
            && one.loadIntervalMs == other.loadIntervalMs;
    }
    friend bool operator!=(const BlockLoad &one, const BlockLoad &other) { return !(one == other); }
    // By kind, then block, then interval: the order of a scan's rows.
    friend bool operator<(const BlockLoad &one, const BlockLoad &other);

private:
    Kind loadKind = Kind::None;
    double loadBlockMs = 0;
    int loadIntervalMs = 0;
};

#endif // LOADBED_BLOCKLOAD_H

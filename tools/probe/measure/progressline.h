#ifndef LOADBED_PROBE_PROGRESSLINE_H
#define LOADBED_PROBE_PROGRESSLINE_H

#include <QString>

namespace probe {

// The progress on standard error: one line rewritten in place on a
// terminal, one line per step in a log.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled);

    void show(const QString &text);
    void finish();

private:
    bool enabled;
    bool terminal;
};

} // namespace probe

#endif // LOADBED_PROBE_PROGRESSLINE_H

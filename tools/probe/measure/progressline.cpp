#include "progressline.h"

#include <QRegularExpression>

#include <cstdio>

#include <unistd.h>

namespace probe {

ProgressLine::ProgressLine(bool enabled)
    : enabled(enabled), terminal(isatty(STDERR_FILENO) == 1)
{
}

void ProgressLine::show(const QString &text)
{
    if (!enabled)
        return;
    if (terminal) {
        std::fprintf(stderr, "\r\033[K%s", qPrintable(text));
        std::fflush(stderr);
        return;
    }
    // A log gets one line per step, not one per sample.
    static const QRegularExpression laterSample(QStringLiteral(" ([2-9]|\\d\\d+)/\\d+$"));
    if (!laterSample.match(text).hasMatch())
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

void ProgressLine::finish()
{
    if (enabled && terminal)
        std::fprintf(stderr, "\r\033[K");
}

} // namespace probe

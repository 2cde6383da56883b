#ifndef LOADBED_TESTS_SAMPLEFIXTURES_H
#define LOADBED_TESTS_SAMPLEFIXTURES_H

// What the in-process tests of the probe's figures build their runs from.

#include "result.h"

#include <QList>

// Samples of these latencies, everything else left as a fresh sample has it.
inline QList<probe::Sample> samplesOf(const QList<double> &latencies)
{
    QList<probe::Sample> samples;
    for (double latency : latencies) {
        probe::Sample sample;
        sample.latencyMs = latency;
        samples << sample;
    }
    return samples;
}

#endif // LOADBED_TESTS_SAMPLEFIXTURES_H

#ifndef LOADBED_PROBE_RUNREQUEST_H
#define LOADBED_PROBE_RUNREQUEST_H

#include "configuration.h"
#include "sessionoptions.h"

#include <QByteArray>
#include <QString>

namespace probe {

// One run of a matrix as a probe of --jobs hands it to a probe of its own:
// the configuration to run and everything the run is taken with, in one
// JSON text on the probe's command line (--run), so that a new axis or
// option travels as a field of these, never as a flag to pass on.
struct RunRequest
{
    Configuration configuration;
    SessionOptions session;
    bool windowManager = true;

    QByteArray toJson() const;
    // Reads toJson(); false, with a message naming the field, otherwise.
    static bool fromJson(const QByteArray &text, RunRequest *request, QString *error);
};

} // namespace probe

#endif // LOADBED_PROBE_RUNREQUEST_H

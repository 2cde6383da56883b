#ifndef LOADBED_PROBE_XCBTRAFFICRECORDER_H
#define LOADBED_PROBE_XCBTRAFFICRECORDER_H

#include "causerecords.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// What the GUI thread does on the X connection and what the other threads
// read from it (causerecorder.h): the program defines libxcb's functions
// that read events, send requests and wait for replies.
namespace xcbtrafficrecorder {

// The records of an X event read, a request queued and a wait for a reply
// that ended, for the measure of their cost.
causerecords::Record eventRecord(const xcb_generic_event_t *event);
causerecords::Record requestRecord(uint64_t sequence, const xcb_protocol_request_t *request);
causerecords::Record replyRecord(uint64_t sequence, int64_t waitedNs);

} // namespace xcbtrafficrecorder

#endif // LOADBED_PROBE_XCBTRAFFICRECORDER_H

#ifndef LOADBED_TESTBEDLOAD_H
#define LOADBED_TESTBEDLOAD_H

class TestWindow;

// Stops the test bed's own load: the window's only timer, made in its
// constructor, which has not fired as long as no event loop has run. False
// where the window has none.
bool stopTestBedLoad(TestWindow *window);

#endif // LOADBED_TESTBEDLOAD_H

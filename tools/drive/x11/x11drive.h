#ifndef LOADBED_DRIVE_X11_X11DRIVE_H
#define LOADBED_DRIVE_X11_X11DRIVE_H

// Drives a real program on a private X11 desktop from outside: the desktop
// (X11Desktop: Xvfb, openbox, a session bus), its driver, window queries
// (Display), real input (Input), screen grabs, and what every desktop
// shares (the program, /proc, the accessibility tree).

#include "abstractdesktop.h"
#include "accessibilitybus.h"
#include "childprocess.h"
#include "display.h"
#include "input.h"
#include "pinger.h"
#include "procfs.h"
#include "program.h"
#include "screengrab.h"
#include "screenreader.h"
#include "sessionbus.h"
#include "windowmanager.h"
#include "x11desktop.h"
#include "x11driver.h"
#include "xvfbserver.h"

#endif // LOADBED_DRIVE_X11_X11DRIVE_H

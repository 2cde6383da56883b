#ifndef LOADBED_XDRIVE_H
#define LOADBED_XDRIVE_H

// Drives a real program on a real desktop from outside: a private X server,
// window manager and session bus (Desktop), the program and its /proc
// readings (Program), window queries (Display), real input (Input), screen
// grabs and the accessibility tree (ScreenReader). Shared by the end-to-end
// tests and every tool.

#include "abstractdesktop.h"
#include "accessibilitybus.h"
#include "childprocess.h"
#include "desktop.h"
#include "display.h"
#include "input.h"
#include "procfs.h"
#include "program.h"
#include "screengrab.h"
#include "screenreader.h"
#include "sessionbus.h"
#include "windowmanager.h"
#include "xvfbserver.h"

#endif // LOADBED_XDRIVE_H

# The Debian package (cpack -G DEB in a build directory; scripts/package.sh
# makes it from a release build). The dependencies on libraries come from
# the binaries through dpkg-shlibdeps; the programs the tools start for a
# private desktop are named here, since no binary links them.

set(LOADBED_PACKAGE_MAINTAINER "loadbed developers <loadbed@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME loadbed)
set(CPACK_PACKAGE_VENDOR "loadbed developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qt Widgets test bed whose GUI thread never idles, and tools to measure it")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A window with one button that runs a modal dialog with a list of 128"
    "entries, while a 0 ms timer sleeps 10 ms on the GUI thread on every pass"
    "of the event loop. With it come the tools that drive and measure it from"
    "outside with real input, on a private X server or a headless Wayland"
    "compositor: loadbed-probe (responsiveness, with a JSON report and a"
    "chart), loadbed-tour, loadbed-monkey and loadbed-desktop.")
set(CPACK_PACKAGE_CONTACT "${LOADBED_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LOADBED_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Xvfb, openbox and a session bus make every private desktop; Qt needs a
# font to draw the test bed's text; the accessibility bus is started only
# for the runs under a screen reader.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xvfb, openbox, dbus-daemon, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core")
# Only the runs on Wayland (--platform wayland, --platforms wayland) start a
# compositor and load Qt's Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sway, qt6-wayland")

include(CPack)

# The Debian package (cpack -G DEB in a build directory; scripts/package.sh
# makes it from a release build). The dependencies on libraries come from
# the binaries through dpkg-shlibdeps; the programs the tools start for a
# private desktop are named here, since no binary links them. As Debian's
# policy wants, it carries /usr/share/doc/loadbed/copyright in the
# machine-readable format, made from LICENSE, and the changelog of
# cmake/debian/changelog compressed with gzip -9n; lintian checks it
# (tests/package/fresh-root.sh).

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

# The changelog names the version the project has, or it would tell of
# another release.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog loadbed_changelog_top LIMIT_COUNT 1)
if(NOT loadbed_changelog_top MATCHES "^loadbed \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog does not begin with version ${PROJECT_VERSION}: "
        "\"${loadbed_changelog_top}\"")
endif()

# The licence as DEP-5 wants it: each line indented, an empty one as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE loadbed_license_lines)
list(REMOVE_AT loadbed_license_lines 0 1)
set(loadbed_license "")
foreach(line IN LISTS loadbed_license_lines)
    if(line STREQUAL "")
        string(APPEND loadbed_license " .\n")
    else()
        string(APPEND loadbed_license " ${line}\n")
    endif()
endforeach()
set(loadbed_doc ${PROJECT_BINARY_DIR}/doc)
file(WRITE ${loadbed_doc}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: loadbed\n"
    "Upstream-Contact: ${LOADBED_PACKAGE_MAINTAINER}\n"
    "\n"
    "Files: *\n"
    "Copyright: 2026 loadbed developers\n"
    "License: BSD-3-Clause\n"
    "${loadbed_license}")
add_custom_command(OUTPUT ${loadbed_doc}/changelog.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${loadbed_doc}/changelog.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
    COMMENT "The package's changelog")
add_custom_target(loadbed_package_docs ALL DEPENDS ${loadbed_doc}/changelog.gz)
install(FILES ${loadbed_doc}/copyright ${loadbed_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)

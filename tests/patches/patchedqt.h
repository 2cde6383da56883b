#ifndef LOADBED_TESTS_PATCHEDQT_H
#define LOADBED_TESTS_PATCHEDQT_H

#include "ownqt.h"

#include <QString>

// The Qt that tools/qt/qt.sh built for suite with the series of
// patchesDirectory (relative to the source tree, patches/SUITE/PACKAGE: a
// build of that source package), or the build that LOADBED_TEST_QT_BUILD
// names (LOADBED_TEST_QT_WAYLAND_BUILD for qt6-wayland's series, whose
// build is for the Wayland platform). Without one, or with one of another Qt
// version than the test's, qt stays unset and missing says why: a test's
// rows on it are skipped. False, with error, only when what was named is no
// build at all.
bool findPatchedQt(const QString &patchesDirectory, const QString &suite, probe::OwnQt *qt, QString *missing,
                   QString *error);

#endif // LOADBED_TESTS_PATCHEDQT_H

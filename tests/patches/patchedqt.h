#ifndef LOADBED_TESTS_PATCHEDQT_H
#define LOADBED_TESTS_PATCHEDQT_H

#include "ownqt.h"

#include <QString>

// The Qt that tools/qt/qt.sh built for suite with the series of
// patchesDirectory (relative to the source tree), or the build that
// LOADBED_TEST_QT_BUILD names. Without one, or with one of another Qt
// version than the test's, qt stays unset and missing says why: a test's
// rows on it are skipped. False, with error, only when what was named is no
// build at all.
bool findPatchedQt(const QString &patchesDirectory, const QString &suite, probe::OwnQt *qt, QString *missing,
                   QString *error);

#endif // LOADBED_TESTS_PATCHEDQT_H

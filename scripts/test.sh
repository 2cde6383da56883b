#!/usr/bin/env bash
# The whole test suite: set up, build with Qt 6 and with Qt 5, and run every
# test against both builds; then once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), the static checks, and the
# Debian package of the qt6 build installed into a fresh Debian 12 root.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

loadbed_install_missing "${LOADBED_BUILD_PACKAGES[@]}" "${LOADBED_PACKAGE_PACKAGES[@]}" \
    "${LOADBED_TEST_PACKAGES[@]}"

status=0
for preset in qt6 qt5 asan; do
    echo "== $preset: build" >&2
    loadbed_build "$preset"
    echo "== $preset: test" >&2
    (cd "$LOADBED_ROOT" && ctest --preset "$preset" --no-tests=error) || status=1
done
echo "== static checks" >&2
bash "$LOADBED_ROOT/scripts/static-checks.sh" "$LOADBED_ROOT/build/qt6" || status=1
# Made from the qt6 build, which is there already, rather than from a
# release build of its own.
echo "== package" >&2
bash "$LOADBED_ROOT/scripts/package.sh" --test qt6 || status=1
exit $status

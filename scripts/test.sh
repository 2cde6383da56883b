#!/usr/bin/env bash
# The whole test suite: set up, build with Qt 6 and with Qt 5, and run every
# test against both builds; then once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), and the static checks. Last, the
# newer Qt of Debian's trixie and sid: the qt6 preset built (-Werror in CI)
# and its unit and end-to-end tests run inside a root of each
# (tools/roots/roots.sh; made on the first run, then kept in the cache), and
# the probe run on the trixie build in its root's sandbox, the path of
# bench.sh --all-qt. And the Debian package of the qt6 build, installed into
# a fresh Debian 12 root with apt-get and measured there (tests/package).
# And that each of the project's series of patches to Qt applies to its
# suite's source package: each is fetched once into the cache and nothing
# is built.
# Each run of the tests has a temporary directory of its own, which must be
# empty after it: the tests leave nothing behind.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

loadbed_install_missing "${LOADBED_BUILD_PACKAGES[@]}" "${LOADBED_PACKAGE_PACKAGES[@]}" \
    "${LOADBED_TEST_PACKAGES[@]}"

# Qt's own stand-in for a missing XDG_RUNTIME_DIR, runtime-USER, which the
# tests that are Qt applications make, is meant to stay; so are the
# directories that hold the tools' own, loadbed-UID and loadbed-UID-GID,
# but empty.
left_in() {
    find "$1" -mindepth 1 -maxdepth 1 ! -name "runtime-$(id -un)" ! -name "loadbed-$(id -u)" \
        ! -name "loadbed-$(id -u)-*" -printf '%f\n'
    find "$1" -mindepth 2 -maxdepth 2 -path "$1/loadbed-$(id -u)*/*" -printf '%P\n'
}

# The tests wait on real desktops far more than they compute: a few at a
# time keep even a small machine busy, and each has a desktop of its own.
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
[ "$jobs" -lt 2 ] && jobs=2

status=0
for preset in qt6 qt5 asan; do
    echo "== $preset: build" >&2
    loadbed_build "$preset"
    echo "== $preset: test" >&2
    # As /tmp is: sway runs as nobody and apt fetches as _apt from there.
    scratch=$(mktemp -d) && chmod 1777 "$scratch"
    (cd "$LOADBED_ROOT" && TMPDIR=$scratch ctest --preset "$preset" --parallel "$jobs" --no-tests=error) || status=1
    left=$(left_in "$scratch")
    if [ -n "$left" ]; then
        echo "loadbed: the $preset tests left in the temporary directory: $(echo "$left" | tr '\n' ' ')" >&2
        status=1
    fi
    rm -rf -- "$scratch"
done
echo "== static checks" >&2
bash "$LOADBED_ROOT/scripts/static-checks.sh" "$LOADBED_ROOT/build/qt6" || status=1
echo "== trixie and sid: build and test in their roots" >&2
bash "$LOADBED_ROOT/tools/roots/roots.sh" test trixie sid || status=1
if trixie=$(bash "$LOADBED_ROOT/tools/roots/roots.sh" path trixie); then
    echo "== probe and monkey: the trixie build in its root's sandbox" >&2
    (cd "$LOADBED_ROOT" && LOADBED_TEST_ROOT_BUILD="$trixie/loadbed/build/qt6" \
        ctest --preset qt6 -R '^(probe|monkey\.(xcb|wayland))\.root$' --no-tests=error) || status=1
fi
# patches/SUITE/SOURCE-PACKAGE/series: each applied to the suite's package.
for series in "$LOADBED_ROOT"/patches/*/*/series; do
    directory=$(dirname "$series")
    source_package=$(basename "$directory")
    suite=$(basename "$(dirname "$directory")")
    echo "== patches/$suite/$source_package: applied to $suite's $source_package" >&2
    bash "$LOADBED_ROOT/tools/qt/qt.sh" check --source "$source_package" --patches "$directory" "$suite" || status=1
done
echo "== package: installed into a fresh Debian 12 root and measured" >&2
bash "$LOADBED_ROOT/scripts/package.sh" --test qt6 >/dev/null || status=1
exit $status

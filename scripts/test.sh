#!/usr/bin/env bash
# The whole test suite: set up, build with Qt 6 and with Qt 5, and run every
# test against both builds; then once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), and the static checks. Then the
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
# empty after it: the tests leave nothing behind. What only builds or
# fetches runs beside the tests (see start_beside). Ends with each step's
# verdict and time.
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

# The tests wait on real desktops far more than they compute (two at a time
# on 2 cores used a fifth of them, the builds beside the rest): four at a
# time keep even a small machine busy, and each has a desktop of its own.
jobs=4

status=0
summary=()
# A step's verdict and time, for the summary at the end.
record() {
    local name=$1 result=$2 seconds=$3 verdict=passed
    [ "$result" -eq 0 ] || { verdict=FAILED; status=1; }
    summary+=("$(printf '%-60s %-6s %3d:%02d' "$name" "$verdict" $((seconds / 60)) $((seconds % 60)))")
}

# A step in front: the suite waits for it.
step() {
    local name=$1 started=$SECONDS result=0
    shift
    echo "== $name" >&2
    "$@" || result=$?
    record "$name" $result $((SECONDS - started))
    return $result
}

# What waits on the archive (the roots, Qt's sources) or computes while the
# tests wait on their desktops (the next build, the static checks) runs
# beside the step in front at the lowest priority, so that it takes what the
# tests leave of the machine rather than their share. Its output is shown
# when it is waited for.
beside=$(mktemp -d)
trap 'rm -rf -- "$beside"' EXIT
declare -A beside_pid beside_file
started_beside=0
start_beside() {
    local name=$1 file=$beside/$((started_beside += 1))
    shift
    beside_file[$name]=$file
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        started=$SECONDS result=0
        "$@" || result=$?
        echo "$result $((SECONDS - started))" >"$file.result"
        exit $result
    ) >"$file.log" 2>&1 &
    beside_pid[$name]=$!
}
wait_beside() {
    local name=$1 result seconds
    wait "${beside_pid[$name]}" || true
    echo "== $name (beside)" >&2
    cat "${beside_file[$name]}.log" >&2
    read -r result seconds <"${beside_file[$name]}.result" || { result=1 seconds=0; }
    record "$name" "$result" "$seconds"
    return "$result"
}

run_tests() {
    local preset=$1 result=0 scratch left
    # As /tmp is: sway runs as nobody and apt fetches as _apt from there.
    scratch=$(mktemp -d) && chmod 1777 "$scratch"
    (cd "$LOADBED_ROOT" && TMPDIR=$scratch ctest --preset "$preset" --parallel "$jobs" --no-tests=error) || result=1
    left=$(left_in "$scratch")
    if [ -n "$left" ]; then
        echo "loadbed: the $preset tests left in the temporary directory: $(echo "$left" | tr '\n' ' ')" >&2
        result=1
    fi
    rm -rf -- "$scratch"
    return $result
}

roots=$LOADBED_ROOT/tools/roots/roots.sh
start_beside "trixie and sid: their roots made" bash "$roots" make trixie sid
start_beside "package: a fresh Debian 12 root made" bash "$roots" make --bare bookworm
# patches/SUITE/SOURCE-PACKAGE/series: each applied to its suite's package.
series_checks=()
for series in "$LOADBED_ROOT"/patches/*/*/series; do
    directory=$(dirname "$series")
    check_name="patches/${directory#"$LOADBED_ROOT"/patches/}: applied to its suite's source package"
    start_beside "$check_name" bash "$LOADBED_ROOT/tools/qt/qt.sh" check --source "$(basename "$directory")" \
        --patches "$directory" "$(basename "$(dirname "$directory")")"
    series_checks+=("$check_name")
done

# Each build is made beside the tests of the one before it. The qt6 build
# is the package's too: built as Debian builds packages, once.
tested() {
    local preset=$1 built=$2
    if $built; then
        step "$preset: test" run_tests "$preset" || true
    else
        record "$preset: test (not built)" 1 0
    fi
}
qt6=false qt5=false asan=false
step "qt6: build" loadbed_build_packaged qt6 && qt6=true
start_beside "qt5: build" loadbed_build qt5
tested qt6 $qt6
# The package is the qt6 build's, which nothing rebuilds from here on.
if wait_beside "package: a fresh Debian 12 root made" && $qt6; then
    start_beside "package: installed into a fresh Debian 12 root and measured" \
        sh -c 'bash "$1" --test qt6 >/dev/null' sh "$LOADBED_ROOT/scripts/package.sh"
fi
wait_beside "qt5: build" && qt5=true
start_beside "asan: build" loadbed_build asan
tested qt5 $qt5
wait_beside "asan: build" && asan=true
start_beside "static checks" bash "$LOADBED_ROOT/scripts/static-checks.sh" "$LOADBED_ROOT/build/qt6"
if wait_beside "trixie and sid: their roots made"; then
    start_beside "trixie and sid: built in their roots" bash "$roots" build trixie sid
fi
tested asan $asan

# The roots' tests while the static checks go on beside; the test step
# builds what changed.
if [ -n "${beside_pid["trixie and sid: built in their roots"]:-}" ]; then
    wait_beside "trixie and sid: built in their roots" || true
    step "trixie and sid: tests in their roots" bash "$roots" test trixie sid || true
fi
if trixie=$(bash "$roots" path trixie) && [ -d "$trixie/loadbed/build/qt6" ]; then
    step "probe and monkey: the trixie build in its root's sandbox" \
        env -C "$LOADBED_ROOT" LOADBED_TEST_ROOT_BUILD="$trixie/loadbed/build/qt6" \
        ctest --preset qt6 -R '^(probe|monkey\.(xcb|wayland))\.root$' --no-tests=error || true
fi
wait_beside "static checks" || true
if [ -n "${beside_pid["package: installed into a fresh Debian 12 root and measured"]:-}" ]; then
    wait_beside "package: installed into a fresh Debian 12 root and measured" || true
else
    record "package: installed into a fresh Debian 12 root and measured (not started)" 1 0
fi
for check_name in "${series_checks[@]}"; do
    wait_beside "$check_name" || true
done

echo "== summary" >&2
printf '%s\n' "${summary[@]}" >&2
[ $status -eq 0 ] && echo "loadbed: every step passed, in $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2 \
    || echo "loadbed: some steps FAILED (see above), in $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2
exit $status

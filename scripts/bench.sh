#!/usr/bin/env bash
# The benchmark: sets up, builds the qt6 and qt5 presets, runs the probe's
# full default matrix with --trace (both builds x both event dispatchers x the
# test bed, its unloaded twin and the traced test bed, three repeats of each,
# so that two results can be compared with --compare) and the independent
# cross-check of its key-to-paint figures, and keeps everything under
# bench-results/<UTC time>/:
#   table.txt        the probe's table, as printed
#   probe.json       every figure and every sample
#   chart.png        the latency distributions
#   timeline.png     the traced program's GUI thread around its inputs
#   crosscheck.txt   probe vs. xdotool + loadbed-damage-listen, twin and test bed
# Options after the script's name go to the probe (see loadbed-probe --help).
# Exit status: the probe's (0 when every step of every run was taken), or 1
# when the twin's cross-check disagrees.
#
#   bench.sh --all-qt [probe options]
# The same matrix over every Qt that Debian ships: the host's Qt 6 and Qt 5
# and those of the trixie and sid roots (tools/roots/roots.sh, which makes them
# on the first run), their Qt 5 only where it is a version not yet in the
# table; without the cross-check. Needs root or sudo for the roots. With
# --platforms xcb,wayland every build is measured on the headless sway as
# well, the roots' builds too. LOADBED_ROOTS places the roots' cache.
#
#   bench.sh --patched [probe options]
# For the host's release and every suite with a directory in patches/: the
# suite's test bed (the host's build, or the one its root builds) on its
# qtbase built by tools/qt/qt.sh (cached) as it is ("stock"), with the
# series of patches/SUITE/qt6-base ("series") and, where that has more than
# one patch, with each patch alone (named by its number); on X11 and
# Wayland, with --trace, in one probe run per suite, whose results go to
# SUITE/ of the results. The host's run has Debian's Qt too, and
# baseline.txt, Debian's Qt against stock (a fair baseline shows no
# change). Then compare-NAME.txt for each patched Qt, the change from stock
# (--compare probe.json:stock probe.json:NAME). A suite without a series of
# qt6-base is measured stock. LOADBED_BENCH_SUITES="sid" measures those
# suites alone. Without the cross-check.
#
#   bench.sh --planted [probe options]
# A change planted for --compare to find: the host's test bed and the same
# test bed with its 10 ms sleep made 12 ms by a preloaded shim
# (tests/support/longersleep.cpp), whose report still says sleep:10, under the
# default dispatcher in one probe run of three repeats; then compare.txt,
# stock against planted, and the figures it marks, each slower or faster.
# Every figure that moves should be marked slower. Without the cross-check.
# LOADBED_LONGER_SLEEP_MS sets how much longer (2 by default, fractions too:
# LOADBED_LONGER_SLEEP_MS=1 bash scripts/bench.sh --planted --repeats 5).
#
# The compares here expect a change (--planted, --patched's compare.txt) or
# none (the baseline): their status 1, a change marked, is a finding and no
# failure; 2 or more, a compare that could not be made, is.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

all_qt=""
patched=""
planted=""
if [ "${1:-}" = --all-qt ]; then
    all_qt=1
    shift
elif [ "${1:-}" = --patched ]; then
    patched=1
    shift
elif [ "${1:-}" = --planted ]; then
    planted=1
    shift
fi

# compare OUTPUT PROBE --compare ...: the compare's table into OUTPUT and on
# stdout; fails only where the compare could not be made (status 2 or more),
# not where it marked a change (1).
compare() {
    local output=$1 compare_status=0
    shift
    "$@" > "$output" || compare_status=$?
    cat "$output"
    [ $compare_status -le 1 ] || return $compare_status
}

loadbed_install_missing "${LOADBED_BUILD_PACKAGES[@]}" "${LOADBED_BENCH_PACKAGES[@]}"
# The patched Qts are of Qt 6: no Qt 5 build to measure beside them.
presets=(qt6 qt5)
[ -z "$patched$planted" ] || presets=(qt6)
for preset in "${presets[@]}"; do
    echo "== $preset: build" >&2
    loadbed_build "$preset" >&2
done

results="$LOADBED_ROOT/bench-results/$(date -u +%Y%m%d-%H%M%S)${all_qt:+-all-qt}${patched:+-patched}${planted:+-planted}"
mkdir -p "$results"

if [ -n "$planted" ]; then
    build="$LOADBED_ROOT/build/qt6"
    probe="$build/tools/probe/loadbed-probe"
    echo "== probe: the stock and the planted test bed, results in $results" >&2
    status=0
    "$probe" --build "stock=$build/src/loadbed,$build/src/variants/loadbed-twin" \
        --build "planted=$build/tests/support/loadbed-longersleep-testbed,$build/src/variants/loadbed-twin" \
        --dispatchers default --behaviours none --repeats 3 \
        --json "$results/probe.json" --chart "$results/chart.png" "$@" \
        | tee "$results/table.txt" || status=$?
    if [ -s "$results/probe.json" ]; then
        compare "$results/compare.txt" "$probe" --compare "$results/probe.json:stock" "$results/probe.json:planted" \
            || { code=$?; [ $status -ne 0 ] || status=$code; }
        # The marked figures of the test bed's rows, by the sign of their
        # change: a longer block is slower, so none should be faster.
        awk '/^default loadbed/ { row = 1 } /^default twin/ { row = 0 }
             row && /\*$/ { for (i = 1; i < NF; i++) if ($i == "..") verdict = ($(i + 1) ~ /^-/) ? "faster" : "slower"
                             n[verdict]++ }
             END { printf "marked slower: %d, marked faster: %d\n", n["slower"], n["faster"] }' \
            "$results/compare.txt" | tee -a "$results/compare.txt"
    fi
    echo "== results in $results" >&2
    exit $status
fi

if [ -n "$patched" ]; then
    host=$(. /etc/os-release && echo "$VERSION_CODENAME")
    qt_tool="$LOADBED_ROOT/tools/qt/qt.sh"
    probe="$LOADBED_ROOT/build/qt6/tools/probe/loadbed-probe"
    suites=("$host")
    for directory in "$LOADBED_ROOT"/patches/*/; do
        suite=$(basename "$directory")
        [ "$suite" = "$host" ] || suites+=("$suite")
    done
    [ -z "${LOADBED_BENCH_SUITES:-}" ] || read -r -a suites <<<"$LOADBED_BENCH_SUITES"
    status=0
    for suite in "${suites[@]}"; do
        series="$LOADBED_ROOT/patches/$suite/qt6-base"
        out="$results/$suite"
        mkdir -p "$out"
        for other in "$LOADBED_ROOT/patches/$suite"/*/series; do
            [ -f "$other" ] && [ "$(dirname "$other")" != "$series" ] \
                && echo "== $suite: $(basename "$(dirname "$other")")'s series is not measured: tools/qt builds qtbase alone" >&2
        done
        # The test bed of the suite: the host's build, or the one of the
        # suite's root, which runs there on the Qt bound into its sandbox.
        if [ "$suite" = "$host" ]; then
            testbed="$LOADBED_ROOT/build/qt6"
        else
            bash "$LOADBED_ROOT/tools/roots/roots.sh" build --preset qt6 "$suite" >&2 || { status=1; continue; }
            testbed="$(bash "$LOADBED_ROOT/tools/roots/roots.sh" path "$suite")/loadbed/build/qt6"
        fi
        echo "== qt: $suite's qtbase, stock" >&2
        bash "$qt_tool" build "$suite" >&2 || { status=1; continue; }
        builds=(--build "stock=$testbed" --qt "stock=$(bash "$qt_tool" path "$suite")")
        [ "$suite" != "$host" ] || builds=(--build "debian=$testbed" "${builds[@]}")
        # The series and, where it has more than one, each patch alone, as
        # a series of its own (cached by its contents like any other).
        patched_names=()
        patch_names=()
        [ -f "$series/series" ] && mapfile -t patch_names < <(sed -e 's/#.*//' -e 's/[[:space:]].*//' -e '/^$/d' "$series/series")
        if [ ${#patch_names[@]} -eq 0 ]; then
            echo "== $suite: no series of qt6-base; measured stock" >&2
        else
            directories=("series=$series")
            if [ ${#patch_names[@]} -gt 1 ]; then
                for name in "${patch_names[@]}"; do
                    alone="$out/alone-${name%%-*}"
                    mkdir -p "$alone"
                    cp -- "$series/$name" "$alone/"
                    echo "$name" >"$alone/series"
                    directories+=("${name%%-*}=$alone")
                done
            fi
            for entry in "${directories[@]}"; do
                name=${entry%%=*}
                echo "== qt: $suite's qtbase with $name" >&2
                bash "$qt_tool" build --patches "${entry#*=}" "$suite" >&2 || { status=1; continue 2; }
                builds+=(--build "$name=$testbed" --qt "$name=$(bash "$qt_tool" path --patches "${entry#*=}" "$suite")")
                patched_names+=("$name")
            done
        fi
        echo "== probe: $suite, stock and patched Qt, results in $out" >&2
        "$probe" "${builds[@]}" --platforms xcb,wayland \
            --trace --repeats 3 --json "$out/probe.json" --chart "$out/chart.png" \
            --timeline "$out/timeline.png" "$@" \
            | tee "$out/table.txt" || status=$?
        [ -s "$out/probe.json" ] || continue
        # Each side one build: the configurations pair by dispatcher and
        # program. The baseline first: a patch's change counts only where
        # the stock build measures as Debian's Qt does.
        if [ "$suite" = "$host" ]; then
            compare "$out/baseline.txt" "$probe" --compare "$out/probe.json:debian" "$out/probe.json:stock" \
                >/dev/null || { code=$?; [ $status -ne 0 ] || status=$code; }
        fi
        for name in "${patched_names[@]}"; do
            echo "== compare: $suite, stock against $name" >&2
            compare "$out/compare-$name.txt" "$probe" --compare "$out/probe.json:stock" "$out/probe.json:$name" \
                || { code=$?; [ $status -ne 0 ] || status=$code; }
        done
    done
    echo "== results in $results" >&2
    exit $status
fi

if [ -n "$all_qt" ]; then
    echo "== roots: trixie and sid, qt6 and qt5 built in each" >&2
    bash "$LOADBED_ROOT/tools/roots/roots.sh" build trixie sid
    host=$(. /etc/os-release && echo "$VERSION_CODENAME")
    builds=(--build "$host-qt6=$LOADBED_ROOT/build/qt6" --build "$host-qt5=$LOADBED_ROOT/build/qt5")
    qt5_versions=" $(ls /usr/lib/*/libQt5Core.so.5.*.* | sed 's/.*\.so\.//') "
    for suite in trixie sid; do
        root=$(bash "$LOADBED_ROOT/tools/roots/roots.sh" path "$suite")
        builds+=(--build "$suite-qt6=$root/loadbed/build/qt6")
        version=$(ls "$root"/usr/lib/*/libQt5Core.so.5.*.* 2>/dev/null | sed 's/.*\.so\.//')
        if [ -n "$version" ] && [[ $qt5_versions != *" $version "* ]]; then
            builds+=(--build "$suite-qt5=$root/loadbed/build/qt5")
            qt5_versions+="$version "
        fi
    done
    echo "== probe: the matrix over every Qt, results in $results" >&2
    status=0
    "$LOADBED_ROOT/build/qt6/tools/probe/loadbed-probe" "${builds[@]}" \
        --repeats 3 --json "$results/probe.json" --chart "$results/chart.png" "$@" \
        | tee "$results/table.txt" || status=$?
    echo "== results in $results" >&2
    exit $status
fi
echo "== probe: full matrix, results in $results" >&2
status=0
"$LOADBED_ROOT/build/qt6/tools/probe/loadbed-probe" \
    --build "qt6=$LOADBED_ROOT/build/qt6" --build "qt5=$LOADBED_ROOT/build/qt5" \
    --trace --repeats 3 --json "$results/probe.json" --chart "$results/chart.png" --timeline "$results/timeline.png" "$@" \
    | tee "$results/table.txt" || status=$?

# The twin must agree within 1 ms. Both are taken with 300 keys: p98 of 60
# is the second largest sample, which a busy machine sets more than the
# program does, and the test bed's latencies spread over a whole block, so
# that 60 samples give its p50 only to about a millisecond. The test bed's
# cross-check is reported, the twin's decides.
echo "== cross-check: the same binaries timed by xdotool and loadbed-damage-listen" >&2
"$LOADBED_ROOT/tools/crosscheck/crosscheck.sh" "$LOADBED_ROOT/build/qt6" twin 300 \
    | tee "$results/crosscheck.txt" || { [ $status -ne 0 ] || status=1; }
"$LOADBED_ROOT/tools/crosscheck/crosscheck.sh" "$LOADBED_ROOT/build/qt6" loadbed 300 \
    | tee -a "$results/crosscheck.txt" || true
echo "== results in $results" >&2
exit $status

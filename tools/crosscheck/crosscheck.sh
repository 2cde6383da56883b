#!/usr/bin/env bash
# Checks the probe's key-to-paint figures against an independent measurement
# of the same binary on the same display: xdotool types the keys and
# loadbed-damage-listen, which shares no code with the probe, times each key
# press to the dialog's next DAMAGE report. Prints both p50 and p98 and
# whether they agree within 1 ms.
#
# Usage: crosscheck.sh BUILD_DIRECTORY [twin|loadbed] [SAMPLES]
# Runs on a private desktop of loadbed-desktop. Needs xdotool and jq. Exit
# status: 0 agree, 1 disagree or a step failed, 2 usage.
set -euo pipefail

usage() { echo "usage: $0 BUILD_DIRECTORY [twin|loadbed] [SAMPLES]" >&2; exit 2; }
[ $# -ge 1 ] && [ -d "$1" ] || usage
build=$(cd "$1" && pwd)
which=${2:-twin}
samples=${3:-60}
case $which in
    twin) program=$build/src/variants/loadbed-twin ;;
    loadbed) program=$build/src/loadbed ;;
    *) usage ;;
esac
probe=$build/tools/probe/loadbed-probe
listener=$build/tools/crosscheck/loadbed-damage-listen
for tool in xdotool jq; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done

# Once more on a desktop of its own, which stops with the script.
if [ -z "${LOADBED_CROSSCHECK_DESKTOP:-}" ]; then
    LOADBED_CROSSCHECK_DESKTOP=1 exec "$build/tools/desktop/loadbed-desktop" -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "$0: $*" >&2; exit 1; }

echo "== the probe, $which, on $DISPLAY" >&2
"$probe" --display "$DISPLAY" --build "$which=$program" --dispatchers default --samples "$samples" \
    --json "$work/probe.json" --chart "$work/probe.png" --quiet >"$work/probe.txt" \
    || fail "the probe failed: $(cat "$work/probe.txt")"
probe_p50=$(jq '.runs[0].keyToPaint.summary.p50' "$work/probe.json")
probe_p98=$(jq '.runs[0].keyToPaint.summary.p98' "$work/probe.json")

echo "== xdotool and loadbed-damage-listen, $which, on $DISPLAY" >&2
env -u QT_NO_GLIB "$program" &
program_pid=$!
pids+=($program_pid)
window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$program_pid" | head -n 1)
[ -n "$window" ] || fail "the window did not map"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
dialog=
for _ in $(seq 100); do
    dialog=$(xdotool search --onlyvisible --pid "$program_pid" | grep -vx "$window" | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.05
done
[ -n "$dialog" ] || fail "the dialog did not map"
# As the probe does: the pointer off the list, the current entry the last one.
xdotool mousemove 1275 1019
xdotool key End
sleep 0.3

"$listener" "$dialog" "$samples" 120000 >"$work/listen.txt" 2>"$work/listen.err" &
listener_pid=$!
pids+=($listener_pid)
for _ in $(seq 100); do grep -q listening "$work/listen.err" && break; sleep 0.02; done
# One xdotool process types them all, 40 ms plus 0 to 11 ms apart: past the
# previous paint, at a phase of the 10 ms block that is spread evenly.
command=()
for i in $(seq "$samples"); do
    if [ $((i % 2)) -eq 1 ]; then command+=(key --delay 0 Up); else command+=(key --delay 0 Down); fi
    command+=(sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.4f", 0.040 + r / 32768 * 0.011 }')")
done
xdotool "${command[@]}"
wait "$listener_pid" || fail "the listener got $(wc -l <"$work/listen.txt") of $samples paints"

percentile() {  # nearest rank, as the probe reports it
    sort -g "$work/listen.txt" | awk -v p="$1" '{ v[NR] = $1 }
        END { r = p / 100 * NR; k = int(r); if (k < r - 1e-9) k++; if (k < 1) k = 1; printf "%.3f", v[k] }'
}
listen_p50=$(percentile 50)
listen_p98=$(percentile 98)

awk -v a="$probe_p50" -v b="$listen_p50" -v c="$probe_p98" -v d="$listen_p98" -v what="$which" -v n="$samples" 'BEGIN {
    printf "%s, %d keys each     p50 ms   p98 ms\n", what, n
    printf "loadbed-probe            %7.3f  %7.3f\n", a, c
    printf "xdotool + listener       %7.3f  %7.3f\n", b, d
    printf "difference               %7.3f  %7.3f\n", a - b, c - d
    agree = (a - b < 1 && b - a < 1 && c - d < 1 && d - c < 1)
    print (agree ? "agree within 1 ms" : "DISAGREE by 1 ms or more")
    exit agree ? 0 : 1
}'

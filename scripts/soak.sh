#!/usr/bin/env bash
# The soak benchmark: ten minutes of seeded monkey input against the real
# program on a private X server, with its resident memory sampled every five
# seconds. Fails when memory grows by more than 1 MiB after the first minute.
# A soak runs for long, often beside other work: it waits three times the
# monkey's usual patience for the program before it calls a reaction missing.
# A failure names its event log, a crash its backtrace, and the log is played
# once more at its logged timing to see whether it fails alike; a growth
# says how to replay its events with the program under massif.
#   scripts/soak.sh [seconds] [more loadbed-monkey options, e.g. --seed 42 --log soak.jsonl]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

seconds=${1:-600}
[ $# -gt 0 ] && shift

loadbed_install_missing "${LOADBED_BUILD_PACKAGES[@]}"
loadbed_build qt6 >/dev/null

build="$LOADBED_ROOT/build/qt6"
exec "$build/tools/monkey/loadbed-monkey" --program "$build/src/loadbed" \
    --soak "$seconds" --sample-interval 5 --warm-up 60 --growth-limit 1024 --patience 30000 "$@"

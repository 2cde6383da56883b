#!/usr/bin/env bash
# The main job: set up, build, and run the test bed.
# With a display, the test bed starts on it. Without one, a guided tour runs
# it on a private X server with real input and saves a screenshot.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

loadbed_install_missing "${LOADBED_BUILD_PACKAGES[@]}"
echo "loadbed: building with Qt 6 into build/qt6 ..." >&2
loadbed_build qt6 >/dev/null

program="$LOADBED_ROOT/build/qt6/src/loadbed"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$program" "$@"
fi
exec "$LOADBED_ROOT/build/qt6/tools/tour/loadbed-tour" --program "$program" \
    --output "$LOADBED_ROOT/screenshots" -- "$@"

#!/usr/bin/env bash
# The Debian package: a release build with Qt 6, laid out under /usr by
# CPack as build/package/loadbed_<version>_amd64.deb, whose path is printed.
# With --test, the package is then installed into a fresh Debian 12 root and
# the installed probe is run there (tests/package).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

test=false
case "${1:-}" in
    '') ;;
    --test) test=true ;;
    *) echo "usage: bash scripts/package.sh [--test]" >&2; exit 2 ;;
esac

loadbed_install_missing "${LOADBED_BUILD_PACKAGES[@]}" "${LOADBED_PACKAGE_PACKAGES[@]}"
echo "== package: release build" >&2
loadbed_build release
output=$LOADBED_ROOT/build/package
rm -f "$output"/loadbed_*.deb
(cd "$LOADBED_ROOT/build/release" && cpack -G DEB -B "$output" >&2)
packages=("$output"/loadbed_*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "loadbed: cpack made no single package in $output" >&2
    exit 1
fi
if $test; then
    echo "== package: installed into a fresh Debian 12 root" >&2
    bash "$LOADBED_ROOT/tests/package/fresh-root.sh" "${packages[0]}" >&2
fi
echo "${packages[0]}"

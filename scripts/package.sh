#!/usr/bin/env bash
# The Debian package: a build (preset release unless another is named),
# laid out under /usr by CPack as build/package/loadbed_<version>_amd64.deb,
# whose path is printed. With --test, the package is then installed into a
# fresh Debian 12 root and the installed probe is run there (tests/package).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

usage() {
    echo "usage: bash scripts/package.sh [--test] [PRESET]" >&2
    exit 2
}
test=false
preset=release
while [ $# -gt 0 ]; do
    case "$1" in
        --test) test=true ;;
        -*) usage ;;
        *) preset=$1 ;;
    esac
    shift
done

loadbed_install_missing "${LOADBED_BUILD_PACKAGES[@]}" "${LOADBED_PACKAGE_PACKAGES[@]}"
echo "== package: $preset build" >&2
loadbed_build_packaged "$preset"
output=$LOADBED_ROOT/build/package
rm -f "$output"/loadbed_*.deb
(cd "$LOADBED_ROOT/build/$preset" && cpack -G DEB -B "$output" >&2)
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

#!/usr/bin/env bash
# The package as a user installs it: into a fresh Debian 12 minbase root
# with apt-get, which must bring in everything it needs; then the installed
# probe, run as root without XDG_RUNTIME_DIR from an empty directory, must
# measure the installed test bed and twin, write its JSON and chart there and
# print nothing on standard error but where it wrote them. --version and the
# manual page must work. Prints the package's information and the probe's
# table. Usage: fresh-root.sh loadbed_<version>_amd64.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/root.sh"

package=$(realpath "$1")
name=$(basename "$package")
version=$(dpkg-deb --field "$package" Version)

echo "== dpkg-deb --info $name"
dpkg-deb --info "$package"

root=$(loadbed_root bookworm minbase bookworm-minbase)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
install -d -m 1777 "$scratch/upper/tmp"
cp "$package" "$scratch/upper/tmp/"

loadbed_in_root "$root" "$scratch" /bin/bash -euc '
    name=$1 version=$2 measure=$3
    export DEBIAN_FRONTEND=noninteractive
    cd /tmp
    apt-get update -q >/dev/null
    echo "== apt-get install ./$name"
    apt-get install -y -q "./$name" >apt.log 2>&1 || { cat apt.log; exit 1; }
    grep -E "^[0-9]+ upgraded" apt.log
    # What every desktop has and a minbase root lacks, for man loadbed-probe.
    apt-get install -y -q man-db >/dev/null 2>&1

    # A network namespace of its own, as a machine of its own has: X servers
    # of the host listen on abstract sockets, which a chroot shares, and the
    # test bed would reach one of them instead of the one the probe started.
    exec unshare --net -- /bin/bash -euc "$measure" measure "$version"
' fresh-root "$name" "$version" '
    version=$1
    mkdir /tmp/empty && cd /tmp/empty
    echo "== loadbed-probe --quiet --samples 10 (in an empty directory)"
    status=0
    loadbed-probe --quiet --samples 10 2>stderr.txt || status=$?
    cat stderr.txt >&2
    [ $status -eq 0 ] || { echo "FAILED: loadbed-probe exited with $status" >&2; exit 1; }
    test -s loadbed-probe.json && test -s loadbed-probe.png \
        || { echo "FAILED: no JSON and chart in the directory it ran in" >&2; exit 1; }
    [ "$(cat stderr.txt)" = "loadbed-probe: wrote loadbed-probe.json and loadbed-probe.png" ] \
        || { echo "FAILED: more than the note of what was written on standard error" >&2; exit 1; }
    grep -q "\"executable\": \"/usr/libexec/loadbed/loadbed-twin\"" loadbed-probe.json \
        || { echo "FAILED: the installed twin was not measured" >&2; exit 1; }

    echo "== loadbed-probe --version"
    [ "$(loadbed-probe --version)" = "loadbed-probe $version" ] || { echo "FAILED: --version" >&2; exit 1; }
    loadbed-probe --version

    echo "== man loadbed-probe"
    MANWIDTH=80 man loadbed-probe 2>&1 | head -5
    man loadbed-probe 2>/dev/null | grep -q -- "--samples" || { echo "FAILED: man loadbed-probe" >&2; exit 1; }
    echo "== installed and measured in a fresh root"
'

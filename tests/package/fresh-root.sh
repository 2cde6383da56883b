#!/usr/bin/env bash
# The package as a user installs it: into a fresh Debian 12 minbase root
# with apt-get, which must bring in everything it needs; then the installed
# probe, run as root without XDG_RUNTIME_DIR from an empty directory, must
# measure the installed test bed and twin, write its JSON and chart there and
# print nothing on standard error but where it wrote them. --version and the
# manual page must work. Before that, lintian must find nothing in it that
# Debian's policy calls an error or a warning. Prints the package's
# information, lintian's findings and the probe's table.
# Usage: fresh-root.sh loadbed_<version>_amd64.deb
set -euo pipefail
roots="$(dirname "${BASH_SOURCE[0]}")/../../tools/roots/roots.sh"

package=$(realpath "$1")
version=$(dpkg-deb --field "$package" Version)

echo "== dpkg-deb --info $(basename "$package")"
dpkg-deb --info "$package"

echo "== lintian $(basename "$package")"
# Its informational tags are shown too; only errors and warnings fail.
clean=true
findings=$(lintian --display-info --fail-on error,warning "$package" 2>&1) || clean=false
echo "$findings" | grep -v '^running with root privileges is not recommended!$' || true
$clean || { echo "FAILED: lintian found errors or warnings" >&2; exit 1; }

bash "$roots" make --bare bookworm
bash "$roots" run --bare --scratch --bind "$(dirname "$package")" bookworm \
    /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    /bin/bash -euc '
    package=$1 version=$2 measure=$3
    export DEBIAN_FRONTEND=noninteractive
    cd "$(dirname "$package")"
    apt-get update -q >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
    echo "== apt-get install ./$(basename "$package")"
    apt-get install -y -q "./$(basename "$package")" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
    grep -E "^[0-9]+ upgraded" /tmp/apt.log
    # What every desktop has and a minbase root lacks, for man loadbed-probe.
    apt-get install -y -q man-db >/dev/null 2>&1

    # A network namespace of its own, as a machine of its own has: X servers
    # of the host listen on abstract sockets, which a chroot shares, and the
    # test bed would reach one of them instead of the one the probe started.
    exec unshare --net -- /bin/bash -euc "$measure" measure "$version"
' fresh-root "$package" "$version" '
    version=$1
    mkdir /tmp/empty && cd /tmp/empty
    echo "== loadbed-probe --quiet --samples 10 (in an empty directory)"
    status=0
    loadbed-probe --quiet --samples 10 2>stderr.txt || status=$?
    cat stderr.txt >&2
    [ $status -eq 0 ] || { echo "FAILED: loadbed-probe exited with $status" >&2; exit 1; }
    # Named by the time it started, the report and its chart side by side.
    report=$(ls loadbed-probe-*.json 2>/dev/null | head -n 1)
    stem=${report%.json}
    test -n "$report" && test -s "$report" && test -s "$stem.png" \
        || { echo "FAILED: no JSON and chart in the directory it ran in" >&2; exit 1; }
    [ "$(cat stderr.txt)" = "loadbed-probe: wrote $stem.json and $stem.png" ] \
        || { echo "FAILED: more than the note of what was written on standard error" >&2; exit 1; }
    grep -q "\"executable\": \"/usr/libexec/loadbed/loadbed-twin\"" "$report" \
        || { echo "FAILED: the installed twin was not measured" >&2; exit 1; }

    echo "== loadbed-probe --version"
    [ "$(loadbed-probe --version)" = "loadbed-probe $version" ] || { echo "FAILED: --version" >&2; exit 1; }
    loadbed-probe --version

    echo "== man loadbed-probe"
    MANWIDTH=80 man loadbed-probe 2>&1 | head -5
    man loadbed-probe 2>/dev/null | grep -q -- "--samples" || { echo "FAILED: man loadbed-probe" >&2; exit 1; }
    echo "== installed and measured in a fresh root"
'

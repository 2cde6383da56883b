#!/usr/bin/env bash
# Runs a command inside a root of the cache (tools/roots/roots.sh) with what a
# program there needs: /proc, a /dev/shm and a /tmp of its own, and each
# host directory named with --bind at the same place (a desktop's runtime
# directory, with its session bus). The mounts are made in a mount namespace
# of the command's own: the kernel undoes them when the command ends, however
# it ends, and nothing outside it ever sees them.
#
#   enter-root.sh [--pid-namespace] [--bind DIRECTORY]... [--overlay SCRATCH] ROOT COMMAND [ARGUMENT...]
#
# Without --pid-namespace the command keeps this script's pid (each step
# execs the next), so that a caller reads its /proc entry as that of any
# program: that is how loadbed-probe starts the test bed of a root. With it,
# the command runs in a pid namespace of its own, and when it ends or is
# killed everything it started ends with it (builds and test runs).
# With --overlay the command sees the root through an overlay whose changes
# go to SCRATCH, an empty directory that the caller removes after: the root
# stays as it was, whatever is installed in it. The host's resolv.conf comes
# into the overlay, for apt.
# Needs root. Exit status: the command's; 3 when the root cannot be entered.
set -euo pipefail

fail() {
    echo "loadbed-enter-root: $*" >&2
    exit 3
}

if [ "${1:-}" != --in-namespace ]; then
    [ "$(id -u)" -eq 0 ] || fail "entering a root needs root (chroot, mount)"
    namespaces=(--mount --propagation private)
    if [ "${1:-}" = --pid-namespace ]; then
        shift
        # The script becomes the namespace's first process, which the
        # namespace ends with; --kill-child ends it when unshare is killed.
        namespaces+=(--pid --fork --kill-child)
    fi
    exec unshare "${namespaces[@]}" -- "$BASH" "${BASH_SOURCE[0]}" --in-namespace "$@"
fi
shift

binds=()
overlay=""
while :; do
    case ${1:-} in
        --bind | --overlay)
            [ $# -ge 2 ] || fail "$1 wants a directory"
            if [ "$1" = --bind ]; then
                binds+=("$2")
            else
                overlay=$2
            fi
            shift 2
            ;;
        *) break ;;
    esac
done
[ $# -ge 2 ] \
    || fail "usage: enter-root.sh [--pid-namespace] [--bind DIRECTORY]... [--overlay SCRATCH] ROOT COMMAND [ARGUMENT...]"
root=$(realpath -e -- "$1") || fail "no root at $1"
shift
[ -f "$root/.loadbed-root" ] || fail "$root is not a root made by tools/roots/roots.sh"

if [ -n "$overlay" ]; then
    [ -d "$overlay" ] || fail "--overlay $overlay: no such directory"
    mkdir -p "$overlay/upper" "$overlay/work" "$overlay/merged" || fail "cannot make the overlay in $overlay"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$overlay/upper,workdir=$overlay/work" "$overlay/merged" \
        || fail "cannot mount an overlay of $root"
    root=$overlay/merged
    if [ -f /etc/resolv.conf ]; then
        rm -f "$root/etc/resolv.conf" && cp -L /etc/resolv.conf "$root/etc/resolv.conf" || fail "cannot copy /etc/resolv.conf into the overlay"
    fi
fi

mount -t proc -o nosuid,nodev,noexec proc "$root/proc" || fail "cannot mount /proc in $root"
for directory in tmp dev/shm; do
    mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/$directory" \
        || fail "cannot mount a private /$directory in $root"
done
for directory in "${binds[@]}"; do
    [ -d "$directory" ] || fail "--bind $directory: no such directory"
    mkdir -p "$root$directory" && mount --bind "$directory" "$root$directory" \
        || fail "cannot make $directory seen in $root"
done
exec chroot "$root" "$@"

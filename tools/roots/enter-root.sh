#!/usr/bin/env bash
# Runs a command inside a root of the cache (tools/roots/roots.sh) with what a
# program there needs: /proc, a /dev/shm and a /tmp of its own, and each
# host directory named with --bind at the same place (a desktop's runtime
# directory, with its session bus, and a compositor's, with its Wayland
# socket). The mounts are made in a mount namespace
# of the command's own: the kernel undoes them when the command ends, however
# it ends, and nothing outside it ever sees them.
#
#   enter-root.sh [--pid-namespace] [--bind DIRECTORY]... [--overlay SCRATCH] [--resolv-conf]
#                 ROOT COMMAND [ARGUMENT...]
#
# Without --pid-namespace the command keeps this script's pid (each step
# execs the next), so that a caller reads its /proc entry as that of any
# program: that is how loadbed-probe starts the test bed of a root. With it,
# the command runs in a pid namespace of its own, and when it ends or is
# killed everything it started ends with it (builds and test runs).
# With --overlay the command sees the root through an overlay whose changes
# go to SCRATCH, an empty directory that the caller removes after: the root
# stays as it was, whatever is installed in it. The host's resolv.conf comes
# into the overlay, for apt, and into the root itself with --resolv-conf.
# A root is made from downloaded packages in a cache that others may write:
# nothing in it may lead a mount or a write out of it, so the root, the
# scratch directory and every directory on the way to a mount point or to
# resolv.conf must be directories of their own, not links.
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
resolv_conf=false
while :; do
    case ${1:-} in
        --resolv-conf) resolv_conf=true; shift ;;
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
    || fail "usage: enter-root.sh [--pid-namespace] [--bind DIRECTORY]... [--overlay SCRATCH] [--resolv-conf] ROOT COMMAND [ARGUMENT...]"
[ -L "${1%/}" ] && fail "the root $1 is a link; a root must be a directory of its own"
root=$(realpath -e -- "$1") || fail "no root at $1"
shift
[ -f "$root/.loadbed-root" ] || fail "$root is not a root made by tools/roots/roots.sh"

# Makes DIRECTORY, a path inside the root, where it is missing, and fails
# when a step of it is a link or no directory.
directory_in_root() {
    local path=$root part parts
    IFS=/ read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        [ -n "$part" ] || continue
        path+=/$part
        [ -L "$path" ] && fail "$1 in the root $root leads out of it: $path is a link"
        [ -d "$path" ] || mkdir -- "$path" || fail "cannot make $path"
    done
}

copy_resolv_conf() {
    [ -f /etc/resolv.conf ] || return 0
    directory_in_root /etc
    # Removed first: cp would write through a link left in its place.
    rm -f -- "$root/etc/resolv.conf" && cp -L -- /etc/resolv.conf "$root/etc/resolv.conf" \
        || fail "cannot copy /etc/resolv.conf into $root"
}

if [ -n "$overlay" ]; then
    [ -L "${overlay%/}" ] && fail "--overlay $overlay is a link; the scratch must be a directory of its own"
    [ -d "$overlay" ] || fail "--overlay $overlay: no such directory"
    mkdir -p "$overlay/upper" "$overlay/work" "$overlay/merged" || fail "cannot make the overlay in $overlay"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$overlay/upper,workdir=$overlay/work" "$overlay/merged" \
        || fail "cannot mount an overlay of $root"
    root=$overlay/merged
    resolv_conf=true
fi
if $resolv_conf; then
    copy_resolv_conf
fi

directory_in_root /proc
mount -t proc -o nosuid,nodev,noexec proc "$root/proc" || fail "cannot mount /proc in $root"
for directory in tmp dev/shm; do
    directory_in_root "/$directory"
    mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/$directory" \
        || fail "cannot mount a private /$directory in $root"
done
for directory in "${binds[@]}"; do
    [ -d "$directory" ] || fail "--bind $directory: no such directory"
    directory_in_root "$directory"
    mount --bind "$directory" "$root$directory" || fail "cannot make $directory seen in $root"
done
exec chroot "$root" "$@"

#!/usr/bin/env bash
# Runs a command inside a root of the cache (tools/roots/roots.sh), contained
# by construction: a root is made from downloaded packages in a cache that
# others may write, and a chroot is no boundary for a program that runs as
# root, so a root's programs run in a sandbox (bubblewrap) as an
# unprivileged user, in user, mount, pid, network and UTS namespaces of
# their own. The root's tree is its /, so that a link in it leads within
# it, whatever it names; /proc is that of its pid namespace, /dev, /tmp and
# /dev/shm its own; and of the host it sees only what is bound in:
#
#   enter-root.sh [--bind DIRECTORY]... [--bind-at DIRECTORY PLACE]...
#                 [--ro-bind-at DIRECTORY PLACE]... [--tmpfs PLACE]... ROOT COMMAND [ARGUMENT...]
#   enter-root.sh --as-root [--bind DIRECTORY]... [--overlay SCRATCH] [--resolv-conf]
#                 ROOT COMMAND [ARGUMENT...]
#   enter-root.sh --check     whether a sandbox can be made here
#
# --bind shows a host directory at the same place inside, --bind-at at
# PLACE, --ro-bind-at read-only; --tmpfs puts an empty directory at PLACE
# (a mount point for the places under it). A place is made inside by the
# sandbox's user, who can make none in the root's own directories: where
# PLACE's parent is missing, put a --tmpfs there first. Of the desktop that
# the environment names, only its sockets come in: the X server's of
# DISPLAY (with the XAUTHORITY file, read-only), the Wayland compositor's
# of WAYLAND_DISPLAY, which the command finds as wayland-0 in a runtime
# directory of its own, /tmp/runtime, and the accessibility bus's of
# AT_SPI_BUS_ADDRESS (unix:path= only), found as at-spi-bus there; not a
# session bus, not a compositor's IPC socket, not the desktop's runtime
# directory.
# The command is the sandbox's second process and keeps the sandbox's pid
# namespace alive: when it ends, or the caller ends, everything it started
# ends with it. This script execs the sandbox, so that a caller that
# started it is the sandbox's parent (loadbed-probe, which finds the
# command by its pid inside, NSpid in /proc/PID/status).
# Run as root, the sandbox runs as nobody, without a capability on the
# host: the cache may be where nobody cannot reach it (root's home), so
# this script first mounts the root and what is bound in at a staging
# place, /mnt in a mount namespace of its own. Mounts follow a link in the
# root, but in that namespace alone; nothing is written on the way.
#
# --as-root runs the command as root in a plain chroot, in mount and pid
# namespaces of its own: for apt, which installs into a root as its maker
# does, and for nothing of the root's own, which a chroot does not hold.
# With --overlay the command sees the root through an overlay whose changes
# go to SCRATCH, an empty directory that the caller removes after; the
# places to bind are made there, never in the root. --resolv-conf (implied
# by --overlay) shows the host's resolv.conf at the root's, for apt,
# mounted over it rather than written.
#
# Exit status: the command's (128+N when it was killed by signal N); 3 when
# the root cannot be entered, or the sandbox cannot be made here (no
# bubblewrap, no unprivileged user namespaces): never a root without it.
# With --check: 0, or 3 with the reason.
set -euo pipefail

fail() {
    echo "loadbed-enter-root: $*" >&2
    exit 3
}

usage="usage: enter-root.sh [--as-root] [--bind DIRECTORY]... [--bind-at DIRECTORY PLACE]... \
[--ro-bind-at DIRECTORY PLACE]... [--tmpfs PLACE]... [--overlay SCRATCH] [--resolv-conf] ROOT COMMAND [ARGUMENT...]"

sandbox_user=()
[ "$(id -u)" -eq 0 ] && sandbox_user=(--reuid=nobody --regid=nogroup --clear-groups)

# Whether a sandbox can be made here: bubblewrap, and a kernel that lets an
# unprivileged user make namespaces. Said before anything, rather than as
# the command's failure.
check_sandbox() {
    command -v bwrap >/dev/null \
        || fail "a root's programs run in a sandbox, and bubblewrap is not installed (Debian package bubblewrap)"
    command -v setpriv >/dev/null || fail "setpriv not found (Debian package util-linux)"
    local refusal
    refusal=$(setpriv "${sandbox_user[@]}" -- bwrap --unshare-user --unshare-pid --unshare-net --ro-bind / / -- true 2>&1) \
        || fail "cannot make a sandbox for a root's programs here (${refusal:-bwrap failed}); a root is entered only" \
                "in one: this kernel must allow unprivileged user namespaces"
}
if [ "${1:-}" = --check ]; then
    check_sandbox
    exit 0
fi

in_namespace=false
if [ "${1:-}" = --in-namespace ]; then
    in_namespace=true
    shift
fi
as_root=false
binds=()       # HOST PLACE MODE (bind or ro-bind) in threes, or - PLACE tmpfs
overlay=""
resolv_conf=false
arguments=("$@")
while :; do
    case ${1:-} in
        --as-root) as_root=true; shift ;;
        --resolv-conf) resolv_conf=true; shift ;;
        --bind | --overlay | --tmpfs)
            [ $# -ge 2 ] || fail "$1 wants a directory"
            case $1 in
                --bind) binds+=("$2" "$2" bind) ;;
                --overlay) overlay=$2 ;;
                --tmpfs) binds+=(- "$2" tmpfs) ;;
            esac
            shift 2
            ;;
        --bind-at | --ro-bind-at)
            [ $# -ge 3 ] || fail "$1 wants a directory and the place to show it at"
            binds+=("$2" "$3" "${1#--}")
            binds[-1]=${binds[-1]%-at}
            shift 3
            ;;
        *) break ;;
    esac
done
[ $# -ge 2 ] || fail "$usage"
if [ -n "$overlay" ] || $resolv_conf; then
    $as_root || fail "--overlay and --resolv-conf are for apt, with --as-root"
fi
[ -L "${1%/}" ] && fail "the root $1 is a link; a root must be a directory of its own"
root=$(realpath -e -- "$1") || fail "no root at $1"
shift
[ -f "$root/.loadbed-root" ] || fail "$root is not a root made by tools/roots/roots.sh"
for ((i = 0; i < ${#binds[@]}; i += 3)); do
    [ "${binds[i]}" = - ] || [ -d "${binds[i]}" ] || fail "--bind ${binds[i]}: no such directory"
    [[ ${binds[i + 1]} == /* ]] || fail "${binds[i + 1]} is no absolute place in the root"
done

# Fails when the way to a place of the root holds a link, which a mount
# there would follow out of the root (in the namespace of this script's own
# or the sandbox's alone: it tells a broken root, the containment does not
# hang on it), and with --existing when the place is no directory.
place_in_root() {
    local place=$1 path=$root part parts
    IFS=/ read -ra parts <<<"$place"
    for part in "${parts[@]}"; do
        [ -n "$part" ] || continue
        path+=/$part
        [ -L "$path" ] && fail "$place in the root $root leads out of it: $path is a link"
    done
    [ "${2:-}" != --existing ] || [ -d "$path" ] || fail "the root $root has no $place"
}

# Whether a place is on the /tmp or /dev/shm of the command's own, which
# are fresh, so that nothing of the root's is on the way to it.
on_private_directory() {
    [[ $1 == /tmp/* || $1 == /dev/shm/* ]]
}

if $as_root; then
    [ "$(id -u)" -eq 0 ] || fail "--as-root needs root (chroot, mount)"
    if ! $in_namespace; then
        # The script becomes the namespace's first process, which the
        # namespace ends with; --kill-child ends it when unshare is killed.
        exec unshare --mount --propagation private --pid --fork --kill-child -- \
            "$BASH" "${BASH_SOURCE[0]}" --in-namespace "${arguments[@]}"
    fi
    for ((i = 0; i < ${#binds[@]}; i += 3)); do
        [ "${binds[i + 2]}" = bind ] && [ "${binds[i]}" = "${binds[i + 1]}" ] \
            || fail "--as-root takes --bind DIRECTORY alone"
    done
    if [ -n "$overlay" ]; then
        [ -L "${overlay%/}" ] && fail "--overlay $overlay is a link; the scratch must be a directory of its own"
        [ -d "$overlay" ] || fail "--overlay $overlay: no such directory"
        mkdir -p "$overlay/upper" "$overlay/work" "$overlay/merged" || fail "cannot make the overlay in $overlay"
        # The places to bind at, made in the changes of the scratch's own,
        # which the overlay shows over whatever the root has there; those
        # on the private /tmp and /dev/shm are made there.
        for ((i = 0; i < ${#binds[@]}; i += 3)); do
            on_private_directory "${binds[i + 1]}" && continue
            mkdir -p -- "$overlay/upper${binds[i + 1]}" || fail "cannot make ${binds[i + 1]} in $overlay"
        done
        mount -t overlay overlay -o "lowerdir=$root,upperdir=$overlay/upper,workdir=$overlay/work" "$overlay/merged" \
            || fail "cannot mount an overlay of $root"
        root=$overlay/merged
        resolv_conf=true
    fi
    if $resolv_conf && [ -f /etc/resolv.conf ]; then
        # Shown over the root's own: a link there is removed (not what it
        # names), a missing one made with O_EXCL (noclobber), which fails on
        # whatever stands there rather than write through it.
        place_in_root /etc --existing
        conf=$root/etc/resolv.conf
        if [ -L "$conf" ]; then
            rm -f -- "$conf" || fail "cannot remove the link $conf"
        fi
        [ -f "$conf" ] || (set -o noclobber && : >"$conf") || fail "cannot make $conf"
        mount --bind -o ro /etc/resolv.conf "$conf" || fail "cannot show /etc/resolv.conf in $root"
    fi
    place_in_root /proc --existing
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc" || fail "cannot mount /proc in $root"
    for directory in tmp dev/shm; do
        place_in_root "/$directory" --existing
        mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/$directory" \
            || fail "cannot mount a private /$directory in $root"
    done
    for ((i = 0; i < ${#binds[@]}; i += 3)); do
        if on_private_directory "${binds[i]}"; then
            mkdir -p -- "$root${binds[i]}" || fail "cannot make ${binds[i]} in $root"
        fi
        place_in_root "${binds[i]}" --existing
        mount --bind -- "${binds[i]}" "$root${binds[i]}" || fail "cannot make ${binds[i]} seen in $root"
    done
    exec chroot "$root" "$@"
fi

$in_namespace || check_sandbox
stage=""
if [ "$(id -u)" -eq 0 ]; then
    if ! $in_namespace; then
        exec unshare --mount --propagation private -- "$BASH" "${BASH_SOURCE[0]}" --in-namespace "${arguments[@]}"
    fi
    # /mnt, which every Debian system has, covered in this namespace alone.
    stage=/mnt
    mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$stage" || fail "cannot mount a staging place at $stage"
fi

# The host path as the sandbox's user reaches it: as root, mounted at the
# staging place under the name given.
staged=""
stage_path() {
    local path=$1 name=$2
    staged=$path
    [ -n "$stage" ] || return 0
    staged=$stage/$name
    if [ -d "$path" ]; then
        mkdir -- "$staged"
    else
        : >"$staged"
    fi
    mount --rbind -- "$path" "$staged" || fail "cannot stage $path for the sandbox"
}

[[ $(stat -c %A "$root") == *x ]] || fail "the root $root is closed to the sandbox's user: make it 755"
for place in /proc /dev /tmp; do
    place_in_root "$place" --existing
done
for ((i = 0; i < ${#binds[@]}; i += 3)); do
    place_in_root "${binds[i + 1]}"
done

sandbox=(--unshare-user --unshare-pid --unshare-net --unshare-uts --unshare-cgroup-try
         --die-with-parent --new-session)
stage_path "$root" root
sandbox+=(--bind "$staged" / --proc /proc --dev /dev --tmpfs /tmp --tmpfs /dev/shm)
for ((i = 0; i < ${#binds[@]}; i += 3)); do
    if [ "${binds[i + 2]}" = tmpfs ]; then
        sandbox+=(--tmpfs "${binds[i + 1]}")
        continue
    fi
    stage_path "${binds[i]}" "bind$i"
    sandbox+=("--${binds[i + 2]}" "$staged" "${binds[i + 1]}")
done
# The desktop's sockets that the command's environment names, and a
# runtime directory of its own to find the compositor's in.
runtime=/tmp/runtime
sandbox+=(--perms 0700 --dir "$runtime" --setenv XDG_RUNTIME_DIR "$runtime")
if [[ ${DISPLAY:-} =~ ^:([0-9]+)(\.[0-9]+)?$ ]] && [ -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]; then
    stage_path "/tmp/.X11-unix/X${BASH_REMATCH[1]}" x11
    sandbox+=(--bind "$staged" "/tmp/.X11-unix/X${BASH_REMATCH[1]}")
    # The key to that display, where it has one.
    if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
        stage_path "$XAUTHORITY" xauthority
        sandbox+=(--ro-bind "$staged" "$runtime/Xauthority" --setenv XAUTHORITY "$runtime/Xauthority")
    fi
fi
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    wayland=$WAYLAND_DISPLAY
    [[ $wayland == /* ]] || wayland=${XDG_RUNTIME_DIR:-/nonexistent}/$wayland
    if [ -S "$wayland" ]; then
        stage_path "$wayland" wayland
        sandbox+=(--bind "$staged" "$runtime/wayland-0" --setenv WAYLAND_DISPLAY wayland-0)
    fi
fi
# The accessibility bus, which Qt's bridge takes from AT_SPI_BUS_ADDRESS
# before it looks on a session bus.
if [[ ${AT_SPI_BUS_ADDRESS:-} =~ ^unix:path=([^,;]+)(,guid=[0-9a-f]+)?$ ]] && [ -S "${BASH_REMATCH[1]}" ]; then
    stage_path "${BASH_REMATCH[1]}" at-spi-bus
    sandbox+=(--bind "$staged" "$runtime/at-spi-bus" --setenv AT_SPI_BUS_ADDRESS "unix:path=$runtime/at-spi-bus")
else
    sandbox+=(--unsetenv AT_SPI_BUS_ADDRESS)
fi
sandbox+=(--chdir /)

# setpriv: the user, and a death signal that ends the sandbox with its
# caller, which a change of user would have cleared.
exec setpriv "${sandbox_user[@]}" --pdeathsig=KILL -- bwrap "${sandbox[@]}" -- "$@"

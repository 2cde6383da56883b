# Sourced: fresh Debian roots for the tests that install something as a user
# would. A root is made once with mmdebstrap from the host's own apt sources
# and kept in the cache; every use runs in a throw-away overlay of it, so the
# cached root stays as made. Needs root and mmdebstrap.

LOADBED_ROOTS=${XDG_CACHE_HOME:-$HOME/.cache}/loadbed/roots

# loadbed_root SUITE VARIANT NAME
# Prints the path of the cached root NAME: SUITE in mmdebstrap's VARIANT,
# made first if it is not there. It is made under a temporary name and
# renamed once complete, so an interrupted run leaves no half a root that a
# later one would take for whole.
loadbed_root() (
    set -euo pipefail
    local suite=$1 variant=$2 name=$3
    local root=$LOADBED_ROOTS/$name
    mkdir -p "$LOADBED_ROOTS"
    exec 9>"$LOADBED_ROOTS/.$name.lock"
    flock 9
    if [ ! -d "$root" ]; then
        # Only the host's sources that name the suite: its mirror, and none
        # of the third-party repositories a host may have.
        local sources=() file
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] && grep -Eq "^[^#]*\\b$suite\\b" "$file" && sources+=("$file")
        done
        if [ ${#sources[@]} -eq 0 ]; then
            echo "loadbed: no apt source of this host names $suite" >&2
            return 1
        fi
        local partial
        partial=$(mktemp -d "$LOADBED_ROOTS/.$name.partial.XXXXXX")
        trap 'rm -rf "$partial"' EXIT
        echo "loadbed: making the $suite $variant root $root (once; it is cached)" >&2
        # In a mount namespace of its own: whatever mmdebstrap mounts in the
        # root goes with it, however it ends.
        unshare --mount --propagation private -- \
            mmdebstrap --mode=root --variant="$variant" --quiet "$suite" "$partial" "${sources[@]}" >&2
        mv -T "$partial" "$root"
        trap - EXIT
    fi
    echo "$root"
)

# loadbed_in_root ROOT SCRATCH COMMAND [ARGUMENTS...]
# Runs the command as root in an overlay of ROOT whose changes go to the
# empty directory SCRATCH, which the caller removes. The overlay, /proc, /dev
# and /sys live in a mount and PID namespace of the command's own: when the
# command ends, however it ends, every mount is gone and so is every process
# it left running.
loadbed_in_root() {
    local root=$1 scratch=$2
    shift 2
    mkdir -p "$scratch/upper" "$scratch/work" "$scratch/merged"
    unshare --mount --pid --fork --propagation private -- bash -euc '
        root=$1 scratch=$2
        shift 2
        merged=$scratch/merged
        mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$merged"
        mount -t proc proc "$merged/proc"
        mount --rbind /dev "$merged/dev"
        mount --rbind /sys "$merged/sys"
        cp /etc/resolv.conf "$merged/etc/resolv.conf"
        status=0
        chroot "$merged" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 "$@" || status=$?
        umount -R "$merged"
        exit $status
    ' loadbed-root "$root" "$scratch" "$@"
}

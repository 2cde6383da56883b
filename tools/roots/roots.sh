#!/usr/bin/env bash
# Roots of other Debian releases, to build and measure the test bed with the
# Qt they ship: each a minbase root (mmdebstrap) with the packages the build
# and the tests need, made once and kept in a cache with the builds made in it.
#
#   roots.sh make   [--bare|--qt] [SUITE...]
#                                      make the roots that are not there yet
#   roots.sh build  [--preset P]... [SUITE...]
#                                      and build the sources in them (qt6 and qt5)
#   roots.sh test   [SUITE...]         build qt6 in them and run the unit and
#                                      end-to-end tests there
#   roots.sh path   [--bare|--qt] SUITE
#                                      where the root is, if it is complete
#   roots.sh list                      the roots in the cache
#   roots.sh remove [--bare|--qt] SUITE...
#                                      remove roots with their builds
#   roots.sh run    [--bare|--qt] [--bind DIRECTORY]... [--bind-at DIRECTORY PLACE]...
#                   [--ro-bind-at DIRECTORY PLACE]... [--tmpfs PLACE]... SUITE COMMAND...
#                                      run a command inside one (a shell, say)
#   roots.sh run    [--bare|--qt] --scratch [--bind DIRECTORY]... SUITE COMMAND...
#                                      run one as root in a throw-away overlay
#
# SUITE is any suite or code name of the archive; trixie and sid without one.
# --bare is the suite's minbase root with nothing added, cached as
# SUITE-bare: a fresh machine to install on as a user would (tests/package).
# --qt is the suite's root for building Qt itself (tools/qt/qt.sh), cached as
# SUITE-qt: minbase with the build dependencies of the suite's qtbase, which
# the test bed's own roots never get.
# A command runs in the root's sandbox (tools/roots/enter-root.sh) as an
# unprivileged user, with the host's directories that --bind shows at the
# same place inside, --bind-at and --ro-bind-at at PLACE, and an empty
# directory at each --tmpfs PLACE. With --scratch it runs as root instead,
# to install as a user would (apt), and sees the root through a throw-away
# overlay, so that what it installs or changes is gone when it ends and the
# root stays as made: a chroot, which holds nothing that runs as root, for
# one's own commands alone.
# The cache is ${XDG_CACHE_HOME:-~/.cache}/loadbed/roots, or LOADBED_ROOTS.
# The archive is the one the host's apt sources name for its own release, or
# LOADBED_MIRROR. A root is made under a temporary name and gets its own
# only when it is complete. The sources are seen read-only at /loadbed in
# the root and built into ROOT/loadbed/build/PRESET, which the sandbox's
# user owns. Every step runs in namespaces of its own (tools/roots/
# enter-root.sh): nothing outside the cache is mounted or changed, and an
# interrupted step leaves nothing mounted or running. A root is made of
# downloaded packages in a cache that others may write, so nothing in it
# decides what happens outside it: what runs in a root, builds and tests
# and the check of a root too, runs in its sandbox, unprivileged, with the
# root's tree as its /; only mmdebstrap and apt, which install into a root
# from the archive, run as root there. A root, a half-made root, a scratch
# directory or a lock that is a link is refused.
# Every command that uses a root holds its lock: shared by runs that change
# nothing of it, so that remove waits for them.
#
# Exit status: 0 done; 1 a step failed (the message names the suite and the
# step); 2 wrong command line; 3 nothing could be run (not root, no mmdebstrap,
# no archive in the apt sources, no sandbox on this kernel: no unprivileged
# user namespaces or no bubblewrap); 128+N interrupted by signal N.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/setup.sh"

readonly default_suites=(trixie sid)
readonly enter_root="$LOADBED_ROOT/tools/roots/enter-root.sh"
roots_dir=${LOADBED_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/loadbed/roots}

# Messages go to the standard error the script was given, also from a
# signal's trap that runs while a step's output goes to a log.
exec {messages}>&2
say() {
    echo "loadbed-roots: $*" >&"$messages"
}

usage() {
    say "$*; see the top of tools/roots/roots.sh"
    exit 2
}

# The step in progress, for messages and for the clean-up after a signal.
suite=""
kind=""      # bare or qt with --bare or --qt
name=""      # the root's name in the cache: the suite, or SUITE-KIND
step=""
partial=""   # a root being made, removed unless it is renamed to its own
scratch=""   # the changes of a run with --scratch, removed after it
child=0      # the running step, killed on a signal

step_failed() {
    say "$name: $step: $*"
    return 1
}

source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"

on_signal() {
    local number=$1
    trap - INT TERM HUP
    # Each step's namespaces end with it: its mounts and its processes.
    [ "$child" -gt 0 ] && kill -KILL "$child" 2>/dev/null && wait "$child" 2>/dev/null
    [ -n "$partial" ] && remove_tree "$partial"
    [ -n "$scratch" ] && remove_tree "$scratch"
    say "interrupted by signal $number${name:+ during $name: $step}; nothing is left mounted or running," \
        "and no half-made root under a final name"
    exit $((128 + number))
}
trap 'on_signal 2' INT
trap 'on_signal 15' TERM
trap 'on_signal 1' HUP

kind_option() {
    if [ -n "$kind" ]; then
        echo "--$kind "
    fi
}

# Sets the suite and the name of its root in the cache.
take_suite() {
    valid_suite_name "$1"
    suite=$1
    name=$suite
    lock_fd=""
    if [ -n "$kind" ]; then
        name=$suite-$kind
    fi
}

# Waits while another run makes, changes or uses the same root; the lock
# ends with this process. Runs that change nothing of the root share it
# (--shared): runs in throw-away overlays and the reuse of a root as it is.
# Taken again, a lock is converted: each suite has one descriptor.
lock_fd=""
lock_suite() {
    local lock="$roots_dir/.$name.lock"
    if [ -z "$lock_fd" ]; then
        [ -L "$lock" ] && { say "$name: the lock $lock is a link; remove it"; return 1; }
        # Opened without truncating: a lock holds nothing.
        exec {lock_fd}<>"$lock" || return 1
    fi
    if ! flock -n "$@" "$lock_fd"; then
        say "$name: waiting for another run that uses this root"
        flock "$@" "$lock_fd"
    fi
}

source "$(dirname "${BASH_SOURCE[0]}")/making.sh"

# The build tree of a root, ROOT/loadbed/build, is the sandbox's user's to
# write; the sources are never copied in but seen read-only at /loadbed,
# with the build tree at /loadbed/build over the host's own builds. A tree
# of another owner (the builds of a root made when they ran as root, with
# a copy of the sources beside them) is removed and made anew: its files
# could be anything, hard links to the host's files among them, and are
# handed to nobody by a walk through them.
prepare_build_tree() {
    local sources=$1 build=$1/build
    step="prepare the build tree"
    refuse_link "$sources" && refuse_link "$build" || return 1
    if [ -d "$build" ] && [ "$(stat -c %U "$build")" != "$sandbox_user" ]; then
        say "$suite: removing the builds of $sources, made before builds in a root ran unprivileged"
        remove_tree "$sources" || { step_failed "cannot remove $sources"; return 1; }
    fi
    [ -d "$sources" ] || mkdir -- "$sources" || { step_failed "cannot make $sources"; return 1; }
    if [ ! -d "$build" ]; then
        mkdir -- "$build" && chown -h "$sandbox_user:$sandbox_group" -- "$build" \
            || { step_failed "cannot make $build"; return 1; }
    fi
    # Where the root's build tree is seen inside the sources.
    mkdir -p -- "$LOADBED_ROOT/build" || { step_failed "cannot make $LOADBED_ROOT/build"; return 1; }
}

# A command in the root's sandbox, with a plain environment: nothing of the
# host's shell but what a build or a test needs, and a home on the
# sandbox's /tmp. --sources first: with the sources and the build tree.
# --apt first: as root, with the host's resolv.conf, for apt alone.
in_root() {
    local entering=() home=/tmp
    case $1 in
        --sources)
            entering=(--ro-bind-at "$LOADBED_ROOT" /loadbed --bind-at "$roots_dir/$name/loadbed/build" /loadbed/build)
            shift
            ;;
        --apt)
            entering=(--as-root --resolv-conf)
            home=/root
            shift
            ;;
    esac
    run_step "$enter_root" "${entering[@]}" "$roots_dir/$name" \
        env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=$home LANG=C.UTF-8 \
        ${CI:+CI="$CI"} ${TERM:+TERM="$TERM"} "$@"
}

build_in_root() {
    local preset werror=OFF
    [ -n "${CI:-}" ] && werror=ON
    prepare_build_tree "$roots_dir/$suite/loadbed" || return 1
    for preset in "$@"; do
        step="build $preset"
        say "$suite: building $preset in $roots_dir/$suite/loadbed/build/$preset"
        # Line tables only: the roots' tests read no debug information, and
        # full information is a fifth of a build's time.
        in_root --sources /bin/sh -c 'cd /loadbed && cmake --preset "$1" -DLOADBED_WERROR="$2" \
                                -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
                                -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null \
                            && cmake --build --preset "$1"' sh "$preset" "$werror" >&2 \
            || { step_failed "the build failed (see above)"; return 1; }
    done
}

test_in_root() {
    build_in_root qt6 || return 1
    step="test qt6"
    say "$suite: running the unit and end-to-end tests of qt6 in the root"
    # The test bed's, the desktops' and the tour's; the probe measures a
    # build of a root from the host instead (probe.root).
    in_root --sources /bin/sh -c 'cd /loadbed && ctest --preset qt6 -R "^(testbed|drive|tour)\." -L "^(unit|e2e)$" --no-tests=error' >&2 \
        || { step_failed "tests failed (see above)"; return 1; }
}

need_root_user() {
    [ "$(id -u)" -eq 0 ] && return 0
    # The cache stays the caller's, not root's.
    if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
        exec sudo LOADBED_ROOTS="$roots_dir" ${LOADBED_MIRROR:+LOADBED_MIRROR="$LOADBED_MIRROR"} \
            ${CI:+CI="$CI"} "$BASH" "${BASH_SOURCE[0]}" "$@"
    fi
    say "making and entering roots needs root (mmdebstrap, mount): run it as root or with sudo"
    exit 3
}

[ $# -ge 1 ] || usage "no command given"
command=$1
shift
presets=()
case $command in
    make | build | test | remove | run) need_root_user "$command" "$@" ;;
    path | list) ;;
    *) usage "unknown command \"$command\"" ;;
esac
case $command in
    make | build | test | run)
        command -v bwrap >/dev/null || loadbed_install_missing bubblewrap || exit 3
        "$enter_root" --check || exit 3
        ;;
esac
if [ "${1:-}" = --bare ] || [ "${1:-}" = --qt ]; then
    case $command in
        make | path | remove | run) ;;
        *) usage "$command takes no $1: the test bed builds in the suite's own root" ;;
    esac
    kind=${1#--}
    shift
fi
if [ "$command" = build ]; then
    while [ "${1:-}" = --preset ]; do
        [ $# -ge 2 ] || usage "--preset wants a name"
        presets+=("$2")
        shift 2
    done
    [ ${#presets[@]} -gt 0 ] || presets=(qt6 qt5)
fi

case $command in
    path)
        [ $# -eq 1 ] || usage "path wants one suite"
        take_suite "$1"
        [ -f "$roots_dir/$name/.loadbed-root" ] || { say "$name: no root in $roots_dir"; exit 1; }
        echo "$roots_dir/$name"
        exit 0
        ;;
    list)
        [ $# -eq 0 ] || usage "list takes no suite"
        for stamp in "$roots_dir"/*/.loadbed-root; do
            [ -f "$stamp" ] || continue
            root=$(dirname "$stamp")
            qt=$(cd "$root/usr/lib" && ls -- */libQt[56]Core.so.*.*.* 2>/dev/null | sed 's/.*\.so\.//' | tr '\n' ' ')
            echo "$(basename "$root")  $(sed -n 's/^made=//p' "$stamp")  Qt ${qt:-none}  $root"
        done
        exit 0
        ;;
    run)
        in_scratch=false
        entering=()
        while :; do
            case ${1:-} in
                --scratch) in_scratch=true; shift ;;
                --bind | --tmpfs)
                    [ $# -ge 2 ] || usage "$1 wants a directory"
                    entering+=("$1" "$2")
                    shift 2
                    ;;
                --bind-at | --ro-bind-at)
                    [ $# -ge 3 ] || usage "$1 wants a directory and the place to show it at"
                    entering+=("$1" "$2" "$3")
                    shift 3
                    ;;
                *) break ;;
            esac
        done
        [ $# -ge 2 ] || usage "run wants a suite and a command"
        take_suite "$1"
        shift
        root="$roots_dir/$name"
        step="run"
        refuse_link "$root" || exit 1
        [ -f "$root/.loadbed-root" ] \
            || { say "$name: no root in $roots_dir; make it first: bash tools/roots/roots.sh make $(kind_option)$suite"; exit 1; }
        # The command inherits the lock and holds it to its end.
        lock_suite --shared || exit 3
        $in_scratch || exec "$enter_root" "${entering[@]}" "$root" "$@"
        step="run in a throw-away overlay"
        scratch=$(mktemp -d "$roots_dir/.$name.scratch.XXXXXX") || { say "cannot make a directory in $roots_dir"; exit 3; }
        run_step "$enter_root" --as-root "${entering[@]}" --overlay "$scratch" "$root" "$@"
        status=$?
        remove_tree "$scratch"
        exit $status
        ;;
    remove)
        [ $# -ge 1 ] || usage "remove wants a suite"
        for each in "$@"; do
            take_suite "$each"
            step="remove"
            refuse_link "$roots_dir/$name" || exit 1
            [ -d "$roots_dir/$name" ] || { say "$name: no root in $roots_dir"; continue; }
            lock_suite || exit 3
            # With the lock held, no run uses them any more: left by runs
            # that were killed outright.
            for stale in "$roots_dir/.$name.scratch."*; do
                [ -d "$stale" ] && refuse_link "$stale" && remove_tree "$stale"
            done
            remove_tree "$roots_dir/$name" && say "$name: removed $roots_dir/$name"
        done
        exit 0
        ;;
esac

suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=("${default_suites[@]}")
for each in "${suites[@]}"; do
    valid_suite_name "$each"
done
command -v mmdebstrap >/dev/null || loadbed_install_missing mmdebstrap || exit 3
mkdir -p "$roots_dir" || { say "cannot make $roots_dir"; exit 3; }
mirror=${LOADBED_MIRROR:-$(host_mirror)}
mirror=${mirror%/}
[ -n "$mirror" ] || { say "the host's apt sources name no archive for its release; set LOADBED_MIRROR"; exit 3; }
host_architecture=$(dpkg --print-architecture)

# Each suite on its own: a failure in one does not keep the others from
# being made, built or tested.
status=0
for each in "${suites[@]}"; do
    take_suite "$each"
    make_root || { status=1; continue; }
    case $command in
        build) build_in_root "${presets[@]}" || status=1 ;;
        test) test_in_root || status=1 ;;
    esac
done
exit $status

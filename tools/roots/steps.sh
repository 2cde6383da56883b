# Sourced by roots.sh and tools/qt/qt.sh: how their steps run and what they
# refuse. Each script has its own usage, step_failed and child (the running
# step, which its signal handler kills).

# Whom a root's sandbox runs as when started as root (enter-root.sh): the
# owner of the build trees that builds in a root write.
readonly sandbox_user=nobody sandbox_group=nogroup

# A step runs in the background and is waited for, so that a signal is
# handled at once rather than after the step.
run_step() {
    "$@" &
    child=$!
    wait "$child"
    local status=$?
    child=0
    return $status
}

remove_tree() {
    # Roots and the Qt build trees bound into them are made and entered only
    # in namespaces of their own, so nothing is ever mounted in one here;
    # --one-file-system keeps it so.
    rm -rf --one-file-system -- "$1"
}

valid_suite_name() {
    [[ $1 =~ ^[a-z][a-z0-9.+-]*$ ]] || usage "\"$1\" is no suite name"
}

# Fails, naming it, when a directory of the cache is a link.
refuse_link() {
    [ -L "$1" ] || return 0
    step_failed "$1 is a link to $(readlink -- "$1"); the cache holds only directories of its own, remove it"
}

#!/bin/sh
# run-test-shard.sh PROGRAM SHARD SHARDS
# Runs every SHARDS-th test function of a QtTest program, starting with the
# SHARD-th (from 1), so that one long suite runs as several tests side by
# side. The functions are asked of the program itself, so none is left out
# when one is added.
set -eu
program=$1 shard=$2 shards=$3
# The program lists its functions and exits before its test object's
# destructor runs: what that object made in its temporary directory goes
# with a directory of the listing's own.
listing=$(mktemp -d)
trap 'rm -rf "$listing"' EXIT
functions=$(TMPDIR=$listing "$program" -functions | sed -n 's/()$//p' \
    | awk -v shard="$shard" -v shards="$shards" '(NR - 1) % shards == shard - 1')
rm -rf "$listing"
trap - EXIT
if [ -z "$functions" ]; then
    echo "run-test-shard.sh: $program has no function for shard $shard of $shards" >&2
    exit 1
fi
# One word a function: test function names have no blanks.
# shellcheck disable=SC2086
exec "$program" $functions

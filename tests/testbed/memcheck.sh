#!/usr/bin/env bash
# valgrind memcheck over the monkey's scripted session of the real program:
# open, scroll and close the dialog twice, then close the window. Passes with
# no error and nothing definitely lost; prints valgrind's summary either way.
#   memcheck.sh MONKEY PROGRAM SUPPRESSIONS LOG
set -uo pipefail
monkey=$1 program=$2 suppressions=$3 log=$4

rm -f "$log" "$log.events.jsonl"
# Paths are double-quoted: the monkey splits the launcher as QProcess does.
# --child-silent-after-fork: a child the toolkit's libraries fork never runs
# the program's code.
# A replay of a failed session under valgrind would take as long again and
# write over its log: the check reads the one session.
"$monkey" --script --program "$program" --patience 180000 --replay-on-failure 0 --log "$log.events.jsonl" --launcher \
    "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
     --errors-for-leak-kinds=definite --error-exitcode=99 --show-error-list=yes \
     --child-silent-after-fork=yes --num-callers=40 \
     \"--suppressions=$suppressions\" \"--log-file=$log\""
status=$?

echo "== valgrind summary ($log)"
if [ ! -s "$log" ]; then
    echo "memcheck: valgrind wrote no log" >&2
    exit 1
fi
grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|suppressed:|used_suppression' "$log"

failed=0
grep -q 'ERROR SUMMARY: 0 errors' "$log" || failed=1
# No leak summary at all means every block was freed.
if grep -q 'definitely lost:' "$log" && ! grep -q 'definitely lost: 0 bytes in 0 blocks' "$log"; then
    failed=1
fi
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
    echo "== the whole log" >&2
    cat "$log" >&2
    echo "memcheck: FAILED (monkey status $status)" >&2
    exit 1
fi
echo "memcheck: passed"

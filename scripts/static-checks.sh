#!/usr/bin/env bash
# Static checks over every translation unit of the project: clang-tidy
# (.clang-tidy), clazy and cppcheck, fed by a build's compile database.
#
#   scripts/static-checks.sh [BUILD_DIR]     default: build/qt6
#
# Checked: each file of the database under src/, tools/ and tests/, and the
# project headers they include; moc output, build directories and Qt's own
# headers are not. Any finding fails the run. A file that a checker found
# clean is checked again only when it, its command, a project header, a
# checker or Qt has changed (${XDG_CACHE_HOME:-~/.cache}/loadbed/static-checks). A finding that clashes with
# what the design requires is disabled at its place, with its reason:
#   clang-tidy  // NOLINT(check-name): reason
#   clazy       // clazy:exclude=check-name  reason
#   cppcheck    // cppcheck-suppress checkId  reason
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/qt6}" && pwd)
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
    echo "static-checks: no $database; configure that build first (cmake --preset qt6)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A file found clean is not checked again while nothing it could be judged
# by has changed: its key hashes the checkers' versions and settings, the
# Qt they see, the file, its command (without the clone's path) and every
# header of the project. Only clean results are kept; a finding is looked
# for anew on every run.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/loadbed/static-checks
mkdir -p "$cache"
# Each use keeps a result a month longer.
find "$cache" -type f -mtime +30 -delete
setting=$( { clang-tidy --version; clazy-standalone --version; cppcheck --version
             dpkg-query -W qt6-base-dev qtbase5-dev
             cat "$root/.clang-tidy" "$root/.cppcheck-suppressions" "${BASH_SOURCE[0]}"; } 2>&1 | sha256sum)

# The project's own translation units, and a copy of their compile commands
# for cppcheck without the moc include directories: cppcheck does not read
# Qt's headers, so moc output would stop it at moc's "doesn't include
# <QObject>" guard.
python3 - "$root" "$database" "$work" "$setting" <<'EOF'
import hashlib, json, pathlib, re, sys
root, database, work, setting = sys.argv[1:]
own = re.compile(re.escape(root) + r'/(src|tools|tests)/')
entries = [e for e in json.load(open(database)) if own.match(e['file'])]
headers = hashlib.sha256(setting.encode())
for folder in ('src', 'tools', 'tests'):
    for header in sorted(pathlib.Path(root, folder).rglob('*.h')):
        headers.update(str(header.relative_to(root)).encode() + b'\0' + header.read_bytes())
keys = {}
for e in entries:
    e['command'] = re.sub(r' -I\S*_autogen/include\b', '', e['command'])
    key = headers.copy()
    key.update(e['command'].replace(root, '').encode() + b'\0' + pathlib.Path(e['file']).read_bytes())
    keys[e['file']] = key.hexdigest()
with open(work + '/files', 'w') as files:
    files.writelines(f'{name} {keys[name]}\n' for name in sorted(keys))
json.dump(entries, open(work + '/compile_commands.json', 'w'), indent=1)
EOF

files=()
declare -A key_of
while read -r file key; do
    files+=("$file")
    key_of[$file]=$key
done <"$work/files"
if [ ${#files[@]} -eq 0 ]; then
    echo "static-checks: no project files in $database" >&2
    exit 2
fi
echo "static-checks: ${#files[@]} files from $database" >&2

# Sets todo to the files that CHECKER has yet to find clean, and says so.
pending() {
    local file
    todo=()
    for file in "${files[@]}"; do
        if [ -e "$cache/$1-${key_of[$file]}" ]; then
            touch "$cache/$1-${key_of[$file]}"
        else
            todo+=("$file")
        fi
    done
    echo "== $1: ${#todo[@]} files, $((${#files[@]} - ${#todo[@]})) found clean before as they are" >&2
}
found_clean() {
    local file
    for file in "${todo[@]}"; do
        touch "$cache/$1-${key_of[$file]}"
    done
}

jobs=$(nproc)
own_headers="^$root/(src|tools|tests)/"
status=0

# clang-tidy and clazy are clang: keep gcc-only warning flags of the build
# from turning into errors of their own.
clang_args=(--extra-arg=-Wno-unknown-warning-option)

pending clang-tidy
if [ ${#todo[@]} -gt 0 ] && ! printf '%s\0' "${todo[@]}" \
    | xargs -0 -n 1 -P "$jobs" clang-tidy -p "$build" --quiet "${clang_args[@]}" \
        --header-filter="$own_headers" >"$work/clang-tidy.log" 2>&1; then
    # A header's findings come once for each file that includes it.
    grep -E '(warning|error):' "$work/clang-tidy.log" | sort -u >&2 || cat "$work/clang-tidy.log" >&2
    echo "static-checks: clang-tidy found problems" >&2
    status=1
else
    found_clean clang-tidy
fi

# Level 1, plus the level 2 checks that fit Qt Widgets code written for Qt 5
# and Qt 6 alike. Left out: qstring-allocations (the visible texts are plain
# literals made into QString, and QStringLiteral cannot go into QTest's
# macros), ctor-missing-parent-argument (the program's two windows and the
# QTest objects are top-level by design and take no parent),
# function-args-by-value (Qt's own interfaces take QRect and QPoint by const
# reference) and qstring-ref (it asks for midRef() and friends, which Qt 6
# no longer has).
#
# QT_NO_DEBUG makes SIGNAL() and SLOT() plain strings, which hides every
# connection by signature from old-style-connect: check as a debug build.
clazy_checks=level1,no-qstring-ref,old-style-connect,base-class-event,copyable-polymorphic
clazy_checks+=,missing-qobject-macro,virtual-call-ctor,rule-of-three,function-args-by-ref
clazy_checks+=,global-const-char-pointer,implicit-casts,returning-void-expression,static-pmf
# Its findings are warnings and leave the exit status alone; a non-zero one
# means a file did not compile or clazy itself failed.
pending clazy
clazy_status=0
: >"$work/clazy.log"
[ ${#todo[@]} -eq 0 ] || printf '%s\0' "${todo[@]}" \
    | xargs -0 -n 1 -P "$jobs" clazy-standalone -p "$build" -checks="$clazy_checks" \
        "${clang_args[@]}" --extra-arg=-UQT_NO_DEBUG --extra-arg=-Wno-error \
        -header-filter="$own_headers" -ignore-dirs="^$build/" >"$work/clazy.log" 2>&1 || clazy_status=$?
if [ $clazy_status -ne 0 ] || grep -E -q '(warning|error):' "$work/clazy.log"; then
    grep -E '(warning|error):' "$work/clazy.log" | sort -u >&2 || cat "$work/clazy.log" >&2
    echo "static-checks: clazy found problems" >&2
    status=1
else
    found_clean clazy
fi

pending cppcheck
printf '%s\n' "${todo[@]}" >"$work/todo"
python3 - "$work" <<'EOF'
import json, sys
work = sys.argv[1]
todo = set(open(work + '/todo').read().split('\n'))
entries = [e for e in json.load(open(work + '/compile_commands.json')) if e['file'] in todo]
json.dump(entries, open(work + '/cppcheck_commands.json', 'w'), indent=1)
EOF
if [ ${#todo[@]} -gt 0 ] && ! cppcheck --project="$work/cppcheck_commands.json" --library=qt --std=c++17 \
        --enable=warning,style,performance,portability --inline-suppr \
        --suppressions-list="$root/.cppcheck-suppressions" \
        -j "$jobs" -q --error-exitcode=1 >"$work/cppcheck.log" 2>&1; then
    cat "$work/cppcheck.log" >&2
    echo "static-checks: cppcheck found problems" >&2
    status=1
else
    found_clean cppcheck
fi

[ $status -eq 0 ] && echo "static-checks: clean" >&2
exit $status

#!/usr/bin/env bash
# Qt's qtbase built from a Debian suite's source package, as Debian
# configures it, and optionally with a series of patches on top: the
# libraries and the xcb platform plugin that the test bed runs on, to
# measure it against a Qt of one's own. Or the suite's qt6-wayland, the
# Wayland client and platform plugin, built against the suite's own qtbase
# packages as Debian builds it.
#
#   qt.sh build [--source PACKAGE] [--patches DIRECTORY] SUITE
#                                             build it, unless it is built
#   qt.sh path  [--source PACKAGE] [--patches DIRECTORY] SUITE
#                                             where the complete build is
#   qt.sh check [--source PACKAGE] [--patches DIRECTORY] SUITE
#                                             fetch the sources and check that
#                                             the series applies, building nothing
#   qt.sh list                                the builds in the cache
#
# PACKAGE is qt6-base (the default) or qt6-wayland for build and path, and
# any source package of the suite for check. A qt6-wayland build is a Qt
# prefix of its own for the Wayland platform: the suite's qtbase libraries
# as its binary packages have them, beside the client library and plugins
# that the build made.
# The series is DIRECTORY/series (quilt's: one patch a line, # comments), or
# else every *.patch and *.diff there by name; each applies with patch -p1
# to the top of the sources. An empty or absent series is stock Debian.
# The sources come from the deb-src of the archive that the roots use
# (tools/roots/roots.sh), through an apt configuration of the cache's own:
# nothing of the host's apt changes. The build happens in the suite's root
# for building Qt (roots.sh --qt: the build dependencies, never on the host),
# in its sandbox, unprivileged, with each build tree seen at /qt inside it,
# so that a copy of the tree builds on where the original left off: the
# sources read-only at /qt/source, the build at /qt/build, which the
# sandbox's user owns. A patched build starts from a copy of the stock one
# with its times kept: only what the series touches is built again.
# The cache is ${XDG_CACHE_HOME:-~/.cache}/loadbed/qt, or LOADBED_QT_CACHE:
#   SUITE.apt/                     the apt lists and downloads of the suite
#   sources/SUITE-VERSION/tree/    the unpacked source package, Debian's patches in
#   SUITE-VERSION-stock/           a build: source/ and build/, with lib/,
#   SUITE-VERSION-SHA/             plugins/platforms/libqxcb.so and qt.info
#   SUITE-VERSION-KEY.log          the log of its last build
#   SUITE-qt6-wayland-VERSION-KEY/ a qt6-wayland build: source/, build/ and
#                                  the prefix qt/, with lib/, plugins/ and qt.info
# SHA is the start of the sha256 of the series' names and contents. A
# build is made under a temporary name and gets its own once complete,
# qt.info last; one left half-made by a killed run is replaced. Each build
# and each suite's sources have a lock: a second run waits.
#
# Exit status: 0 done; 1 a step failed (no such source package, a patch that
# does not apply, a failed build: the message names it), or path found no
# build; 2 wrong command line; 3 nothing could be run (not root for a build,
# no archive in the apt sources); 128+N interrupted by signal N.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/setup.sh"
source "$LOADBED_ROOT/tools/roots/making.sh"

readonly roots="$LOADBED_ROOT/tools/roots/roots.sh"
# What the test bed loads of Qt: the libraries, the xcb platform plugin
# with the library it is made of, and its GLX integration, which the
# plugin looks for among the build's plugins when a window is made.
readonly targets=(Core Gui Widgets DBus XcbQpaPrivate QXcbIntegrationPlugin QXcbGlxIntegrationPlugin)
# And, where the qtbase has its Wayland client (Qt 6.10 on), that library,
# the wayland platform plugin, the xdg-shell that a desktop's compositor
# speaks and the decoration drawn where the compositor draws none.
readonly wayland_targets=(WaylandClient QWaylandIntegrationPlugin QWaylandXdgShellIntegrationPlugin
                          QWaylandBradientDecorationPlugin)
# The source package of Qt's Wayland client before Qt 6.10: its targets
# have the names of qtbase's since. The rest of it (the compositor, the
# Qt Quick parts, the EGL integrations) the test bed does not load.
readonly wayland_source=qt6-wayland
# What its build needs in the root beyond qtbase's build dependencies,
# which are the Wayland client's too: qtbase as the suite ships it, with
# the OpenGL module that the compositor, configured as Debian does, needs.
readonly wayland_root_packages="qt6-base-dev qt6-base-private-dev libqt6opengl6-dev"
# The qtbase libraries of the suite that a qt6-wayland prefix holds: the
# test bed's and the client's.
readonly prefix_libraries=(Core Gui Widgets DBus)
qt_dir=${LOADBED_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/loadbed/qt}

exec {messages}>&2
say() {
    echo "loadbed-qt: $*" >&"$messages"
}

usage() {
    say "$*; see the top of tools/qt/qt.sh"
    exit 2
}

suite=""
key=""
step=""
partial=""   # a build or sources being made, removed unless renamed to its own
child=0

step_failed() {
    say "${key:-$suite}: $step: $*"
    return 1
}

source "$LOADBED_ROOT/tools/roots/steps.sh"

on_signal() {
    local number=$1
    trap - INT TERM HUP
    [ "$child" -gt 0 ] && kill -KILL "$child" 2>/dev/null && wait "$child" 2>/dev/null
    [ -n "$partial" ] && remove_tree "$partial"
    say "interrupted by signal $number${key:+ during $key: $step}; no half-made build under a final name"
    exit $((128 + number))
}
trap 'on_signal 2' INT
trap 'on_signal 15' TERM
trap 'on_signal 1' HUP

# Waits while another run holds the lock NAME of the cache; the lock is
# held until unlock NAME, or until this process ends, however it ends.
declare -A locks
lock() {
    local name=$1 lock="$qt_dir/.$1.lock" descriptor
    [ -L "$lock" ] && { say "$name: the lock $lock is a link; remove it"; return 1; }
    # Opened without truncating: a lock holds nothing.
    exec {descriptor}<>"$lock" || return 1
    if ! flock -n "$descriptor"; then
        say "$name: waiting for another run that uses it"
        flock "$descriptor"
    fi
    locks[$name]=$descriptor
}

unlock() {
    local descriptor=${locks[$1]}
    unset "locks[$1]"
    exec {descriptor}>&-
}

# The series of a patches directory, one name a line, in order.
series_of() {
    local directory=$1
    [ -n "$directory" ] || return 0
    if [ -f "$directory/series" ]; then
        sed -e 's/#.*//' -e 's/[[:space:]].*//' -e '/^$/d' "$directory/series"
    else
        (cd "$directory" && for patch in *.patch *.diff; do [ -f "$patch" ] && echo "$patch"; done | sort)
    fi
}

# The key's last part: stock, or the start of the series' checksum.
series_checksum() {
    local name
    while IFS= read -r name; do
        echo "$name"
        sha256sum <"$patches/$name" | cut -d ' ' -f 1
    done < <(series_of "$patches") | sha256sum | cut -d ' ' -f 1
}

# apt with the cache's own configuration for the suite: its sources list,
# lists and downloads; the host's status and configuration are only read.
apt=""
apt_options=()
take_apt() {
    apt="$qt_dir/$suite.apt"
    apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
    # sid's release file may be past its Valid-Until date (making.sh).
    [ "$suite" = sid ] && apt_options+=(-o "Acquire::Check-Valid-Until=false")
    return 0
}

# The newest version of the suite's source package that apt's lists know.
known_version() {
    take_apt
    apt-cache "${apt_options[@]}" showsrc --only-source "$source_package" 2>/dev/null \
        | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# Whether what apt-get source failed to fetch is the Debian part alone: the
# description and Debian's own changes, not the upstream tarball.
debian_part_alone_missing() {
    local failed
    failed=$(grep -E '^E: Failed to fetch [a-z]+:[^ ]+ ' "$1") || return 1
    ! grep -qvE '\.dsc |\.debian\.tar\.[a-z0-9]+ |\.diff\.gz ' <<<"$failed"
}

# The Qt features that the suite's own binary package of the version was
# built with, as -DFEATURE_NAME=ON or OFF lines: what its qmake modules
# list as enabled and disabled, the same choices debian/rules made.
# Link-time optimization stays out, as with a Debian part (build_tree).
binary_features() {
    local log=$1 downloads="$partial/binaries" binary=$source_package-dev deb
    step="fetch the features of $binary"
    echo "deb [$trust] $mirror $suite main" >"$apt/sources.list.d/binaries.list" || return 3
    run_step apt-get -q "${apt_options[@]}" update >>"$log" 2>&1 \
        || { step_failed "apt-get update failed; the whole log is $log"; return 1; }
    mkdir -- "$downloads" || return 3
    (cd "$downloads" && run_step apt-get -q "${apt_options[@]}" download "$binary=$version") >>"$log" 2>&1 \
        || { step_failed "the archive has no $binary $version to take the features from; the whole log is $log"; return 1; }
    deb=$(ls -- "$downloads"/*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -x -O --wildcards '*/mkspecs/modules/qt_lib_*.pri' 2>>"$log" \
        | awk '$1 ~ /\.(enabled|disabled)_features$/ && $2 == "=" {
                   value = $1 ~ /enabled/ ? "ON" : "OFF"
                   for (i = 3; i <= NF; i++) {
                       name = $i; gsub("-", "_", name)
                       if (name ~ /^[a-z0-9_]+$/ && name != "ltcg" && !seen[name]++) print "-DFEATURE_" name "=" value
                   }
               }' >"$partial/features"
    remove_tree "$downloads"
    # The plugins' own features are in no module's list: of those, the
    # system's copy of a library wherever Qt offers one, as for every such
    # feature that the modules list (a +dfsg tarball has no bundled copy).
    local feature
    for feature in $(grep -rhoE --include=configure.cmake 'qt_feature\("system-[a-z0-9-]+"' "$partial/tree/src" \
                         | sed 's/.*"system-\(.*\)"/system_\1/; s/-/_/g' | sort -u); do
        grep -q -- "^-DFEATURE_$feature=" "$partial/features" || echo "-DFEATURE_$feature=ON" >>"$partial/features"
    done
    [ -s "$partial/features" ] || { step_failed "$binary $version lists no Qt features; the whole log is $log"; return 1; }
    echo "$binary $version" >"$partial/features-from"
}

# Unpacks the upstream tarball alone into the sources' tree, and takes the
# features to configure with from the binary package instead.
upstream_tree() {
    local tarball=$1 log=$2
    step="unpack the upstream sources"
    mkdir -- "$partial/tree" && run_step tar -x -f "$tarball" -C "$partial/tree" --strip-components=1 >>"$log" 2>&1 \
        || { step_failed "cannot unpack $tarball; the whole log is $log"; return 1; }
    binary_features "$log"
}

# Brings the suite's lists up to date and the source package into the
# cache, unpacked with Debian's patches applied. Sets version and package.
# apt refuses a second run on the same lists rather than waiting: the
# suite's sources have a lock.
version=""
package=""
fetch() {
    step="fetch the sources"
    take_apt
    refuse_link "$apt" || return 1
    lock "sources-$suite" || return 3
    fetch_locked
    local status=$?
    unlock "sources-$suite"
    return $status
}

fetch_locked() {
    local log mirror
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" || return 3
    mirror=${LOADBED_MIRROR:-$(host_mirror)}
    mirror=${mirror%/}
    [ -n "$mirror" ] || { say "the host's apt sources name no archive for its release; set LOADBED_MIRROR"; return 3; }
    local codename
    check_suite || return 1
    step="fetch the sources"
    local trust="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"
    # A local archive is the user's own, and may be unsigned.
    [[ $mirror == file:* ]] && trust="trusted=yes"
    echo "deb-src [$trust] $mirror $suite main" >"$apt/sources.list"
    log="$qt_dir/$suite.fetch.log"
    if ! run_step apt-get -q "${apt_options[@]}" update >"$log" 2>&1 || grep -q '^[EW]: Failed to fetch' "$log"; then
        local reason
        reason=$(grep -E '^[EW]: ' "$log" | head -n 1)
        if [[ $reason == *" 404 "* || $reason == *"does not have a Release file"* ]]; then
            step_failed "the archive at $mirror has no suite \"$suite\"; the whole log is $log"
        else
            step_failed "apt-get update failed: ${reason:-$(tail -n 1 "$log")}; the whole log is $log"
        fi
        return 1
    fi
    version=$(known_version)
    [ -n "$version" ] || { step_failed "the archive at $mirror has no source package $source_package in $suite"; return 1; }
    package="$qt_dir/sources/$suite-$version"
    [ "$source_package" = "$LOADBED_QT_SOURCE" ] || package="$qt_dir/sources/$suite-$source_package-$version"
    refuse_link "$qt_dir/sources" && refuse_link "$package" || return 1
    [ -f "$package/.loadbed-sources" ] && { rm -f -- "$log"; return 0; }
    say "$suite: fetching $source_package $version"
    mkdir -p "$qt_dir/sources" || return 3
    local stale
    for stale in "$qt_dir/sources/.$suite-$version.partial."* "$package"; do
        [ -d "$stale" ] && refuse_link "$stale" && remove_tree "$stale"
    done
    partial=$(mktemp -d "$qt_dir/sources/.$suite-$version.partial.XXXXXX") || return 3
    # apt-get source downloads into the current directory.
    cd "$partial" || return 3
    # The source package of that name, not that of a binary package of the
    # name that the host has installed, maybe at another version.
    run_step apt-get -q "${apt_options[@]}" source --download-only --only-source "$source_package=$version" >>"$log" 2>&1
    local status=$?
    cd "$OLDPWD" || return 3
    if [ $status -ne 0 ]; then
        local origs=("$partial"/*.orig.tar.*)
        if [ -f "${origs[0]}" ] && debian_part_alone_missing "$log"; then
            say "$suite: the archive serves the upstream sources of $source_package $version but not its" \
                "Debian part: building those with the features of the suite's binary packages"
            upstream_tree "${origs[0]}" "$log" || { remove_tree "$partial"; partial=""; return 1; }
        else
            remove_tree "$partial"
            partial=""
            step_failed "apt-get source failed: $(grep -E '^E: ' "$log" | head -n 1); the whole log is $log"
            return 1
        fi
    elif ! run_step dpkg-source --no-check -x "$partial"/*.dsc "$partial/tree" >>"$log" 2>&1; then
        remove_tree "$partial"
        partial=""
        step_failed "dpkg-source cannot unpack it; the whole log is $log"
        return 1
    fi
    date -u +made=%Y-%m-%dT%H:%M:%SZ >"$partial/.loadbed-sources"
    mv -T -- "$partial" "$package" || { step_failed "cannot rename $partial to $package"; return 1; }
    partial=""
    rm -f -- "$log"
}

# Applies the series to the sources in DIRECTORY, naming the patch and the
# hunks that do not apply.
apply_series() {
    local directory=$1 name output
    while IFS= read -r name; do
        step="apply $name"
        [ -f "$patches/$name" ] || { step_failed "the series names $name, which $patches does not have"; return 1; }
        if ! output=$(patch -d "$directory" -p1 --forward --batch --no-backup-if-mismatch --reject-file=- \
                          -i "$patches/$name" 2>&1); then
            step_failed "$patches/$name does not apply to $source_package $version:"
            grep -E 'FAILED|^patching file|No file to patch|can.t find file|malformed|Reversed|already applied|Only garbage' \
                <<<"$output" | sed 's/^/    /' >&"$messages"
            return 1
        fi
    done < <(series_of "$patches")
}

check() {
    fetch || return
    local scratch
    step="check the series"
    [ -n "$(series_of "$patches")" ] || { say "$suite: no series to check; stock $source_package $version"; return 0; }
    scratch=$(mktemp -d "$qt_dir/.check.XXXXXX") || return 3
    partial=$scratch
    cp -a -- "$package/tree" "$scratch/source" || { step_failed "cannot copy $package/tree"; return 1; }
    apply_series "$scratch/source"
    local status=$?
    remove_tree "$scratch"
    partial=""
    [ $status -eq 0 ] && say "$suite: the series of $patches applies to $source_package $version"
    return $status
}

# A step of the build in the sandbox of the suite's root, with the tree at
# /qt: what the build writes is its build directory alone.
in_root() {
    local tree=$1
    shift
    run_step "$BASH" "$roots" run --qt --tmpfs /qt --ro-bind-at "$tree/source" /qt/source \
        --bind-at "$tree/build" /qt/build "$suite" \
        env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp LANG=C.UTF-8 \
        /bin/sh -c 'cd /qt/source && exec "$@"' sh "$@"
}

# cmake as Debian's packages of Qt run it, inside the root, with Debian's
# flags and a tree's own options after them; qtbase and a module both
# configure through it.
debian_cmake='
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    exec cmake -S /qt/source -B /qt/build -G Ninja --log-level=STATUS \
        -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_INSTALL_SYSCONFDIR=/etc -DCMAKE_INSTALL_LOCALSTATEDIR=/var -DCMAKE_INSTALL_RUNSTATEDIR=/run \
        -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DFETCHCONTENT_FULLY_DISCONNECTED=ON \
        -DCMAKE_LIBRARY_PATH="$multiarch" \
        -DCMAKE_INSTALL_PREFIX=/usr \
        "$@"'

# Configures qt6-wayland's tree as debian/rules does, against the root's
# qtbase packages: Debian's flags but its link-time optimization (see
# build_tree), no examples and no tests. Its layout is the installed Qt's,
# Debian's multiarch one, which assemble_prefix reads.
configure_module() {
    local tree=$1 log=$2
    say "$key: configuring against the root's qtbase (a few seconds)"
    in_root "$tree" /bin/sh -c "$debian_cmake" sh -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >>"$log" 2>&1 \
        || { step_failed "cmake failed; the whole log is $log"; return 1; }
}

# Builds the tree in DIRECTORY (source/ and build/) in the root: configures
# it as debian/rules does where it is new, then the targets.
build_tree() {
    local tree=$1 log=$2 started
    step="configure"
    started=$SECONDS
    if [ ! -f "$tree/build/build.ninja" ] && [ "$source_package" = "$wayland_source" ]; then
        configure_module "$tree" "$log" || return 1
        say "$key: configured in $((SECONDS - started)) s"
    elif [ ! -f "$tree/build/build.ninja" ]; then
        # The features as the package's own debian/rules sets them; where it
        # sets one two ways, for Linux or not, Linux's comes first.
        local features=() from
        if [ -f "$package/features" ]; then
            from="the binary package $(cat "$package/features-from")"
            mapfile -t features <"$package/features"
        else
            from="debian/rules"
            mapfile -t features < <(grep -o -- '-DFEATURE_[A-Za-z0-9_]*=[A-Za-z]*' "$tree/source/debian/rules" \
                                        | awk -F = '!seen[$1]++')
        fi
        [ ${#features[@]} -gt 0 ] \
            || { step_failed "the $from of $source_package $version sets no Qt features to configure with"; return 1; }
        say "$key: configuring with the features of $from (about 30 s)"
        # Debian's flags but its link-time optimization, which makes every
        # build, and each after a patch, a good deal longer; and Qt's own
        # layout rather than Debian's multiarch one, which puts lib/ and
        # plugins/ at the top of the build tree and gives the build a
        # plugin path (/usr/plugins) where the host's Qt keeps none: a
        # program on it loads only the build's plugins. No bill of
        # materials (Qt 6.8 on), which reads the attributions of the
        # third-party sources that a Debian tarball leaves out.
        in_root "$tree" /bin/sh -c "$debian_cmake" sh -DINSTALL_SYSCONFDIR=/etc/xdg -DBUILD_EXAMPLES=OFF \
            -DQT_GENERATE_SBOM=OFF "${features[@]}" >>"$log" 2>&1 \
            || { step_failed "cmake failed; the whole log is $log"; return 1; }
        say "$key: configured in $((SECONDS - started)) s"
    fi
    step="build"
    local build_targets=("${targets[@]}") target
    [ "$source_package" = "$wayland_source" ] && build_targets=()
    for target in "${wayland_targets[@]}"; do
        grep -q "^build $target: phony" "$tree/build/build.ninja" && build_targets+=("$target")
    done
    [ ${#build_targets[@]} -gt 0 ] \
        || { step_failed "the build of $source_package $version has none of ${wayland_targets[*]}; the whole log is $log"; return 1; }
    say "$key: building ${build_targets[*]}"
    started=$SECONDS
    local timing status
    # The CPU time of all that the build ran, taken in the sandbox, whose
    # processes are reaped there; written beside the cache, not in the tree,
    # which the build may write. The build's output goes to the log.
    timing=$(mktemp "$qt_dir/.times.XXXXXX") || return 3
    in_root "$tree" /bin/bash -c 'TIMEFORMAT="%U %S"; { time ninja -C /qt/build -j "$@" >&3 2>&3; } 3>&2 2>&1' \
        bash "${LOADBED_QT_JOBS:-$(nproc)}" "${build_targets[@]}" >"$timing" 2>>"$log"
    status=$?
    build_seconds=$((SECONDS - started))
    build_cpu_seconds=$(awk '{ printf "%d\n", $1 + $2 }' "$timing")
    rm -f -- "$timing"
    [ $status -eq 0 ] \
        || { step_failed "the build failed: $(grep -m 1 -E 'error:|FAILED:' "$log"); the whole log is $log"; return 1; }
}

# Makes the patched build in partial hold only what the series and its
# build changed: a tree of hard links to the stock build's files, and a
# file of its own wherever the build differs. A file that ninja or patch
# wrote has a time of its own, since the copy kept the stock build's, so a
# file with the stock one's size and time is the stock one's. The shared
# files are never written: an entry of the cache is built once, and a
# patched build starts from a copy of the stock files, not from the links.
keep_changes_alone() {
    local stock=$1 built="$partial/built"
    step="link the unchanged files to the stock build"
    # All within partial, which goes however this ends.
    mkdir -- "$built" && mv -- "$partial/source" "$partial/build" "$built/" || return 3
    listed_files "$stock" >"$partial/stock.files" && listed_files "$built" >"$partial/built.files" \
        && cp -al -- "$stock/source" "$stock/build" "$partial/" \
        && LC_ALL=C comm -23 "$partial/stock.files" "$partial/built.files" | cut -f 1 \
            | (cd "$partial" && xargs -r -d '\n' rm -f --) \
        && LC_ALL=C comm -13 "$partial/stock.files" "$partial/built.files" | cut -f 1 \
            | (cd "$built" && xargs -r -d '\n' cp -a --parents --remove-destination -t "$partial" --) \
        || { step_failed "cannot link $partial to $stock"; return 1; }
    remove_tree "$built"
    rm -f -- "$partial/stock.files" "$partial/built.files"
}

# The files and links of a build's tree, one a line, sorted: the path, then
# what tells a file from another (its type, size, time and link's target).
listed_files() {
    (cd "$1" && find source build \( -type f -o -type l \) -printf '%p\t%y %s %T@ %l\n' | LC_ALL=C sort)
}

# Makes the prefix qt/ of a qt6-wayland build in DIRECTORY: the root's
# qtbase libraries, copied as the suite's binary packages have them, and
# the client library and plugins that the build made, linked. What the
# test bed maps of Qt on Wayland is then all the prefix's, as the probe's
# --qt wants it; the rest of the root's qtbase comes from the path built
# into its libQt6Core, the system's. Sets qtbase_version, the version of
# those libraries.
assemble_prefix() {
    local tree=$1 root multiarch name made
    step="assemble the prefix"
    root=$("$BASH" "$roots" path --qt "$suite" 2>&1) || { step_failed "no root to take qtbase from: $root"; return 1; }
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH) || return 3
    mkdir -- "$tree/qt" "$tree/qt/lib" "$tree/qt/plugins" || return 3
    for name in "${prefix_libraries[@]}"; do
        # The library and its links, libQt6Core.so.6 to libQt6Core.so.6.4.2;
        # links are copied as links.
        cp -P -- "$root/usr/lib/$multiarch/libQt6$name.so.6"* "$tree/qt/lib/" \
            || { step_failed "the root $root has no libQt6$name"; return 1; }
    done
    find "$tree/build" -name 'libQt6WaylandClient.so.6*' -exec cp -P -l -t "$tree/qt/lib" -- {} + || return 3
    [ -f "$tree/qt/lib/libQt6WaylandClient.so.6" ] || { step_failed "the build made no libQt6WaylandClient"; return 1; }
    # Each plugin in the directory of its type, as the build laid them out.
    made=$(cd "$tree/build" && find . -path '*/plugins/*/*.so' -type f -printf '%P\n')
    local plugin
    for plugin in $made; do
        mkdir -p -- "$tree/qt/plugins/$(basename "$(dirname "$plugin")")" \
            && cp -l -- "$tree/build/$plugin" "$tree/qt/plugins/$(basename "$(dirname "$plugin")")/" || return 3
    done
    [ -f "$tree/qt/plugins/platforms/libqwayland-generic.so" ] \
        || { step_failed "the build made no platform plugin libqwayland-generic.so"; return 1; }
    qtbase_version=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' libqt6core6 2>/dev/null)
}

# The build of the key, made unless it is there; a patched one from a copy
# of the stock build.
build_key() {
    local stock_key=$1 final="$qt_dir/$key" log="$qt_dir/$key.log" names
    step="build"
    refuse_link "$final" || return 1
    lock "$key" || return 3
    if [ -f "$final/$output/qt.info" ] && [ "$(stat -c %U "$final/build")" = "$sandbox_user" ]; then
        say "$key: built already"
        return 0
    fi
    # One built when builds ran as root in the root: its files could be
    # anything, and are handed to nobody by a walk through them.
    [ -f "$final/$output/qt.info" ] && say "$key: building anew what was built before Qt built unprivileged"
    local stale
    for stale in "$qt_dir/.$key.partial."* "$final"; do
        [ -d "$stale" ] && refuse_link "$stale" || continue
        say "$key: removing the half-made build $stale"
        remove_tree "$stale"
    done
    step="make the root"
    local root_packages=""
    [ "$source_package" = "$wayland_source" ] && root_packages=$wayland_root_packages
    LOADBED_QT_ROOT_PACKAGES=$root_packages run_step "$BASH" "$roots" make --qt "$suite" \
        || { step_failed "no root to build in"; return 1; }
    partial=$(mktemp -d "$qt_dir/.$key.partial.XXXXXX") || return 3
    : >"$log"
    step="copy the sources"
    names=$(series_of "$patches" | tr '\n' ' ')
    if [ -z "$names" ]; then
        cp -a -- "$package/tree" "$partial/source" && mkdir -- "$partial/build" \
            && chown -h "$sandbox_user:$sandbox_group" -- "$partial/build" \
            || { step_failed "cannot copy $package/tree"; return 1; }
    else
        say "$key: starting from $qt_dir/$stock_key"
        cp -a -- "$qt_dir/$stock_key/source" "$qt_dir/$stock_key/build" "$partial/" \
            || { step_failed "cannot copy $qt_dir/$stock_key"; return 1; }
        rm -f -- "$partial/build/qt.info"
        apply_series "$partial/source" || return 1
    fi
    local build_seconds build_cpu_seconds qt_version qtbase_version=""
    build_tree "$partial" "$log" || return 1
    if [ -n "$names" ]; then
        keep_changes_alone "$qt_dir/$stock_key" || return 1
    fi
    if [ "$source_package" = "$wayland_source" ]; then
        assemble_prefix "$partial" || return 1
    fi
    qt_version=$(sed -n 's/.*QT_REPO_MODULE_VERSION "\([^"]*\)".*/\1/p' "$partial/source/.cmake.conf")
    # The build directory is the sandbox's, whose processes have all ended
    # with it: what it left in the place of qt.info is removed, and qt.info
    # is made anew (noclobber: O_EXCL, never through a link).
    local info="$partial/$output/qt.info"
    rm -f -- "$info.partial" "$info" || { step_failed "cannot write $info"; return 1; }
    {
        echo "suite=$suite"
        echo "source_package=$source_package"
        echo "debian_version=$version"
        [ -n "$qtbase_version" ] && echo "qtbase=libqt6core6 $qtbase_version"
        if [ -f "$package/features" ]; then
            echo "sources=upstream"
            echo "features=$(cat "$package/features-from")"
        else
            echo "sources=debian"
            echo "features=debian/rules"
        fi
        echo "qt_version=$qt_version"
        echo "patches=${names% }"
        echo "patches_sha256=$([ -n "$names" ] && series_checksum)"
        echo "build_seconds=$build_seconds"
        echo "build_cpu_seconds=$build_cpu_seconds"
        echo "built=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
    } | (set -o noclobber && cat >"$info.partial") \
        && mv -T -- "$info.partial" "$info" \
        && mv -T -- "$partial" "$final" || { step_failed "cannot rename $partial to $final"; return 1; }
    partial=""
    say "$key: built in $build_seconds s ($build_cpu_seconds s of CPU): $final/$output"
}

need_root_user() {
    [ "$(id -u)" -eq 0 ] && return 0
    if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
        # The caches stay the caller's, not root's: the builds' and the roots'.
        exec sudo LOADBED_QT_CACHE="$qt_dir" ${LOADBED_MIRROR:+LOADBED_MIRROR="$LOADBED_MIRROR"} \
            LOADBED_ROOTS="${LOADBED_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/loadbed/roots}" \
            "$BASH" "${BASH_SOURCE[0]}" "$@"
    fi
    say "building Qt needs root (its build dependencies go into a root, tools/roots/roots.sh): run it as root or with sudo"
    exit 3
}

[ $# -ge 1 ] || usage "no command given"
command=$1
shift
case $command in
    build) need_root_user "$command" "$@" ;;
    path | check | list) ;;
    *) usage "unknown command \"$command\"" ;;
esac
# The source package that a series is for, and that is built.
source_package=$LOADBED_QT_SOURCE
if [ "${1:-}" = --source ]; then
    [ $# -ge 2 ] && [[ $2 =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || usage "--source wants the name of a source package"
    [ "$command" = check ] || [ "$2" = "$LOADBED_QT_SOURCE" ] || [ "$2" = "$wayland_source" ] \
        || usage "$command builds $LOADBED_QT_SOURCE or $wayland_source, not $2"
    source_package=$2
    shift 2
fi
# Where a build's Qt is in its entry of the cache: qtbase's build tree, or
# the prefix of a qt6-wayland build.
output=build
[ "$source_package" = "$wayland_source" ] && output=qt
patches=""
if [ "${1:-}" = --patches ]; then
    [ $# -ge 2 ] || usage "--patches wants a directory"
    # A series that is not there yet is stock.
    [ -d "$2" ] && patches=$(cd "$2" && pwd)
    shift 2
fi
if [ "$command" = list ]; then
    [ $# -eq 0 ] && [ -z "$patches" ] || usage "list takes no suite and no patches"
    for info in "$qt_dir"/*/build/qt.info "$qt_dir"/*/qt/qt.info; do
        [ -f "$info" ] || continue
        build=$(dirname "$info")
        echo "$(basename "$(dirname "$build")")  Qt $(sed -n 's/^qt_version=//p' "$info")" \
             " patches: $(sed -n 's/^patches=//p' "$info")  $build"
    done
    exit 0
fi
[ $# -eq 1 ] || usage "$command wants one suite"
valid_suite_name "$1"
suite=$1
mkdir -p "$qt_dir" || { say "cannot make $qt_dir"; exit 3; }
# The trees are bound into the root by their full paths.
qt_dir=$(cd "$qt_dir" && pwd)
[ "$command" = path ] || loadbed_install_missing dpkg-dev patch || exit 3
if [ "$command" = build ]; then
    # Qt builds in the root's sandbox, or not at all.
    loadbed_install_missing bubblewrap && "$LOADBED_ROOT/tools/roots/enter-root.sh" --check || exit 3
fi
if [ -n "$(series_of "$patches")" ]; then
    series_key=$(series_checksum | cut -c 1-12)
else
    series_key=stock
fi
# The key of the build of the source package's VERSION with SERIES (stock
# or a checksum); qtbase's builds are named by the suite alone.
key_of() {
    if [ "$source_package" = "$LOADBED_QT_SOURCE" ]; then
        echo "$suite-$1-$2"
    else
        echo "$suite-$source_package-$1-$2"
    fi
}

case $command in
    path)
        version=$(known_version)
        key=$(key_of "$version" "$series_key")
        [ -n "$version" ] && [ -f "$qt_dir/$key/$output/qt.info" ] \
            || { package_named=""
                 [ "$source_package" = "$LOADBED_QT_SOURCE" ] || package_named=" of $source_package"
                 say "$suite: no complete build$package_named${patches:+ of the series in $patches} in $qt_dir"
                 exit 1; }
        echo "$qt_dir/$key/$output"
        exit 0
        ;;
    check)
        check
        exit
        ;;
esac
# A build that failed leaves its log, not its tree.
discard_partial() {
    local status=$?
    [ -n "$partial" ] && remove_tree "$partial"
    partial=""
    exit $status
}
fetch || exit
key=$(key_of "$version" stock)
if [ "$series_key" != stock ]; then
    # The stock build is where a patched one starts from.
    saved_patches=$patches
    patches=""
    build_key "" || discard_partial
    patches=$saved_patches
    key=$(key_of "$version" "$series_key")
fi
build_key "$(key_of "$version" stock)" || discard_partial
echo "$qt_dir/$key/$output"

# Sourced by roots.sh: making a root from the archive, and checking one that
# is there before anything is built in it. Uses roots.sh's state (suite,
# name, kind, step, partial, mirror, roots_dir) and its helpers (say,
# step_failed, run_step, lock_suite, refuse_link, in_root, remove_tree).
# tools/qt/qt.sh sources it too, for the archive (host_mirror) and the
# check of a suite in it (check_suite), with helpers of its own.

# The archive that the host's apt sources name for the host's own release
# (not its security or updates suites), from one-line and deb822 files alike.
host_mirror() {
    local codename file
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 1
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v codename="$codename" -v deb822="$([[ $file == *.sources ]] && echo 1 || echo 0)" '
            function take(types, uris, suites, enabled) {
                if (types !~ /(^|[ \t])deb([ \t]|$)/ || enabled == "no") return
                if ((" " suites " ") !~ ("[ \t]" codename "[ \t]")) return
                sub(/^[ \t]+/, "", uris)
                sub(/[ \t].*/, "", uris)
                print uris
                found = 1
                exit
            }
            !deb822 {
                sub(/#.*/, "")
                if ($1 != "deb") next
                field = 2
                if ($field ~ /^\[/) {
                    while (field <= NF && $field !~ /\]$/) field++
                    field++
                }
                take("deb", $field, $(field + 1), "")
                next
            }
            /^#/ { next }
            /^[ \t]*$/ { take(types, uris, suites, enabled); types = uris = suites = enabled = ""; next }
            tolower($1) == "types:" { $1 = ""; types = $0 }
            tolower($1) == "uris:" { $1 = ""; uris = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "enabled:" { enabled = tolower($2) }
            END { if (deb822 && !found) take(types, uris, suites, enabled) }
        ' "$file"
    done | head -n 1 | sed 's:/*$::'
}

# The archive's release file for the suite: tells an unknown suite from an
# archive that cannot be reached before mmdebstrap is started. Sets the
# suite's code name.
check_suite() {
    step="check the suite in the archive"
    local download status file
    download=$(mktemp -d) || return 1
    # apt's downloads run as _apt, which must be able to write there.
    chmod 755 "$download"
    for file in InRelease Release; do
        run_step /usr/lib/apt/apt-helper -o Acquire::Retries=1 download-file \
            "$mirror/dists/$suite/$file" "$download/$file" >"$download/log" 2>&1
        status=$?
        [ $status -eq 0 ] && break
    done
    if [ $status -ne 0 ]; then
        local reason
        reason=$(grep '^E: ' "$download/log" | head -n 1)
        rm -rf -- "$download"
        if [[ $reason == *" 404 "* || $reason == *"File not found"* ]]; then
            step_failed "the archive at $mirror has no suite \"$suite\""
        else
            step_failed "cannot reach the archive at $mirror: ${reason#E: }"
        fi
        return 1
    fi
    codename=$(sed -n 's/^Codename: *//p' "$download/$file" | head -n 1)
    rm -rf -- "$download"
}

# Tells what is wrong with a finished root, or nothing; before anything is
# built there, so that a build fails only for the sources' sake. Returns 2,
# with the names in missing_packages, for a root made before the build
# needed some of its packages: that one can be brought up to date.
missing_packages=""
verify_root() {
    local root=$1 remedy="remove it with: bash tools/roots/roots.sh remove $(kind_option)$suite (the next run makes it anew)"
    step="check the root"
    [ -f "$root/.loadbed-root" ] \
        || { step_failed "$root was not made by this script; $remedy"; return 1; }
    local architecture
    architecture=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Architecture}' dpkg 2>/dev/null)
    [ "$architecture" = "$host_architecture" ] \
        || { step_failed "the root at $root is for ${architecture:-no known} architecture, this machine is" \
                         "$host_architecture; $remedy"; return 1; }
    # A bare root has only what mmdebstrap's minbase brings.
    [ "$kind" = bare ] && return 0
    local installed missing="" package
    installed=" $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Status}:${Package} ' 2>/dev/null) "
    for package in $(root_packages); do
        [[ $installed == *" installed:$package "* ]] || missing+="${missing:+ }$package"
    done
    missing_packages=$missing
    [ -z "$missing" ] || return 2
    # Asked of the root's own shell, in its sandbox.
    local said
    said=$(in_root /bin/sh -c \
               'for tool in c++ cmake ninja pkg-config; do command -v "$tool" >/dev/null || echo "$tool"; done' 2>&1) \
        || { step_failed "cannot run the root's shell in its sandbox: $said"; return 1; }
    missing=$(echo $said)
    [ -z "$missing" ] \
        || { step_failed "the root at $root is damaged, it has no $missing; $remedy"; return 1; }
}

# Installs into a root what the build has come to need since it was made,
# with apt as mmdebstrap would have; the archive is the one it was made from.
add_packages() {
    local root=$1 log="$roots_dir/.$name.log"
    lock_suite || return 3
    step="add packages"
    say "$name: adding the packages the build now needs: $missing_packages"
    if ! in_root --apt /bin/sh -c 'apt-get update -q && apt-get install -y -q --no-install-recommends "$@"' \
            sh $missing_packages >"$log" 2>&1; then
        step_failed "apt-get failed: $(grep -E '^E: ' "$log" | head -n 2 | tr '\n' ' ')the whole log is $log"
        return 1
    fi
    rm -f -- "$log"
    verify_root "$root"
    case $? in
        0) ;;
        2) step_failed "the root at $root still lacks $missing_packages after apt-get"; return 1 ;;
        *) return 1 ;;
    esac
}

# What a root is made with beyond minbase.
root_packages() {
    case $kind in
        bare) ;;
        # And what tools/qt/qt.sh's build of a package other than qtbase
        # asks for, kept from then on: qtbase's own development packages.
        qt) echo "${LOADBED_QT_BUILD_PACKAGES[@]}" ${LOADBED_QT_ROOT_PACKAGES:-} ;;
        *) echo "${LOADBED_BUILD_PACKAGES[@]}" ;;
    esac
}

make_root() {
    local root="$roots_dir/$name"
    step="check the root"
    refuse_link "$root" || return 1
    # A build changes the root; make alone only looks at a root that is there.
    if [ "$command" = make ]; then
        lock_suite --shared || return 3
    else
        lock_suite || return 3
    fi
    # Making it takes the lock alone; another run may have made it meanwhile.
    [ -d "$root" ] || lock_suite || return 3
    if [ -d "$root" ]; then
        verify_root "$root"
        case $? in
            0) ;;
            2) add_packages "$root" || return 1 ;;
            *) return 1 ;;
        esac
        say "$name: reusing the root at $root"
        return 0
    fi
    # Left by a run that was killed outright; with the lock held, no run is
    # making them any more.
    local stale
    for stale in "$roots_dir/.$name.partial."*; do
        [ -d "$stale" ] && refuse_link "$stale" || continue
        say "$name: removing the half-made root $stale"
        remove_tree "$stale"
    done

    local codename
    check_suite || return 1
    step="make the root"
    say "$name: making a root in $root (mmdebstrap, about a minute$([ "$kind" = bare ] || echo " and 1 GB"))"
    partial=$(mktemp -d "$roots_dir/.$name.partial.XXXXXX") || return 3
    local log="$roots_dir/.$name.log" options packages="" sources=("$mirror")
    options=(--variant=minbase --mode=root --format=directory --architectures="$host_architecture")
    packages=$(root_packages | tr ' ' ,)
    [ -z "$packages" ] || options+=(--include="$packages")
    if [ "$kind" = qt ]; then
        # The source packages of the same archive, whose qtbase names the
        # build dependencies; apt in the root knows them from then on.
        sources=("deb $mirror $suite main" "deb-src $mirror $suite main")
        options+=(--customize-hook="chroot \"\$1\" apt-get build-dep -y -q --no-install-recommends $LOADBED_QT_SOURCE")
    fi
    if [ "$codename" = sid ]; then
        # sid's release file is replaced a few times a day; an archive that
        # keeps an older copy of it serves one past its Valid-Until date,
        # which apt refuses. A stable release has no such date.
        options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    fi
    # mmdebstrap mounts /proc, /sys and /dev in the root while it works:
    # in namespaces of its own, those mounts and whatever it started end
    # with it, also when it is killed.
    if ! run_step unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
            mmdebstrap "${options[@]}" "$suite" "$partial" "${sources[@]}" >"$log" 2>&1; then
        remove_tree "$partial"
        partial=""
        local reason
        reason=$(grep -E '^E: ' "$log" | grep -v 'mmdebstrap failed\|run_chroot failed' | tail -n 3 | tr '\n' ' ')
        step_failed "mmdebstrap failed: ${reason:-$(tail -n 1 "$log")}; the whole log is $log"
        return 1
    fi
    # The sandbox's user reaches the root's tree, and makes nothing in it:
    # where a Qt build tree is seen inside (tools/qt/qt.sh) is made while
    # the root is the script's alone.
    chmod 755 "$partial" || { step_failed "cannot open $partial to the sandbox's user"; return 1; }
    if [ "$kind" = qt ]; then
        mkdir -- "$partial/qt" || { step_failed "cannot make the root's /qt"; return 1; }
    fi
    {
        echo "suite=$suite"
        echo "codename=$codename"
        echo "architecture=$host_architecture"
        echo "mirror=$mirror"
        echo "made=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
        echo "packages=$packages"
    } >"$partial/.loadbed-root"
    mv -T -- "$partial" "$root" || { step_failed "cannot rename $partial to $root"; return 1; }
    partial=""
    rm -f -- "$log"
    say "$name: made the root at $root"
}

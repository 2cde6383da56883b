#!/bin/sh
# Stands in for mmdebstrap in tests/roots: makes, in a moment, a root that
# passes the checks of tools/roots/roots.sh: the host's sh, sleep and env with
# their libraries, a dpkg database that names the packages asked for, and
# stand-ins for the build tools. Called as mmdebstrap is
# (OPTION... SUITE TARGET MIRROR...), or by the test to make a root itself.
#   FAKE_MMDEBSTRAP_LOG   file that each call's arguments are appended to
#   FAKE_MMDEBSTRAP       "fail": fail as for a package the suite lacks;
#                         "hang": start, then wait until killed
#   FAKE_ARCHITECTURE     the root's architecture (default the host's)
#   FAKE_TOOLS_MISSING    build tools to leave out ("c++")
#   FAKE_CMAKE            what cmake does in the root: "fail", or "hang"
#                         (it writes /loadbed/build/cmake-started first)
set -eu

[ -z "${FAKE_MMDEBSTRAP_LOG:-}" ] || echo "$*" >>"$FAKE_MMDEBSTRAP_LOG"
packages=""
target=""
suite=""
for argument in "$@"; do
    case $argument in
        --include=*) packages=$(echo "${argument#--include=}" | tr ',' ' ') ;;
        -*) ;;
        *)
            if [ -z "$suite" ]; then
                suite=$argument
            elif [ -z "$target" ]; then
                target=$argument
            fi
            ;;
    esac
done

if [ "${FAKE_MMDEBSTRAP:-}" = fail ]; then
    echo "E: Unable to locate package qt6-base-dev" >&2
    echo "E: apt-get install failed" >&2
    exit 1
fi
mkdir -p "$target/usr/bin" "$target/usr/lib" "$target/usr/lib64" "$target/var/lib/dpkg" \
    "$target/proc" "$target/tmp" "$target/dev/shm" "$target/root" "$target/etc"
# As mmdebstrap leaves it: a / that everyone may enter, and /dev/null.
chmod 755 "$target"
mknod -m 666 "$target/dev/null" c 1 3
ln -s usr/bin "$target/bin"
ln -s usr/lib "$target/lib"
ln -s usr/lib64 "$target/lib64"
for program in /bin/sh /bin/sleep /usr/bin/env; do
    cp -L "$program" "$target$program"
    for library in $(ldd "$program" | grep -o '/[^ ]*'); do
        mkdir -p "$target$(dirname "$library")"
        cp -L "$library" "$target$library"
    done
done
if [ "${FAKE_MMDEBSTRAP:-}" = hang ]; then
    touch "$target/mmdebstrap-started"
    exec sleep 300
fi

architecture=${FAKE_ARCHITECTURE:-$(dpkg --print-architecture)}
for package in dpkg $packages; do
    printf 'Package: %s\nStatus: install ok installed\nMaintainer: loadbed\nArchitecture: %s\nVersion: 1\nDescription: stand-in\n\n' \
        "$package" "$architecture"
done >"$target/var/lib/dpkg/status"

# apt-get in the root: "install" marks the packages named as installed.
cat >"$target/usr/bin/apt-get" <<EOF
#!/bin/sh
[ "\$1" = install ] || exit 0
for package in "\$@"; do
    case \$package in
        install | -*) ;;
        *) printf 'Package: %s\\nStatus: install ok installed\\nArchitecture: %s\\nVersion: 1\\n\\n' \\
               "\$package" "$architecture" >>/var/lib/dpkg/status ;;
    esac
done
EOF
chmod +x "$target/usr/bin/apt-get"

case ${FAKE_CMAKE:-} in
    fail) cmake='echo "CMake Error: Qt6 not found" >&2; exit 1' ;;
    hang) cmake=': >/loadbed/build/cmake-started; exec sleep 300' ;;
    *) cmake='exit 0' ;;
esac
for tool in c++ cmake ninja pkg-config; do
    case " ${FAKE_TOOLS_MISSING:-} " in
        *" $tool "*) continue ;;
    esac
    if [ "$tool" = cmake ]; then
        printf '#!/bin/sh\n%s\n' "$cmake" >"$target/usr/bin/$tool"
    else
        printf '#!/bin/sh\nexit 0\n' >"$target/usr/bin/$tool"
    fi
    chmod +x "$target/usr/bin/$tool"
done

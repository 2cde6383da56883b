#!/bin/sh
# Makes, in a moment, a root for building Qt that tools/qt/qt.sh accepts: the
# root of tests/roots/fake-mmdebstrap.sh with the packages of roots.sh --qt,
# the host's programs that qt.sh runs inside, and stand-ins for Debian's
# build tools and for cmake and ninja, which build nothing:
#   cmake  writes /qt/build/build.ninja and its arguments to
#          /qt/build/cmake-arguments
#   ninja  "compiles" each file under /qt/source/src that changed since its
#          last run, one line in /qt/build/compiled, and makes the build's
#          lib/ and plugins/ (for sources with src/client, qt6-wayland's,
#          the client library and plugins where a module's build puts them,
#          as cmake's build.ninja names their targets); it fails when the sources have a file named
#          fail-the-build, and waits to be killed when they have
#          hang-the-build (writing /qt/build/ninja-started first); when
#          they have leave-links, it leaves links to the file that it
#          names where the script writes after a build: the build's
#          qt.info, qt.info.partial and /qt/.times.
#   fake-qt-root.sh ROOT
set -eu

root=$1
here=$(cd "$(dirname "$0")" && pwd)
packages=$(bash -c 'source "$1" && IFS=, && echo "${LOADBED_QT_BUILD_PACKAGES[*]}"' bash "$here/../../scripts/setup.sh")
"$here/../roots/fake-mmdebstrap.sh" --include="$packages" bookworm "$root" unused

for program in /bin/bash /bin/mkdir /usr/bin/find /usr/bin/touch /bin/cat /bin/sleep /bin/ln; do
    cp -L "$program" "$root/usr/bin/"
    for library in $(ldd "$program" | grep -o '/[^ ]*'); do
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library"
    done
done

# The suite's qtbase libraries, as its binary packages install them.
mkdir -p "$root/usr/lib/x86_64-linux-gnu"
for library in Core Gui Widgets DBus; do
    echo "libQt6$library" >"$root/usr/lib/x86_64-linux-gnu/libQt6$library.so.6.4.2"
    ln -s "libQt6$library.so.6.4.2" "$root/usr/lib/x86_64-linux-gnu/libQt6$library.so.6"
done
printf 'Package: libqt6core6\nStatus: install ok installed\nArchitecture: amd64\nVersion: 6.4.2+dfsg-10\n\n' \
    >>"$root/var/lib/dpkg/status"

printf '#!/bin/sh\n' >"$root/usr/bin/dpkg-buildflags"
printf '#!/bin/sh\necho x86_64-linux-gnu\n' >"$root/usr/bin/dpkg-architecture"
cat >"$root/usr/bin/cmake" <<'EOF'
#!/bin/sh
mkdir -p /qt/build
echo "$*" >/qt/build/cmake-arguments
if [ -d /qt/source/src/client ]; then
    for target in WaylandClient QWaylandIntegrationPlugin QWaylandXdgShellIntegrationPlugin; do
        echo "build $target: phony"
    done >/qt/build/build.ninja
else
    : >/qt/build/build.ninja
fi
EOF
cat >"$root/usr/bin/ninja" <<'EOF'
#!/bin/sh
build=/qt/build
if [ -e /qt/source/hang-the-build ]; then
    : >"$build/ninja-started"
    exec sleep 300
fi
if [ -e /qt/source/fail-the-build ]; then
    echo "FAILED: src/corelib/CMakeFiles/Core.dir/kernel/qobject.cpp.o"
    echo "qobject.cpp:1:1: error: a stand-in's failure"
    exit 1
fi
if [ -e /qt/source/leave-links ]; then
    target=$(cat /qt/source/leave-links)
    for place in "$build/qt.info" "$build/qt.info.partial" /qt/.times; do
        ln -sf "$target" "$place"
    done
fi
if [ -e "$build/.built" ]; then
    find /qt/source/src -type f -newer "$build/.built" >>"$build/compiled"
else
    find /qt/source/src -type f >>"$build/compiled"
fi
echo "run" >>"$build/compiled"
if [ -d /qt/source/src/client ]; then
    lib=$build/lib/x86_64-linux-gnu
    mkdir -p "$lib/qt6/plugins/platforms" "$lib/qt6/plugins/wayland-shell-integration"
    echo client >"$lib/libQt6WaylandClient.so.6.4.2"
    ln -sf libQt6WaylandClient.so.6.4.2 "$lib/libQt6WaylandClient.so.6"
    : >"$lib/qt6/plugins/platforms/libqwayland-generic.so"
    : >"$lib/qt6/plugins/wayland-shell-integration/libxdg-shell.so"
else
    mkdir -p "$build/lib" "$build/plugins/platforms"
    : >"$build/lib/libQt6Core.so.6"
    : >"$build/plugins/platforms/libqxcb.so"
fi
touch "$build/.built"
EOF
chmod +x "$root/usr/bin/dpkg-buildflags" "$root/usr/bin/dpkg-architecture" "$root/usr/bin/cmake" "$root/usr/bin/ninja"
# Where roots.sh make --qt has the build trees seen.
mkdir -p "$root/qt"
echo "suite=bookworm" >"$root/.loadbed-root"

#!/bin/sh
# Makes an archive for tests/qt in a moment: bookworm with the source
# packages qt6-base and qt6-wayland 6.4.2 of a few files where Qt has them,
# which apt-get source fetches and dpkg-source unpacks as it would Debian's,
# and trixie with no
# source packages at all, and sid with a qtbase whose Debian part the
# archive lacks. Unsigned, as a local archive (file:) may be.
#   fake-archive.sh ARCHIVE
set -eu

archive=$1
pool=$archive/pool/main/q/qt6-base
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$pool" "$tree/qt6-base-6.4.2/debian/source" \
    "$tree/qt6-base-6.4.2/src/plugins/platforms/xcb" "$tree/qt6-base-6.4.2/src/corelib/kernel"
cd "$tree/qt6-base-6.4.2"
echo 'set(QT_REPO_MODULE_VERSION "6.4.2")' >.cmake.conf
printf '// the xcb event dispatcher\nint xcbEvents()\n{\n    return 0;\n}\n' \
    >src/plugins/platforms/xcb/qxcbeventdispatcher.cpp
printf '// the glib event dispatcher\nint glibEvents()\n{\n    return 0;\n}\n' \
    >src/corelib/kernel/qeventdispatcher_glib.cpp
echo '3.0 (native)' >debian/source/format
printf 'Source: qt6-base\nMaintainer: loadbed <loadbed@localhost>\n\nPackage: qt6-base-dev\nArchitecture: any\nDescription: stand-in\n' \
    >debian/control
printf 'qt6-base (6.4.2) bookworm; urgency=medium\n\n  * Stand-in.\n\n -- loadbed <loadbed@localhost>  Fri, 25 Dec 2026 12:00:00 +0000\n' \
    >debian/changelog
# The features as Debian's sets them, one of them for Linux or not.
cat >debian/rules <<'EOF'
#!/usr/bin/make -f
ifeq ($(DEB_HOST_ARCH_OS),linux)
	extra_cmake_args += -DFEATURE_sctp=ON
else
	extra_cmake_args += -DFEATURE_sctp=OFF
endif
%:
	dh $@
override_dh_auto_configure:
	dh_auto_configure -- \
		-DFEATURE_dbus_linked=ON \
		-DFEATURE_accessibility=ON \
		-DFEATURE_glib=ON \
		$(extra_cmake_args)
EOF
chmod +x debian/rules
cd "$tree"
dpkg-source -b qt6-base-6.4.2 >/dev/null 2>&1
mv qt6-base_6.4.2.dsc qt6-base_6.4.2.tar.xz "$pool/"

# qt6-wayland, whose debian/rules sets no features.
wayland_pool=$archive/pool/main/q/qt6-wayland
mkdir -p "$wayland_pool" "$tree/qt6-wayland-6.4.2/debian/source" "$tree/qt6-wayland-6.4.2/src/client" \
    "$tree/qt6-wayland-6.4.2/src/plugins/shellintegration/xdg-shell"
cd "$tree/qt6-wayland-6.4.2"
echo 'set(QT_REPO_MODULE_VERSION "6.4.2")' >.cmake.conf
printf '// the display\nint flush()\n{\n    return 0;\n}\n' >src/client/qwaylanddisplay.cpp
printf '// the xdg shell\nint activate()\n{\n    return 0;\n}\n' \
    >src/plugins/shellintegration/xdg-shell/qwaylandxdgshell.cpp
echo '3.0 (native)' >debian/source/format
printf 'Source: qt6-wayland\nMaintainer: loadbed <loadbed@localhost>\n\nPackage: qt6-wayland\nArchitecture: any\nDescription: stand-in\n' \
    >debian/control
printf 'qt6-wayland (6.4.2) bookworm; urgency=medium\n\n  * Stand-in.\n\n -- loadbed <loadbed@localhost>  Fri, 25 Dec 2026 12:00:00 +0000\n' \
    >debian/changelog
printf '#!/usr/bin/make -f\n%%:\n\tdh $@\n' >debian/rules
chmod +x debian/rules
cd "$tree"
dpkg-source -b qt6-wayland-6.4.2 >/dev/null 2>&1
mv qt6-wayland_6.4.2.dsc qt6-wayland_6.4.2.tar.xz "$wayland_pool/"

checksums() {
    algorithm=$1
    shift
    for file in "$@"; do
        echo " $("${algorithm}sum" "$file" | cut -d ' ' -f 1) $(stat -c %s "$file") $(basename "$file")"
    done
}
# The entry of source package PACKAGE 6.4.2 with its binary BINARY.
entry() {
    package=$1
    printf 'Package: %s\nBinary: %s\nVersion: 6.4.2\nMaintainer: loadbed <loadbed@localhost>\n' "$package" "$2"
    printf 'Architecture: any\nFormat: 3.0 (native)\nDirectory: pool/main/q/%s\n' "$package"
    echo "Files:"
    checksums md5 "$archive/pool/main/q/$package/${package}_6.4.2.dsc" "$archive/pool/main/q/$package/${package}_6.4.2.tar.xz"
    echo "Checksums-Sha256:"
    checksums sha256 "$archive/pool/main/q/$package/${package}_6.4.2.dsc" "$archive/pool/main/q/$package/${package}_6.4.2.tar.xz"
}
index() {
    entry qt6-base qt6-base-dev
    echo
    entry qt6-wayland qt6-wayland
}
# sid: the upstream tarball of qt6-base 6.11.2+dfsg-7 without its Debian
# part (the index names a description and a debian.tar.xz that the pool
# lacks), and the binary package qt6-base-dev whose qmake modules list the
# features it was built with.
sid_pool=$archive/pool/main/q/qt6-base-sid
upstream=$tree/upstream/qtbase-everywhere-src-6.11.2
modules=$tree/dev/usr/lib/x86_64-linux-gnu/qt6/mkspecs/modules
mkdir -p "$sid_pool" "$upstream/src/plugins/sqldrivers" "$modules" "$tree/dev/DEBIAN"
echo 'set(QT_REPO_MODULE_VERSION "6.11.2")' >"$upstream/.cmake.conf"
printf 'qt_feature("system-sqlite" PRIVATE\n    LABEL "Using system SQLite")\n' \
    >"$upstream/src/plugins/sqldrivers/configure.cmake"
tar -c -J -f "$sid_pool/qt6-base_6.11.2+dfsg.orig.tar.xz" -C "$tree/upstream" qtbase-everywhere-src-6.11.2
printf 'QT.core.enabled_features = clock-monotonic glib\nQT.core.disabled_features = jemalloc c++20 ltcg\n' \
    >"$modules/qt_lib_core.pri"
printf 'QT.gui_private.enabled_features = accessibility-atspi-bridge xcb-glx\n' >"$modules/qt_lib_gui_private.pri"
printf 'Package: qt6-base-dev\nVersion: 6.11.2+dfsg-7\nArchitecture: amd64\nMaintainer: loadbed <loadbed@localhost>\nDescription: stand-in\n' \
    >"$tree/dev/DEBIAN/control"
deb=$sid_pool/qt6-base-dev_6.11.2+dfsg-7_amd64.deb
dpkg-deb --root-owner-group -Zxz -b "$tree/dev" "$deb" >/dev/null
missing=$(printf 'missing' | sha256sum | cut -d ' ' -f 1)
sid_index() {
    printf 'Package: qt6-base\nBinary: qt6-base-dev\nVersion: 6.11.2+dfsg-7\nMaintainer: loadbed <loadbed@localhost>\n'
    printf 'Architecture: any\nFormat: 3.0 (quilt)\nDirectory: pool/main/q/qt6-base-sid\n'
    echo "Checksums-Sha256:"
    echo " $missing 7 qt6-base_6.11.2+dfsg-7.dsc"
    checksums sha256 "$sid_pool/qt6-base_6.11.2+dfsg.orig.tar.xz"
    echo " $missing 7 qt6-base_6.11.2+dfsg-7.debian.tar.xz"
}
sid_packages() {
    printf 'Package: qt6-base-dev\nSource: qt6-base\nVersion: 6.11.2+dfsg-7\nArchitecture: amd64\n'
    printf 'Maintainer: loadbed <loadbed@localhost>\nDescription: stand-in\n'
    echo "Filename: pool/main/q/qt6-base-sid/$(basename "$deb")"
    echo "Size: $(stat -c %s "$deb")"
    echo "SHA256: $(sha256sum "$deb" | cut -d ' ' -f 1)"
}
for suite in bookworm trixie sid; do
    dists=$archive/dists/$suite
    mkdir -p "$dists/main/source" "$dists/main/binary-amd64"
    : >"$dists/main/binary-amd64/Packages"
    case $suite in
        bookworm) index >"$dists/main/source/Sources" ;;
        sid)
            sid_index >"$dists/main/source/Sources"
            sid_packages >"$dists/main/binary-amd64/Packages"
            ;;
        *) : >"$dists/main/source/Sources" ;;
    esac
    {
        printf 'Origin: Debian\nSuite: %s\nCodename: %s\nComponents: main\nArchitectures: amd64\n' "$suite" "$suite"
        echo "Date: $(LC_ALL=C date -u -R)"
        echo "SHA256:"
        for file in main/source/Sources main/binary-amd64/Packages; do
            (cd "$dists" && echo " $(sha256sum "$file" | cut -d ' ' -f 1) $(stat -c %s "$file") $file")
        done
    } >"$dists/Release"
done

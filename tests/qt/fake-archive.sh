#!/bin/sh
# Makes an archive for tests/qt in a moment: bookworm with a source package
# qt6-base 6.4.2 of a few files where Qt has them, which apt-get source
# fetches and dpkg-source unpacks as it would Debian's, and trixie with no
# source packages at all. Unsigned, as a local archive (file:) may be.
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

checksums() {
    algorithm=$1
    shift
    for file in "$@"; do
        echo " $("${algorithm}sum" "$file" | cut -d ' ' -f 1) $(stat -c %s "$file") $(basename "$file")"
    done
}
index() {
    printf 'Package: qt6-base\nBinary: qt6-base-dev\nVersion: 6.4.2\nMaintainer: loadbed <loadbed@localhost>\n'
    printf 'Architecture: any\nFormat: 3.0 (native)\nDirectory: pool/main/q/qt6-base\n'
    echo "Files:"
    checksums md5 "$pool/qt6-base_6.4.2.dsc" "$pool/qt6-base_6.4.2.tar.xz"
    echo "Checksums-Sha256:"
    checksums sha256 "$pool/qt6-base_6.4.2.dsc" "$pool/qt6-base_6.4.2.tar.xz"
}
for suite in bookworm trixie; do
    dists=$archive/dists/$suite
    mkdir -p "$dists/main/source"
    if [ "$suite" = bookworm ]; then
        index >"$dists/main/source/Sources"
    else
        : >"$dists/main/source/Sources"
    fi
    {
        printf 'Origin: Debian\nSuite: %s\nCodename: %s\nComponents: main\nArchitectures: amd64\n' "$suite" "$suite"
        echo "Date: $(LC_ALL=C date -u -R)"
        echo "SHA256:"
        (cd "$dists" && echo " $(sha256sum main/source/Sources | cut -d ' ' -f 1) $(stat -c %s main/source/Sources) main/source/Sources")
    } >"$dists/Release"
done

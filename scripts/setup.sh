# Sourced by the scripts beside it: installs what is missing and builds.
# Nothing is asked of apt when every package is already there.

LOADBED_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What it takes to build the program and its tools and to run them on a
# private desktop: an X server, a window manager, a session bus, and the
# accessibility bus for the runs under a screen reader; and for the Wayland
# desktop, a headless sway with Qt's Wayland platform plugins. The roots of
# other releases (tools/roots/roots.sh) are made with these and run the
# end-to-end tests, one of which tells with xprop when openbox has announced
# itself. help2man makes the tools' manual pages from their --help.
LOADBED_BUILD_PACKAGES=(
    cmake g++ ninja-build pkg-config help2man
    qt6-base-dev qtbase5-dev
    libxcb1-dev libxcb-xtest0-dev libxcb-damage0-dev libxcb-keysyms1-dev libxcb-xinput-dev x11proto-dev
    libwayland-dev libwayland-bin libxkbcommon-dev
    xvfb openbox dbus-daemon at-spi2-core fonts-dejavu-core x11-utils
    sway qt6-wayland qtwayland5
)

# Qt's own sources that tools/qt/qt.sh builds, and what its root for that
# has beyond their build dependencies: the tools that unpack, patch and
# build a Debian source package.
LOADBED_QT_SOURCE=qt6-base
LOADBED_QT_BUILD_PACKAGES=(
    build-essential dpkg-dev patch
)

# What the benchmark needs on top of the build: its cross-check types with
# xdotool and reads the probe's JSON with jq.
LOADBED_BENCH_PACKAGES=(
    xdotool jq
)

# What the whole test suite needs on top of that. dbus-x11 is on most
# desktops, and with it a program that finds no session bus starts one of
# its own: the tests must hold with it. mmdebstrap makes the roots of other
# releases that the suite builds and tests in (tools/roots/roots.sh), and
# bubblewrap is the sandbox that whatever runs in a root runs in.
# python3-jsonschema checks a real report against the probe's schema.
# ccache keeps the suite's builds of unchanged sources quick.
LOADBED_TEST_PACKAGES=(
    clang-tidy cppcheck clazy valgrind python3 python3-jsonschema dbus-x11 mmdebstrap bubblewrap ccache
)

# What the Debian package takes on top of the build: the tools' manual
# pages are made from their --help, CPack computes the dependencies with
# dpkg-shlibdeps, and the package's test makes a fresh root (and checks it
# in its sandbox) and checks the package against Debian's policy with
# lintian.
LOADBED_PACKAGE_PACKAGES=(
    help2man dpkg-dev file mmdebstrap bubblewrap lintian
)

loadbed_install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        # sudo may ask for a password only where someone can type it.
        if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
            sudo=(sudo)
        else
            echo "loadbed: these Debian packages are missing: ${missing[*]}" >&2
            echo "loadbed: install them as root: apt-get install ${missing[*]}" >&2
            return 1
        fi
    fi
    echo "loadbed: installing ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -q >&2 || return 1
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# loadbed_build PRESET [cmake options...]
loadbed_build() {
    local preset=$1
    shift
    local werror=OFF launcher=()
    [ -n "${CI:-}" ] && werror=ON
    # A compiler cache where there is one: the suite builds the same sources
    # in several presets, and again on every run from a fresh clone. Paths
    # below the sources are hashed relative to them, and not the build's own
    # directory, so that one clone's objects serve the next; their debug
    # information may then name the directory of the clone that made them.
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    (cd "$LOADBED_ROOT" && cmake --preset "$preset" -DLOADBED_WERROR="$werror" "${launcher[@]}" "$@" >/dev/null) \
        || return 1
    CCACHE_BASEDIR=$LOADBED_ROOT CCACHE_NOHASHDIR=1 cmake --build "$LOADBED_ROOT/build/$preset" --parallel || return 1
}

# loadbed_build_packaged PRESET: built with the flags of a Debian package,
# hardening and all, as the package and the suite's tests of it are.
loadbed_build_packaged() {
    local preset=$1 name
    local -A flags
    for name in CPPFLAGS CXXFLAGS CFLAGS LDFLAGS; do
        # dpkg-buildflags maps the directory it runs in out of the debug
        # information: the sources', wherever it is called from.
        flags[$name]=$(cd "$LOADBED_ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$name") \
            || return 1
    done
    loadbed_build "$preset" -DCMAKE_CXX_FLAGS="${flags[CPPFLAGS]} ${flags[CXXFLAGS]}" \
        -DCMAKE_C_FLAGS="${flags[CPPFLAGS]} ${flags[CFLAGS]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[LDFLAGS]}"
}

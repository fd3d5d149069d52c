# Shared by scripts/test and scripts/demo: installs what the build needs, only what is missing.
VELK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

VELK_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-private-dev qt6-svg-dev qcoro-qt6-dev libgl-dev
    libcurl4-openssl-dev libssl-dev openssl libcpp-httplib-dev
    fonts-noto-cjk xvfb xauth xdg-utils xdotool dbus-daemon ccache
    at-spi2-core python3-pyatspi
    libsecret-1-dev gnome-keyring tinyproxy unzip
)

# Every compile goes through ccache, with paths taken relative to the clone, so another clone of
# the same sources on this machine (CI's) compiles only what changed.
export CCACHE_BASEDIR="$VELK_ROOT" CCACHE_NOHASHDIR=1
VELK_CCACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# fuzz/run's build: clang with its libFuzzer and sanitizer runtimes.
VELK_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

# Installs those of the given Debian packages that are missing, with apt.
velk_install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

velk_install_packages() {
    velk_install_missing "${VELK_PACKAGES[@]}"
}

# Builds the local preset: every target, or only those named.
velk_build() {
    cd "$VELK_ROOT"
    cmake --preset local "${VELK_CCACHE[@]}"
    cmake --build --preset local ${1:+--target "$@"}
}

# What the win32 build runs of the Linux build: the icon rasteriser, and the driver of the launcher
# under Wine, which its test configuration names.
VELK_WIN32_HOST_TARGETS=(velk_rasterise_icons test_wine_road)

# The Windows native layer: cross-built with mingw-w64 and tested under Wine (scripts/test).
VELK_WIN32_PACKAGES=(
    cmake ninja-build
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest
    libz-mingw-w64-dev libgcrypt-mingw-w64-dev qt6-base-dev-tools xz-utils
    wine wine64 xvfb xauth nsis zip unzip osslsigncode
)
# What building the toolchain from Debian's sources needs besides.
VELK_WIN_TOOLCHAIN_PACKAGES=(dpkg-dev patch perl python3)
VELK_WIN32_BUILD="$VELK_ROOT/build/win32"

velk_install_win32_packages() {
    velk_install_missing "${VELK_WIN32_PACKAGES[@]}"
}

# The Windows toolchain (qtbase and libcurl for mingw-w64) lives outside the clone, in a per-user
# cache folder named after its recipe (scripts/win-toolchain/), so every clone and every later run
# on this machine shares one copy. VELK_WIN_TOOLCHAIN_SEED may name a prebuilt archive of that same
# recipe (qt6-win/ and deps-win/ at its top), unpacked instead of building for ~50 minutes.
VELK_WIN_TOOLCHAIN_CACHE="${VELK_WIN_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velk/win-toolchain}"

velk_win_toolchain_key() {
    local recipe="$VELK_ROOT/scripts/win-toolchain"
    local hash
    hash="$(cat "$recipe/build.sh" "$recipe/toolchain.cmake" "$recipe"/*.patch | sha256sum | cut -c1-12)"
    echo "qt6.4.2-curl7.88.1-mingw64-posix-$hash"
}

# Lets apt-get source reach Debian's source packages: the binary sources' entries again as deb-src.
velk_enable_deb_src() {
    local list=/etc/apt/sources.list.d/velk-deb-src.sources
    if [ -f "$list" ] || apt-get source --print-uris -qq qt6-base >/dev/null 2>&1; then
        return 0
    fi
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    sed -n 's/^Types: deb$/Types: deb-src/p; /^\(URIs\|Suites\|Components\|Signed-By\):/p; /^$/p' \
        /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
    $sudo apt-get update -qq
}

# Prints the toolchain's folder, making it first when this machine has none of this recipe.
velk_win_toolchain() {
    local key dir
    key="$(velk_win_toolchain_key)"
    dir="$VELK_WIN_TOOLCHAIN_CACHE/$key"
    if [ -f "$dir/.complete" ]; then
        echo "$dir"
        return 0
    fi
    mkdir -p "$VELK_WIN_TOOLCHAIN_CACHE"
    (
        # One maker at a time; whoever waited finds it made.
        flock 9
        if [ -f "$dir/.complete" ]; then
            exit 0
        fi
        # What a run that was stopped half-way left is never used.
        rm -rf "$dir" "$VELK_WIN_TOOLCHAIN_CACHE/.$key".*
        local work
        work="$(mktemp -d "$VELK_WIN_TOOLCHAIN_CACHE/.$key.XXXXXX")"
        if [ -n "${VELK_WIN_TOOLCHAIN_SEED:-}" ] && [ -f "$VELK_WIN_TOOLCHAIN_SEED" ]; then
            echo "Unpacking the Windows toolchain from $VELK_WIN_TOOLCHAIN_SEED" >&2
            tar -xJf "$VELK_WIN_TOOLCHAIN_SEED" -C "$work"
        else
            echo "Building the Windows toolchain from Debian's sources (about 50 minutes on 2 cores)" >&2
            velk_install_missing "${VELK_WIN_TOOLCHAIN_PACKAGES[@]}" >&2
            velk_enable_deb_src >&2
            "$VELK_ROOT/scripts/win-toolchain/build.sh" "$work" >&2
        fi
        if [ ! -f "$work/qt6-win/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ] ||
            [ ! -f "$work/deps-win/bin/libcurl.dll" ]; then
            echo "The Windows toolchain in $work is incomplete" >&2
            exit 1
        fi
        touch "$work/.complete"
        mv -T "$work" "$dir"
    ) 9>"$VELK_WIN_TOOLCHAIN_CACHE/.lock" || return 1
    echo "$dir"
}

# Builds the win32 preset: every target, or only those named (velk_build_win32 velk_deploy).
velk_build_win32() {
    local toolchain
    toolchain="$(velk_win_toolchain)"
    cd "$VELK_ROOT"
    cmake --preset win32 -DVELK_WIN_TOOLCHAIN="$toolchain" "${VELK_CCACHE[@]}"
    cmake --build --preset win32 ${1:+--target "$@"}
}

# Wine with a prefix and a home of its own inside the build folder (the same ones the test
# programs' CTest entries name), no display and no desktop integration.
velk_win32_environment() {
    export WINEPREFIX="$VELK_WIN32_BUILD/wine/prefix"
    export HOME="$VELK_WIN32_BUILD/wine/home"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
}

# Runs the Windows tests under a wine server of their own, which is ended however the tests end.
# Runs in a subshell: the Wine environment does not leak into the caller.
velk_test_win32() (
    velk_win32_environment
    mkdir -p "$WINEPREFIX" "$HOME"
    trap 'wineserver -k 2>/dev/null || true' EXIT
    # Persistent until killed, so the test programs do not each pay for a server start.
    wineserver -p
    if [ ! -f "$WINEPREFIX/.velk-ready" ]; then
        # Booting a fresh prefix is chatty (a 64-bit-only Wine has no 32-bit helpers to start);
        # its output is kept for when it fails.
        if ! wineboot -i >"$VELK_WIN32_BUILD/wine/boot.log" 2>&1; then
            cat "$VELK_WIN32_BUILD/wine/boot.log" >&2
            return 1
        fi
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
        # The desktop process took the default driver at boot: start over with the null one.
        wineserver -k
        wineserver -w
        wineserver -p
        touch "$WINEPREFIX/.velk-ready"
    fi
    # Wine's service and desktop processes start with the first program that needs them and outlive
    # it; started here, they do not hold CTest's output pipes open after the tests end.
    wineboot >/dev/null 2>&1
    wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1
    cd "$VELK_ROOT"
    ctest --preset win32 --timeout 120 "$@"
)

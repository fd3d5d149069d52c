# Shared by scripts/test and scripts/demo: installs what the build needs, only what is missing.
VELK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

VELK_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev qcoro-qt6-dev libgl-dev
    libcurl4-openssl-dev libcpp-httplib-dev
    fonts-noto-cjk xvfb xauth xdg-utils xdotool dbus-daemon
)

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

velk_build() {
    cd "$VELK_ROOT"
    cmake --preset local
    cmake --build --preset local
}

# The Windows native layer: cross-built with mingw-w64 and tested under Wine (scripts/test).
VELK_WIN32_PACKAGES=(
    cmake ninja-build
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest
    wine wine64
    nsis zip unzip
)
VELK_WIN32_BUILD="$VELK_ROOT/build/win32"

velk_install_win32_packages() {
    velk_install_missing "${VELK_WIN32_PACKAGES[@]}"
}

velk_build_win32() {
    cd "$VELK_ROOT"
    cmake --preset win32
    cmake --build --preset win32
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

# Shared by scripts/test and scripts/demo: installs what the build needs, only what is missing.
VELK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

VELK_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev qcoro-qt6-dev libgl-dev
    libcurl4-openssl-dev libcpp-httplib-dev
    fonts-noto-cjk xvfb xauth xdg-utils xdotool dbus-daemon
)

velk_install_packages() {
    local missing=()
    local pkg
    for pkg in "${VELK_PACKAGES[@]}"; do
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

velk_build() {
    cd "$VELK_ROOT"
    cmake --preset local
    cmake --build --preset local
}

#!/usr/bin/env bash
# Builds the Windows toolchain of the launcher from Debian's own source packages into OUT:
#   OUT/qt6-win   qtbase 6.4.2 for x86_64-w64-mingw32: shared, release, Core/Gui/Widgets
#   OUT/deps-win  libcurl 7.88.1 with Schannel, and zlib
# About 50 minutes on 2 cores (qtbase ~45, curl ~6). scripts/lib.sh runs it (or unpacks a prebuilt
# archive of this same recipe) into the per-user cache; changing this file, the patch or the
# toolchain file beside it makes a new cache entry.
set -euo pipefail

out="$1"
here="$(cd "$(dirname "$0")" && pwd)"
jobs="${VELK_JOBS:-2}"
qt_source_version="6.4.2+dfsg-10"
curl_source_version="7.88.1-10+deb12u15"

work="$out/.work"
mkdir -p "$work" "$out/qt6-win" "$out/deps-win"
cd "$work"

# Debian's source packages, pinned; the security archive may have moved curl on, then the served
# version is taken and recorded.
apt-get source --download-only -qq "qt6-base=$qt_source_version" >/dev/null
apt-get source --download-only -qq "curl=$curl_source_version" >/dev/null 2>&1 ||
    apt-get source --download-only -qq curl >/dev/null
dpkg-source -x qt6-base_*.dsc qtbase >/dev/null
dpkg-source -x curl_*.dsc curl >/dev/null
ls ./*.dsc >"$out/sources.txt"

toolchain="$here/toolchain.cmake"

# qtbase: Debian's own patches applied, then ours (6.4.2's qwindows plugin does not link with
# DirectWrite 3 on and Direct2D off).
(cd qtbase && patch -p1 -s <"$here/qtbase-6.4.2-qwindows-directwrite3-needs-direct2d.patch")
mkdir -p qtbase-build
(
    cd qtbase-build
    ../qtbase/configure -prefix "$out/qt6-win" -release -shared -xplatform win32-g++ -qt-host-path /usr \
        -nomake tests -nomake examples -no-opengl -no-dbus -no-icu -no-zstd -no-libjpeg -qt-freetype \
        -no-fontconfig -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -no-feature-network -no-feature-sql \
        -no-feature-printsupport -no-feature-concurrent -no-feature-xml -no-feature-testlib \
        -no-feature-tabletevent -no-feature-direct2d -no-feature-vulkan -no-feature-androiddeployqt -- \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    cmake --build . --parallel "$jobs"
    cmake --install . --strip
)

# libcurl with the system's TLS (Schannel) and zlib from libz-mingw-w64-dev.
cmake -S curl -B curl-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out/deps-win" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=ON -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON
cmake --build curl-build --parallel "$jobs"
cmake --install curl-build --strip

cd "$out"
rm -rf "$work"

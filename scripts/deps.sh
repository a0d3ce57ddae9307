#!/usr/bin/env bash
# Installs what building, running and testing Lumetto needs on Debian 12 (idempotent).
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libayatana-appindicator3-1
  libx11-dev libxrandr-dev libxi-dev libxcursor-dev libxfixes-dev libglib2.0-dev
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev zlib1g-dev libdeflate-dev libpng-dev libgif-dev
  libjpeg62-turbo-dev libwebp-dev libtiff-dev libplist-dev libicu-dev libssl-dev libsodium-dev
  libsqlite3-dev libbrotli-dev brotli libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  nodejs npm
  fonts-noto-cjk
  python3 python3-pil zip
)
TEST_PKGS=(
  libxtst-dev xvfb xauth dbus dbus-x11 openbox xcompmgr x11-utils xdotool imagemagick
  chromium icoutils unzip openssl minisign trayer python3-dbus python3-gi libspng-dev
  clang-19 libclang-rt-19-dev time xsettingsd gsettings-desktop-schemas
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine
)
want=("${PKGS[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${TEST_PKGS[@]}"); fi
# nodejs/npm may come from elsewhere than Debian; a working node on PATH is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  want=("${want[@]/nodejs}"); want=("${want[@]/npm}")
fi
# One query for every package: a warm start spends milliseconds here.
declare -A have=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && have[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${want[@]}" 2>/dev/null || true)
missing=()
for p in "${want[@]}"; do
  [ -n "$p" ] && [ -z "${have[$p]:-}" ] && missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs everything the player needs to build, run and test on Debian 12.
# Idempotent: packages already present are skipped by apt-get.
set -euo pipefail

pkgs=(
  build-essential cmake ninja-build ccache pkg-config git python3 clang-format
  qtbase5-dev qtbase5-private-dev qtbase5-dev-tools qtdeclarative5-dev qtquickcontrols2-5-dev
  qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-window2 qml-module-qtgraphicaleffects
  qml-module-qtquick-controls qml-module-qtquick-shapes fonts-inter
  qtmultimedia5-dev qml-module-qtmultimedia libqt5multimedia5-plugins
  qtwebengine5-dev qml-module-qtwebengine qml-module-qtwebchannel libqt5webchannel5-dev
  libqt5svg5-dev libqt5xml5 qtbase5-private-dev qt5-gtk-platformtheme
  qttools5-dev-tools
  libboost1.81-dev libboost-json1.81-dev libboost-regex1.81-dev
  zlib1g-dev libdeflate-dev libbrotli-dev openssl libcrypto++-dev cimg-dev libstb-dev libgif-dev
  libjansson-dev libfmt-dev ffmpeg xvfb xauth
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libxkbcommon-x11-dev libxcb-xinput-dev libxcb-xfixes0-dev libxcb-xtest0-dev libqt5x11extras5-dev
  xdotool x11-xkb-utils openbox xcompmgr
  # The input layer's tests play a desktop session manager.
  libsm-dev libice-dev
  dbus-daemon
  libsdl2-dev
  xdg-utils
  qml-module-qtquick-dialogs
  # The fuzz targets (tools/fuzz.sh, tools/fuzz-ci.sh): clang, with libFuzzer
  # and the sanitizer run-times in libclang-rt.
  clang libclang-rt-14-dev
  # lld: the linker of every build (several times faster than ld.bfd).
  lld
)

# One query for every package: dpkg-query prints a status line for each known
# package and an error for unknown ones; whatever is not "installed" is missing.
declare -A have=()
while read -r name status; do
  [ "$status" = "installed" ] && have[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${pkgs[@]}" 2>/dev/null || true)
missing=()
for p in "${pkgs[@]}"; do
  [ -n "${have[$p]:-}" ] || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Several builds may install at once: wait for the package lock.
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q </dev/null
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

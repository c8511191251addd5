#!/bin/sh
# Installs every Debian and npm package the project needs. Safe to run again:
# packages already present are skipped, so a second run costs a few seconds.
set -eu
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

DEBIAN_PACKAGES="
build-essential cmake ninja-build pkg-config git clang-format
qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
qt6-multimedia-dev qt6-positioning-dev libqt6opengl6-dev
libqt6positioning6-plugins libqt6webenginecore6-bin qt6-qpa-plugins
libbrotli-dev libboost1.74-dev libsqlite3-dev sqlite3 libssl-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth chromium pulseaudio pulseaudio-utils
fonts-dejavu-core fonts-noto-color-emoji
"

missing=""
for p in $DEBIAN_PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Node.js 20 comes with the machine; Debian's own is only installed when none is there.
if ! command -v node >/dev/null 2>&1; then missing="$missing nodejs npm"; fi
if [ -n "$missing" ]; then
  echo "installing Debian packages:$missing"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

# npm packages come from the lock file; skip when node_modules already matches it.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.vismo-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.vismo-lock
fi

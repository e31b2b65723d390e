#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the player on its
# default instance (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
bash tools/install-product.sh
BUILD_DIR=${BUILD_DIR:-build}
player="$BUILD_DIR/install/QV-Player"
if [ ! -x "$player" ]; then
  echo "Built everything; the player program does not exist yet, so there is nothing to run."
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$player" "$@"
fi
exec "$player" "$@"

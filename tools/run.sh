#!/usr/bin/env bash
# Installs what is missing, builds the player and the programs and libraries
# it starts (target kbo_run: no tests or benchmarks), plays the installer and starts
# the player on its default instance (the first configured one), or with the
# arguments given ("--instance Pie64", ...). Without a display the player runs
# on a private Xvfb server. SIGTERM and SIGINT (Ctrl-C) reach the player,
# which stops cleanly; the script then ends with the player's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/xvfb.sh
# The display comes up while the set-up, the build and the installer run.
kbo_xvfb_start 1920x1080
bash tools/setup.sh
bash tools/build.sh kbo_run
bash tools/install-product.sh
BUILD_DIR=${BUILD_DIR:-build}
player="$BUILD_DIR/install/QV-Player"
if [ ! -x "$player" ]; then
  echo "Built; the player program does not exist yet, so there is nothing to run."
  exit 0
fi
kbo_xvfb run 1920x1080

"$player" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' TERM
trap 'kill -INT "$child" 2>/dev/null || true' INT
rc=0
while :; do
  # A trapped signal ends wait early; wait again until the player has ended.
  if wait "$child"; then rc=0; else rc=$?; fi
  kill -0 "$child" 2>/dev/null || break
done
trap - TERM INT
echo "run: player exited with code $rc"
exit "$rc"

#!/usr/bin/env bash
# Installs what is missing, builds everything, plays the installer and starts
# the player on its default instance (the first configured one), or with the
# arguments given ("--instance Pie64", ...). Without a display the player runs
# on a private Xvfb server. SIGTERM and SIGINT (Ctrl-C) reach the player,
# which stops cleanly; the script then ends with the player's exit code.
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

xvfb_pid=""
xvfb_out=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  [ -z "$xvfb_out" ] || rm -f "$xvfb_out"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display and writes its number to fd 3. It runs in a
  # session of its own, so that Ctrl-C stops the player, not its display.
  xvfb_out=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$xvfb_out" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$xvfb_out" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$xvfb_out" ]; then
    echo "run: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$xvfb_out")"
  echo "run: player on Xvfb display $DISPLAY"
fi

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

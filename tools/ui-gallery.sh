#!/usr/bin/env bash
# Builds and shows the UI framework's control gallery (every control in its
# sizes and states, the eight dialog types, a tool-tip and a toast). Without
# a display it runs on a private Xvfb server. With --screenshot FILE it
# writes one PNG of the gallery once everything has drawn, and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
gallery="$BUILD_DIR/bin/ui-gallery"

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
  # A screen larger than the gallery, so that no pop-up is cut.
  xvfb_out=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 2400x2160x24 -nolisten tcp 3>"$xvfb_out" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$xvfb_out" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$xvfb_out" ]; then
    echo "ui-gallery: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$xvfb_out")"
  echo "ui-gallery: on Xvfb display $DISPLAY"
fi

"$gallery" "$@"

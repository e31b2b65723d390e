# Sourced by the scripts that show windows. kbo_xvfb NAME SIZE starts a
# private Xvfb when there is no display (screen SIZE, e.g. 1920x1080) and
# points DISPLAY at it; the server stops when the script exits. NAME
# prefixes the messages. A script with other work to do first calls
# kbo_xvfb_start SIZE early, so the server (about a second to come up) starts
# beside that work, and kbo_xvfb NAME SIZE once it needs the display.

kbo_xvfb_pid=""
kbo_xvfb_out=""
kbo_xvfb_stop() {
  if [ -n "$kbo_xvfb_pid" ]; then
    kill "$kbo_xvfb_pid" 2>/dev/null || true
    wait "$kbo_xvfb_pid" 2>/dev/null || true
  fi
  [ -z "$kbo_xvfb_out" ] || rm -f "$kbo_xvfb_out"
}

# Xvfb picks a free display and writes its number to fd 3. It runs in a
# session of its own, so that Ctrl-C stops the program, not its display.
# Does nothing with a display, a server already started, or no Xvfb yet.
kbo_xvfb_start() {
  trap kbo_xvfb_stop EXIT
  [ -z "${DISPLAY:-}" ] && [ -z "$kbo_xvfb_pid" ] || return 0
  command -v Xvfb >/dev/null || return 0
  kbo_xvfb_out=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$kbo_xvfb_out" >/dev/null 2>&1 &
  kbo_xvfb_pid=$!
}

kbo_xvfb() {
  [ -z "${DISPLAY:-}" ] || return 0
  kbo_xvfb_start "$2"
  # The file fills once Xvfb accepts clients.
  for _ in $(seq 500); do
    [ -s "$kbo_xvfb_out" ] && break
    kill -0 "$kbo_xvfb_pid" 2>/dev/null || break
    sleep 0.02
  done
  if [ ! -s "$kbo_xvfb_out" ]; then
    echo "$1: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$kbo_xvfb_out")"
  echo "$1: on Xvfb display $DISPLAY"
}

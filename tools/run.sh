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

# ---- The sibling launcher (KestraBox X) ---------------------------------------
# On a user's machine the launcher that starts the players is installed with
# them and registers its version under its own key; the player reads it at
# its first Ready. This run stands in for it with KBO_LAUNCHER_VERSION
# (default below); a version the machine has is kept.
kbo_root=${KBO_ROOT:-$HOME/.kestrabox}
reg="$BUILD_DIR/install/kbo-reg"
kbx_key='SOFTWARE\KestraBox X'
if ! KBO_ROOT=$kbo_root "$reg" get HKCU "$kbx_key" version >/dev/null 2>&1; then
  KBO_ROOT=$kbo_root "$reg" set HKCU "$kbx_key" version REG_SZ "${KBO_LAUNCHER_VERSION:-10.41.0.1012}" >/dev/null
fi

# ---- The local cloud (platform/cloudfixture) ----------------------------------
# "--cloud URL" (first arguments) names another cloud; otherwise the local
# cloud serves the start-up replies of platform/cloudfixture/startup on free
# ports, the player trusts its authority, and it stops with the player. Its
# request log: $KBO_CLOUD_LOG (default $KBO_ROOT/cloud-requests.log).
cloud_url=""
if [ "${1:-}" = "--cloud" ] && [ -n "${2:-}" ]; then
  cloud_url=$2
  shift 2
fi
cloud_pid=""
reg_key='SOFTWARE\KestraBox_vyn'
if [ -z "$cloud_url" ]; then
  bash tools/build.sh kbo-cloudfixture
  cloud_log=${KBO_CLOUD_LOG:-$kbo_root/cloud-requests.log}
  ready="$kbo_root/cloud-ready"
  rm -f "$ready" "$cloud_log"
  "$BUILD_DIR/platform/cloudfixture/kbo-cloudfixture" --replies platform/cloudfixture/startup \
    --log "$cloud_log" --ready "$ready" &
  cloud_pid=$!
  for _ in $(seq 100); do [ -s "$ready" ] || ! kill -0 "$cloud_pid" 2>/dev/null && break; sleep 0.1; done
  read -r _ cloud_url cloud_authority <"$ready"
  export KBO_CLD_TEST_AUTHORITY=$cloud_authority
  KBO_ROOT=$kbo_root "$reg" set HKLM "$reg_key\\Cloud" Ipv4EchoUrl REG_SZ "$cloud_url/echo/ipv4" >/dev/null
  KBO_ROOT=$kbo_root "$reg" set HKLM "$reg_key\\Cloud" Ipv6EchoUrl REG_SZ "$cloud_url/echo/ipv6" >/dev/null
  echo "run: local cloud at $cloud_url (requests in $cloud_log)"
fi
data_dir=$(KBO_ROOT=$kbo_root "$reg" get HKLM "$reg_key" UserDefinedDir)
conf="$data_dir/kestrabox.conf"
# -a: a line with a NUL byte is still text (without it grep calls the file
# binary and prints nothing, which would empty the user's conf).
rc=0
grep -av '^kbo\.kestrabox_cloud_url=' "$conf" >"$conf.tmp" 2>/dev/null || rc=$?
if [ "$rc" -gt 1 ] && [ -e "$conf" ]; then
  echo "run: cannot read $conf; left as it is" >&2
  rm -f "$conf.tmp"
  exit 1
fi
printf 'kbo.kestrabox_cloud_url="%s"\n' "$cloud_url" >>"$conf.tmp"
mv "$conf.tmp" "$conf"

# ---- The simulated guest's boot ------------------------------------------------
# Android takes a while to boot on a user's machine: the player's boot screen
# (with the local cloud's boot promotions) shows meanwhile, and the start-up
# replies, the boot-time data among them, are in before the home screen, as
# there. KBO_TEST_GUEST_BOOT_DELAY_MS=0 boots at once.
export KBO_TEST_GUEST_BOOT_DELAY_MS=${KBO_TEST_GUEST_BOOT_DELAY_MS:-4000}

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
if [ -n "$cloud_pid" ]; then kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; fi
echo "run: player exited with code $rc"
exit "$rc"

#!/usr/bin/env bash
# Builds tests under a sanitizer in a folder of their own and runs them.
#
#   bash tools/sanitize.sh [address|thread] [MODULE_test ...]
#
# address: AddressSanitizer and UndefinedBehaviorSanitizer (any report fails
# the test); thread: ThreadSanitizer. Without test names it builds and runs
# the tests of the modules that face the guest and other processes: the
# devices, the guest channels, the IPC modules and the player's clients.
# BUILD_DIR overrides the folder (default build-<kind>).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
shift || true
case "$kind" in
  address | thread) ;;
  *) echo "usage: tools/sanitize.sh [address|thread] [MODULE_test ...]" >&2; exit 2 ;;
esac
tests=("$@")
if ((${#tests[@]} == 0)); then
  tests=(vmsg_test hst_test aud_test cam_test ser_test hcall_test gcall_test inp_test
    ipc_test csm_test csm_client_test bridge_test bridge_client_test prpc_test)
fi
BUILD_DIR=${BUILD_DIR:-build-$kind}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKBO_SANITIZE="$kind" \
  -DKBO_WERROR="${KBO_WERROR:-OFF}" >/dev/null
# The IPC tests run the peer program from the install directory.
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${tests[@]}" ipcpeer
labels=$(IFS='|'; echo "${tests[*]}")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" -L "^($labels)\$" </dev/null

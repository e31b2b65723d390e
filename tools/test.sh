#!/usr/bin/env bash
# Installs what is missing, checks the layering, that every invokable and
# slot of the classes QML sees is reached (tools/check-reachable.py) and the
# formatting, builds everything and runs every test. Under CI (CI set) a
# compiler warning fails the build. Then it builds the fuzz targets with
# clang under AddressSanitizer and UBSan and replays every seed corpus once
# (tools/fuzz-ci.sh), so a clang compile error or a sanitizer report on a
# seed fails the run too;
# KBO_TEST_FUZZ=0 leaves that out. KBO_TEST_SANITIZE=1 also runs the tests of
# the modules that face the guest and other processes under AddressSanitizer
# and UBSan (tools/sanitize.sh); CI leaves that out until the whole run fits
# its 40 minutes on 2 cores with it (see docs/build-time.md).
# Each phase's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- phase timing: phase NAME COMMAND... runs it and notes its seconds ----
phase_names=()
phase_secs=()
print_phases() {
  local i
  echo "---- phase times (s) ----"
  for i in "${!phase_names[@]}"; do
    printf '%-10s %6d\n' "${phase_names[$i]}" "${phase_secs[$i]}"
  done
}
phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  phase_names+=("$name")
  phase_secs+=($((SECONDS - start)))
  return "$rc"
}
fuzz_pid=
on_exit() {
  # A failed phase ends the run: the fuzz build beside it ends too.
  if [ -n "$fuzz_pid" ] && kill -0 "$fuzz_pid" 2>/dev/null; then
    kill -- -"$fuzz_pid" 2>/dev/null || true
  fi
  print_phases
}
trap on_exit EXIT
# ---------------------------------------------------------------------------

phase setup bash tools/setup.sh
checks() { python3 tools/check-layers.py && python3 tools/check-reachable.py && python3 tools/check-qml-names.py; }
phase checks checks
phase format bash tools/check-format.sh
if [ -n "${CI:-}" ]; then
  export KBO_WERROR=ON
fi
phase build bash tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
# One test a core. KBO_TEST_JOBS sets another number: two a core took a
# third less time for the player's and the UI's heaviest tests on two
# cores, but on a machine loaded far beyond its cores a player window then
# came later than a window test waits for (docs/build-time.md, "The test phase").
test_jobs=${KBO_TEST_JOBS:-$(nproc)}
# CTest starts the tests it knows to be long first when it has their times
# from an earlier run; a fresh build gets them from tools/test-costs.txt, so
# that no minute-long test starts last and runs alone.
seed_costs() {
  local data=$BUILD_DIR/Testing/Temporary/CTestCostData.txt
  [ -f "$data" ] && return 0
  mkdir -p "$(dirname "$data")"
  awk '!/^#/ && NF == 2 {print $2, 1, $1}' tools/test-costs.txt >"$data"
}
run_tests() { seed_costs && (cd "$BUILD_DIR" && ctest --output-on-failure -j "$test_jobs" </dev/null); }
fuzz=${KBO_TEST_FUZZ:-1}
fuzz_log=$BUILD_DIR/fuzz-build.log
if [ "$fuzz" != 0 ]; then
  # Its own session (a process group), so that on_exit can end the compilers
  # too. Where the kernel schedules by session (autogroup) a session is also
  # a group of its own that nice alone would leave half the cores beside the
  # tests: the group is made nice too, and the build takes what the tests
  # leave idle.
  setsid -w bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 bash tools/fuzz-ci.sh build' \
    </dev/null >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
fi
phase tests run_tests
fuzz_phase() {
  local rc=0
  # The tests are over: the build has the machine to itself now. Left nice
  # beside other work at normal priority (a shared runner) it would get next
  # to nothing and run into the job's time limit. Taking the priority back
  # needs the right to (root has it); without it the build goes on as it is.
  renice -n 0 -g "$fuzz_pid" >/dev/null 2>&1 || true
  { echo 0 >"/proc/$fuzz_pid/autogroup"; } 2>/dev/null || true
  wait "$fuzz_pid" || rc=$?
  fuzz_pid=
  if [ "$rc" != 0 ]; then
    cat "$fuzz_log"
    echo "test: the fuzz build failed (exit $rc)" >&2
    return "$rc"
  fi
  tail -n 1 "$fuzz_log"
  bash tools/fuzz-ci.sh replay
}
if [ "$fuzz" != 0 ]; then
  phase fuzz fuzz_phase
fi
if [ -n "${KBO_TEST_SANITIZE:-}" ]; then
  phase sanitize bash tools/sanitize.sh address
fi

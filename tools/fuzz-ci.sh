#!/usr/bin/env bash
# CI's fuzz phase: builds every fuzz target with clang under AddressSanitizer
# and UBSan (the instrumented libFuzzer build tools/fuzz.sh uses) and replays
# each target's seed corpus once (CTest's NAME_corpus tests, -runs=0). A
# compile error, a warning under CI (KBO_WERROR) or a sanitizer report on a
# seed fails it. It fuzzes nothing new: tools/fuzz.sh does that.
#
#   bash tools/fuzz-ci.sh            build every target, then replay
#   bash tools/fuzz-ci.sh build      only build them
#   bash tools/fuzz-ci.sh replay     only replay (after a build)
#   FUZZ_BUILD_DIR=...               folder (default build-fuzz-replay; its own, as it
#                                    builds at -O0 where tools/fuzz.sh builds at -O1)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz-replay}
step=${1:-all}
case $step in all | build | replay) ;; *)
  echo "fuzz-ci: unknown step '$step' (all, build or replay)" >&2
  exit 2
  ;;
esac
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
mapfile -t targets < <(grep -ho 'kbo_fuzz([A-Za-z0-9_]*' src/*/fuzz/CMakeLists.txt | sed 's/kbo_fuzz(//' | sort)
build_targets() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKBO_FUZZ=ON -DKBO_FUZZ_OPT=-O0 \
      -DKBO_WERROR="${KBO_WERROR:-OFF}" >/dev/null
  else
    cmake "$BUILD_DIR" -DKBO_WERROR="${KBO_WERROR:-OFF}" >/dev/null
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}"
}
[ "$step" = replay ] || build_targets
[ "$step" = build ] && exit 0
# Leaks of the one process-long machine are not findings (as in tools/fuzz.sh).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" -R '_fuzz_corpus$' </dev/null

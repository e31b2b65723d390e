#!/usr/bin/env bash
# Configures and builds everything (player, stand-ins, tests, benchmarks) into
# build/ with Ninja and ccache, or only the targets named as arguments
# (tools/run.sh builds "kbo_run": the player and what it starts). BUILD_DIR
# overrides the folder; KBO_WERROR=ON makes every compiler warning an error
# (CI); KBO_JOBS sets how many compilers run at once (default: the cores
# this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# The test binaries use precompiled headers; ccache caches them with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKBO_WERROR="${KBO_WERROR:-OFF}"
elif [ -n "${KBO_WERROR:-}" ]; then
  cmake "$BUILD_DIR" -DKBO_WERROR="$KBO_WERROR" >/dev/null
fi
jobs=${KBO_JOBS:-$(nproc)}
if (($#)); then
  cmake --build "$BUILD_DIR" -j "$jobs" --target "$@"
else
  cmake --build "$BUILD_DIR" -j "$jobs"
fi

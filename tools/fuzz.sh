#!/usr/bin/env bash
# Builds the fuzz targets instrumented (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a while on a
# working copy of its seed corpus, then prints what each run did.
#
#   bash tools/fuzz.sh                 every target, 300 s each
#   SECONDS_EACH=60 bash tools/fuzz.sh aud_fuzz vmsg_fuzz
#   JOBS=2 ...                         how many targets run at once (default 1)
#
# A finding stops its run; libFuzzer writes the input as crash-*, leak-* or
# timeout-* into build-fuzz/findings/TARGET/. Fix it, then keep the input in
# the target's seed corpus (src/MODULE/fuzz/corpus/, or the folder its
# CORPUS argument names) under a name that says what it found: the normal
# build replays every corpus as a test (ctest -R _corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-fuzz}
SECONDS_EACH=${SECONDS_EACH:-300}
JOBS=${JOBS:-1}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target a fuzz folder declares.
  mapfile -t targets < <(grep -ho 'kbo_fuzz([A-Za-z0-9_]*' src/*/fuzz/CMakeLists.txt | sed 's/kbo_fuzz(//' | sort)
fi

# The seed corpus of a target: corpus/ of the fuzz folder whose CMakeLists.txt
# declares it, or the folder its CORPUS argument names there.
corpus_of() {
  local file corpus
  file=$(grep -l "kbo_fuzz($1 " src/*/fuzz/CMakeLists.txt | head -1)
  corpus=$(grep -ho "kbo_fuzz($1 .*" "$file" | grep -o 'CORPUS [A-Za-z0-9_-]*' | cut -d' ' -f2 || true)
  echo "$(dirname "$file")/${corpus:-corpus}"
}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKBO_FUZZ=ON
fi
cmake --build "$BUILD_DIR" --target "${targets[@]}"

run() {
  local target=$1
  local work="$BUILD_DIR/corpus/$target" findings="$BUILD_DIR/findings/$target"
  mkdir -p "$work" "$findings"
  cp -n "$(corpus_of "$target")/"* "$work/" 2>/dev/null || true
  # Leaks of the one process-long machine are not findings. libFuzzer is told
  # too: it would otherwise run again every input that ends with more blocks
  # than it began with, for a leak check that is off (an eighth of the audio
  # target's time, whose threads keep blocks across inputs).
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$BUILD_DIR/fuzz/$target" "$work" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=4096 -detect_leaks=0 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$BUILD_DIR/$target.log" 2>&1 || true
  local last stats
  last=$(grep -E '#[0-9]+' "$BUILD_DIR/$target.log" | tail -1 || true)
  stats=$(grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$BUILD_DIR/$target.log" \
    | awk '{print $1 " " $2}' | tr '\n' ' ')
  echo "$target: $last | $stats| findings: $(ls "$findings" | wc -l)"
}

running=0
for t in "${targets[@]}"; do
  run "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

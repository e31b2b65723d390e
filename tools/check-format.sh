#!/usr/bin/env bash
# Fails when a C++ file of the repository (the .h and .cpp files git tracks)
# differs from what clang-format 14 makes of it with the repository's
# .clang-format; lists each such file. Fix with:
#   git ls-files '*.h' '*.cpp' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$fmt" ]; then
  echo "check-format: clang-format 14 is not installed (tools/setup.sh installs it)" >&2
  exit 1
fi
if ! "$fmt" --version | grep -q 'version 14\.'; then
  echo "check-format: $fmt is not clang-format 14: $("$fmt" --version)" >&2
  exit 1
fi
# One clang-format a batch of files; only a batch that fails is gone through
# file by file, to name them.
bad=$(git ls-files -z '*.h' '*.cpp' | xargs -0 -n 64 -P "$(nproc)" sh -c '
  "$0" --dry-run -Werror "$@" >/dev/null 2>&1 && exit 0
  for f; do "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$fmt" | sort)
if [ -n "$bad" ]; then
  echo "check-format: these files differ from clang-format's output:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "check-format: $(git ls-files '*.h' '*.cpp' | wc -l) files formatted"

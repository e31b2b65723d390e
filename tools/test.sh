#!/usr/bin/env bash
# Installs what is missing, checks the layering and the formatting, builds
# everything and runs every test. Under CI (CI set) a compiler warning fails
# the build. KBO_TEST_SANITIZE=1 also runs the tests of the modules that face
# the guest and other processes under AddressSanitizer and UBSan
# (tools/sanitize.sh); CI leaves that out until the whole run fits its
# 30 minutes on 2 cores with it (see docs/design.md, "Build time").
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
python3 tools/check-layers.py
bash tools/check-format.sh
if [ -n "${CI:-}" ]; then
  export KBO_WERROR=ON
fi
bash tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" </dev/null)
if [ -n "${KBO_TEST_SANITIZE:-}" ]; then
  bash tools/sanitize.sh address
fi

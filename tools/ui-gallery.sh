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

# A screen larger than the gallery, so that no pop-up is cut.
. tools/xvfb.sh
kbo_xvfb ui-gallery 2400x2160

"$gallery" "$@"

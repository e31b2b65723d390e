#!/usr/bin/env bash
# Runs the player as tools/run.sh does, set up to show image detection and
# game effects on the simulated game (Neon Racer, com.kestrabox.neonracer):
#
#   - its GL drawing is on (KBO_TEST_GUEST_GAME_GL=1) and the file
#     $KBO_ROOT/game-screen says which screen it draws ("badge" or "plain");
#   - the user's scheme for the game names the atlas badge ("Badge": the
#     atlas's CRC and the texel 0.25, 0.25) and has one Tap on key B at 60 %,
#     50 % whose EnableCondition is "Badge";
#   - the effect files in the shared folder have one event "BadgeShown" on
#     the image "BadgeFx" (the same texel) playing the effect "fxBadge";
#   - "kbo.feature.clipwright" is on and "kbo.image_dump_pkg" names the game;
#   - the guest reports an effect upgrade (code 102) after its first code 5
#     for the game (KBO_TEST_GUEST_EFFECT_UPGRADE) and logs its input to
#     $KBO_ROOT/guest-input.log (KBO_TEST_GUEST_INPUT_LOG).
#
# KBO_ROOT defaults to /tmp/kbo-game-images (the files above are written
# again on every start; the rest of the data directory is kept). Arguments
# go to tools/run.sh. Once the home screen shows (see the README's "Image
# detection and game effects, by hand"):
#
#   QV-Player --instance Pie64 --cmd launchApp --package com.kestrabox.neonracer
#   echo badge >$KBO_ROOT/game-screen     # key B now taps, code 1 arrives
#   echo plain >$KBO_ROOT/game-screen     # key B is a key again, code 2
#   python3 tools/check-image-dump.py <data>/Logs/image --atlas c2185b
set -euo pipefail
cd "$(dirname "$0")/.."
export KBO_ROOT=${KBO_ROOT:-/tmp/kbo-game-images}
mkdir -p "$KBO_ROOT"
BUILD_DIR=${BUILD_DIR:-build}

bash tools/setup.sh
bash tools/build.sh kbo_run
bash tools/install-product.sh
data=$("$BUILD_DIR/install/kbo-reg" get HKLM 'SOFTWARE\KestraBox_vyn' UserDefinedDir)
package=com.kestrabox.neonracer

# The CRC-32 of the atlas the game uploads (its colour c2185b), as the
# texture dumps name it.
crc=0xFD8E6223
badge() { # image id
  printf '{ "ImageId" : "%s", "ImageType" : "Texture", "TextureCRC" : "%s", "TextureIndex" : 1, "VertexIndex" : 0, "TextureCoord" : [ 0.25, 0.25 ] }' "$1" "$crc"
}

schemes="$data/Engine/UserData/DoduzOvozoz/UserFiles"
mkdir -p "$schemes"
cat >"$schemes/$package.cfg" <<EOF
{
  "MetaData" : { "ParserVersion" : "17" },
  "ControlSchemes" : [ {
    "Name" : "Badge demo", "BuiltIn" : false, "Selected" : true,
    "GameControls" : [ { "\$type" : "Tap, Kestrabox", "Type" : "Tap", "X" : 60, "Y" : 50, "Key" : "B",
                         "EnableCondition" : "Badge", "ShowOnOverlay" : true } ],
    "Images" : [ $(badge Badge) ]
  } ],
  "Strings" : { }
}
EOF

effects="$data/Engine/UserData/SharedFolder/Effects"
mkdir -p "$effects/$package" "$effects/Resources/fxBadge"
cat >"$effects/$package/events.cfg" <<EOF
{ "Events" : [ { "Enabled" : 1, "Name" : "BadgeShown", "Tip" : "", "EnableCondition" : "BadgeFx", "TakeScreenshot" : 0 } ],
  "Images" : [ $(badge BadgeFx) ] }
EOF
echo '{ "BadgeShown" : { "Active" : [ "fxBadge" ], "Candidate" : [ "fxBadge" ] } }' >"$effects/$package/effects.cfg"
echo '{ "Description" : { "Name" : "Sparkle", "FrameInterval" : 30, "LoopCount" : 1 } }' \
  >"$effects/Resources/fxBadge/desc.cfg"

conf="$data/kestrabox.conf"
grep -v '^kbo\.image_dump_pkg=\|^kbo\.feature\.clipwright=' "$conf" >"$conf.tmp" || true
printf 'kbo.image_dump_pkg="%s"\nkbo.feature.clipwright="1"\n' "$package" >>"$conf.tmp"
mv "$conf.tmp" "$conf"
rm -rf "$data/Logs/image"

echo plain >"$KBO_ROOT/game-screen"
export KBO_TEST_GUEST_GAME_GL=1 KBO_TEST_GUEST_GAME_SCREEN="$KBO_ROOT/game-screen"
export KBO_TEST_GUEST_EFFECT_UPGRADE=$package KBO_TEST_GUEST_INPUT_LOG="$KBO_ROOT/guest-input.log"
echo "game-images-demo: data directory $data, screen file $KBO_ROOT/game-screen"
exec bash tools/run.sh "$@"

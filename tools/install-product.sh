#!/usr/bin/env bash
# Plays the product's installer on this machine: registers the install
# directory ("InstallDir") and the data directory ("UserDefinedDir") under the
# product's registry key and lays out the data directory with its instances.
# Safe to run again: an existing data directory and its files are kept.
#
# Environment:
#   KBO_ROOT         machine-wide root folder (default $HOME/.kestrabox)
#   KBO_INSTALL_DIR  the build's install folder (default $BUILD_DIR/install)
#   KBO_DATA_DIR     data directory to register (default: the one already
#                    registered, else $KBO_ROOT/data)
#   KBO_INSTANCES    instances to lay out, separated by blanks (default Pie64)
set -euo pipefail

# Resolve what the caller gave against the caller's folder, before moving.
root=$(realpath -m "${KBO_ROOT:-$HOME/.kestrabox}")
data_dir=""
[ -n "${KBO_DATA_DIR:-}" ] && data_dir=$(realpath -m "$KBO_DATA_DIR")
install_dir=""
[ -n "${KBO_INSTALL_DIR:-}" ] && install_dir=$(realpath -m "$KBO_INSTALL_DIR")

cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
[ -n "$install_dir" ] || install_dir=$(realpath -m "$BUILD_DIR/install")
read -r -a instances <<<"${KBO_INSTANCES:-Pie64}"

reg="$install_dir/kbo-reg"
if [ ! -x "$reg" ]; then
  echo "install-product: $reg does not exist; build first" >&2
  exit 1
fi
export KBO_ROOT="$root"
key='SOFTWARE\KestraBox_vyn'

if [ -z "$data_dir" ]; then
  # An installer run again keeps the data directory the user has.
  if registered=$("$reg" get HKLM "$key" UserDefinedDir 2>/dev/null) && [[ "$registered" == /* ]]; then
    data_dir=$registered
  else
    data_dir="$root/data"
  fi
fi

for inst in "${instances[@]}"; do
  if [[ ! "$inst" =~ ^[A-Za-z0-9]+(_[A-Za-z0-9]+)*$ ]]; then
    echo "install-product: bad instance name '$inst'" >&2
    exit 1
  fi
done

"$reg" set HKLM "$key" InstallDir REG_SZ "$install_dir"
"$reg" set HKLM "$key" UserDefinedDir REG_SZ "$data_dir"

mkdir -p "$data_dir/Logs" "$data_dir/Client/Assets" "$data_dir/Manager" \
  "$data_dir/Engine/UserData/SharedFolder"
for inst in "${instances[@]}"; do
  mkdir -p "$data_dir/Engine/$inst"
done

# The configuration file must exist before the store can write it; a new one
# names the installed images.
conf="$data_dir/kestrabox.conf"
if [ ! -e "$conf" ]; then
  list=$(IFS=,; echo "${instances[*]}")
  printf 'kbo.installed_images="%s"\n' "$list" >"$conf.tmp"
  mv "$conf.tmp" "$conf"
fi
# An instance exists for the store once it has keys: a new instance gets its
# display size and name; an instance that has keys already keeps them.
for inst in "${instances[@]}"; do
  if ! grep -q "^kbo\.instance\.$inst\." "$conf"; then
    cp "$conf" "$conf.tmp"
    printf 'kbo.instance.%s.%s="%s"\n' \
      "$inst" display_name KestraBox "$inst" fb_width 1280 "$inst" fb_height 720 "$inst" dpi 240 >>"$conf.tmp"
    mv "$conf.tmp" "$conf"
  fi
done

echo "install-product: InstallDir=$install_dir"
echo "install-product: UserDefinedDir=$data_dir (instances: ${instances[*]})"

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

# Sets the variable named $1 to the absolute form of path $2: an absolute
# path without empty, "." or ".." parts and without a "/" at its end as it is
# (no process on the usual run), anything else through realpath.
absolute() { # name path
  if [[ "$2" == /?* && "$2/" != *//* && "$2/" != */./* && "$2/" != */../* ]]; then
    printf -v "$1" '%s' "$2"
  else
    printf -v "$1" '%s' "$(realpath -m "$2")"
  fi
}

# Resolve what the caller gave against the caller's folder, before moving.
absolute root "${KBO_ROOT:-$HOME/.kestrabox}"
data_dir=""
[ -z "${KBO_DATA_DIR:-}" ] || absolute data_dir "$KBO_DATA_DIR"
install_dir=""
[ -z "${KBO_INSTALL_DIR:-}" ] || absolute install_dir "$KBO_INSTALL_DIR"

case "$0" in */*) cd "${0%/*}/.." ;; *) cd .. ;; esac
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "$install_dir" ]; then
  if [[ "$BUILD_DIR" == /* ]]; then absolute install_dir "$BUILD_DIR/install"; else absolute install_dir "$PWD/$BUILD_DIR/install"; fi
fi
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

# The system's standard pointer-acceleration curve, which raw mouse input
# follows with ballistics on; a curve the user has is kept. Five points of
# 16.16 fixed-point numbers, each in the low word of an 8-byte entry.
mouse_key='Control Panel\Mouse'
if ! "$reg" get HKCU "$mouse_key" SmoothMouseXCurve >/dev/null 2>&1 \
  || ! "$reg" get HKCU "$mouse_key" SmoothMouseYCurve >/dev/null 2>&1; then
  "$reg" set HKCU "$mouse_key" SmoothMouseXCurve REG_BINARY \
    0000000000000000156e000000000000004001000000000029dc0300000000000000280000000000
  "$reg" set HKCU "$mouse_key" SmoothMouseYCurve REG_BINARY \
    0000000000000000fd11010000000000002404000000000000fc12000000000000c0bb0100000000
fi

# Every folder of the layout at once (one process).
folders=("$data_dir/Logs" "$data_dir/Client/Assets" "$data_dir/Manager" \
  "$data_dir/Engine/UserData/SharedFolder" "$data_dir/Engine/UserData/DoduzOvozoz" \
  "$data_dir/Engine/UserData/DoduzOvozoz/UserFiles" "$data_dir/Engine/Manager")
for inst in "${instances[@]}"; do
  folders+=("$data_dir/Engine/$inst")
done
mkdir -p "${folders[@]}"

# The picture the media gallery shows for a video without a thumbnail of its
# own (tools/gallery-icons.py draws it); one already there is kept.
thumbnail="$data_dir/Client/Assets/VideoThumbnail.png"
[ -e "$thumbnail" ] || cp tools/assets/VideoThumbnail.png "$thumbnail"
# The product's mouse cursors (tools/cursor-images.py draws them): the display
# settings' product cursor style shows them over the game.
for cursor in Mouse_cursor Moba_cursor Moba_cursor_right; do
  [ -e "$data_dir/Client/Assets/$cursor.png" ] || cp "tools/assets/$cursor.png" "$data_dir/Client/Assets/"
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
# display size and name, its processors and memory, and its graphics engine
# and renderer (every image runs on "aga" with GL); an instance that has keys
# already keeps them.
conf_text=""
IFS= read -r -d '' conf_text <"$conf" || true
for inst in "${instances[@]}"; do
  if [[ $'\n'"$conf_text" != *$'\n'"kbo.instance.$inst."* ]]; then
    cp "$conf" "$conf.tmp"
    printf 'kbo.instance.%s.%s="%s"\n' \
      "$inst" display_name KestraBox "$inst" fb_width 1280 "$inst" fb_height 720 "$inst" dpi 240 \
      "$inst" cpus 2 "$inst" ram 2048 "$inst" graphics_engine aga "$inst" graphics_renderer gl >>"$conf.tmp"
    mv "$conf.tmp" "$conf"
  fi
  # The ABIs the instance's image runs (a 64-bit image all four, a 32-bit one
  # the two 32-bit ones), which the advanced settings show; an instance laid
  # out before this was recorded gets them too.
  if [[ $'\n'"$conf_text" != *$'\n'"kbo.instance.$inst.abi_list="* ]]; then
    abis="x86,arm"
    [[ "${inst%%_*}" != *64 ]] || abis="x86,x64,arm,arm64"
    cp "$conf" "$conf.tmp"
    printf 'kbo.instance.%s.abi_list="%s"\n' "$inst" "$abis" >>"$conf.tmp"
    mv "$conf.tmp" "$conf"
  fi
done

# The Krel runtime's files. Its global settings file, and per instance the
# machine template of the image ("Android.krel.in"), a small placeholder data
# disk with its pristine copy, and the machine file made from the template,
# registered with the runtime. An instance that has its machine file keeps it.
template="sim/krel/image/Android.krel.in.tmpl"
krel_home="$data_dir/Engine/Manager"
global="$krel_home/KrelGlobal.xml"
shopt -u patsub_replacement 2>/dev/null || true

new_uuid() { echo "{$(cat /proc/sys/kernel/random/uuid)}"; }
xml_escape() { # text
  local s=$1
  s=${s//&/&amp;}; s=${s//</&lt;}; s=${s//>/&gt;}; s=${s//\"/&quot;}; s=${s//\'/&apos;}
  printf '%s' "$s"
}
disk_header() { # uuid: the runtime's 512-byte disk image header
  local h
  h=$(printf 'KRELVD1\nuuid=%s\nformat=VHDX' "$1")
  printf '%s\n' "$h"
  head -c $((512 - ${#h} - 1)) /dev/zero
}
disk_uuid() { # path
  head -c 512 "$1" | tr -d '\0' | sed -n 's/^uuid=//p' | head -n 1
}
shared_folder() { # name folder
  [ -d "$2" ] || return 0
  printf '<SharedFolder name="%s" hostPath="%s" writable="true" autoMount="false"/>' "$1" "$(xml_escape "$2")"
}

entries=""
for inst in "${instances[@]}"; do
  dir="$data_dir/Engine/$inst"
  machine="$dir/$inst.krel"
  [ -s "$machine" ] && continue
  if [ -e "$dir/Data.vhdx" ]; then
    data_uuid=$(disk_uuid "$dir/Data.vhdx")
  else
    data_uuid=$(new_uuid)
    { disk_header "$data_uuid"; head -c $((64 * 1024 - 512)) /dev/zero; } >"$dir/Data.vhdx.tmp"
    mv "$dir/Data.vhdx.tmp" "$dir/Data.vhdx"
  fi
  if [ ! -e "$dir/Data_orig.vhdx" ]; then
    cp "$dir/Data.vhdx" "$dir/Data_orig.vhdx.tmp"
    disk_header "$(new_uuid)" | dd of="$dir/Data_orig.vhdx.tmp" bs=512 count=1 iflag=fullblock conv=notrunc status=none
    mv "$dir/Data_orig.vhdx.tmp" "$dir/Data_orig.vhdx"
  fi
  machine_uuid=$(new_uuid)
  base=$(<"$template")
  base=${base//@@MACHINE_UUID@@/"$machine_uuid"}
  base=${base//@@DATA_UUID@@/"$data_uuid"}
  # The template names the image; the machine is named after its instance.
  printf '%s\n' "${base//@@IMAGE@@/"${inst%%_*}"}" >"$dir/Android.krel.in"
  text=${base//@@IMAGE@@/"$inst"}
  text=${text//@@QV_VDES_SERVICE_DLL_PATH@@/"$(xml_escape "$install_dir/QV-Vdes-Service.dll")"}
  text=${text//@@USER_DOCUMENTS_FOLDER@@/"$(shared_folder Documents "$HOME/Documents")"}
  text=${text//@@USER_PICTURES_FOLDER@@/"$(shared_folder Pictures "$HOME/Pictures")"}
  text=${text//@@INPUT_MAPPER_FOLDER@@/"$(xml_escape "$data_dir/Engine/UserData/DoduzOvozoz")"}
  text=${text//@@KBO_SHARED_FOLDER@@/"$(xml_escape "$data_dir/Engine/UserData/SharedFolder")"}
  text=${text//@@KBO_VM_MEMORY_SIZE@@/2048}
  printf '%s\n' "$text" >"$machine.tmp"
  mv "$machine.tmp" "$machine"
  entries+="  <MachineEntry uuid=\"$machine_uuid\" src=\"$(xml_escape "$machine")\"/>"$'\n'
done

if [ ! -s "$global" ]; then
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<KrelGlobal version="1">\n <MachineRegistry>\n%s </MachineRegistry>\n</KrelGlobal>\n' \
    "$entries" >"$global.tmp"
  mv "$global.tmp" "$global"
elif [ -n "$entries" ]; then
  text=$(<"$global")
  text=${text//<MachineRegistry\/>/<MachineRegistry>$'\n'</MachineRegistry>}
  text=${text//<\/MachineRegistry>/"$entries"</MachineRegistry>}
  printf '%s\n' "$text" >"$global.tmp"
  mv "$global.tmp" "$global"
fi

# The runtime's client class is registered by its registrar (else the
# runtime's first start runs it).
if [ -x "$install_dir/QV-ComRegistrar" ]; then
  "$install_dir/QV-ComRegistrar" -reg
else
  echo "install-product: $install_dir/QV-ComRegistrar does not exist; the runtime registers itself on first start" >&2
fi

# Hyper-V: the installation's machine description, and each instance's copy
# of it with an endpoint id of its own. Files already there are kept.
hyperv_template="$data_dir/Engine/HypervVm.json"
if [ ! -e "$hyperv_template" ]; then
  cp platform/hcs/HypervVm.json "$hyperv_template.tmp"
  mv "$hyperv_template.tmp" "$hyperv_template"
fi
for inst in "${instances[@]}"; do
  hyperv_vm="$data_dir/Engine/$inst/HypervVm.json"
  [ -e "$hyperv_vm" ] && continue
  endpoint=$(cat /proc/sys/kernel/random/uuid)
  sed -E "s/(\"EndpointId\" *: *\")[0-9a-fA-F-]*\"/\1$endpoint\"/" "$hyperv_template" >"$hyperv_vm.tmp"
  mv "$hyperv_vm.tmp" "$hyperv_vm"
done

echo "install-product: InstallDir=$install_dir"
echo "install-product: UserDefinedDir=$data_dir (instances: ${instances[*]})"

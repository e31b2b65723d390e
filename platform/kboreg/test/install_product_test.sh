#!/usr/bin/env bash
# Runs the set-up step (tools/install-product.sh) in a temporary root and
# checks what it registered and laid out, through kbo-reg.
#   install_product_test.sh INSTALLER INSTALL_DIR
set -euo pipefail
installer=$1
install_dir=$2
reg="$install_dir/kbo-reg"
tmp=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kbo-install-test-XXXXXX")")
trap 'rm -rf "$tmp"' EXIT
key='SOFTWARE\KestraBox_vyn'
fails=0

expect_eq() { # what expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected '$2', got '$3'" >&2
    fails=$((fails + 1))
  fi
}
expect_dir() {
  [ -d "$1" ] || { echo "FAIL: missing folder $1" >&2; fails=$((fails + 1)); }
}

export KBO_ROOT="$tmp/root"

# First installation: default data directory under the root.
KBO_INSTALL_DIR="$install_dir" KBO_INSTANCES="Pie64 Nougat64_1" bash "$installer" >/dev/null
data="$tmp/root/data"
expect_eq InstallDir "$(realpath "$install_dir")" "$("$reg" get HKLM "$key" InstallDir)"
expect_eq UserDefinedDir "$data" "$("$reg" get HKLM "$key" UserDefinedDir)"
for d in Logs Client/Assets Manager Engine/UserData/SharedFolder Engine/Pie64 Engine/Nougat64_1; do
  expect_dir "$data/$d"
done
instance_keys() { # instance
  printf 'kbo.instance.%s.display_name="KestraBox"\nkbo.instance.%s.fb_width="1280"\n' "$1" "$1"
  printf 'kbo.instance.%s.fb_height="720"\nkbo.instance.%s.dpi="240"\n' "$1" "$1"
  printf 'kbo.instance.%s.cpus="2"\nkbo.instance.%s.ram="2048"\n' "$1" "$1"
  printf 'kbo.instance.%s.graphics_engine="aga"\nkbo.instance.%s.graphics_renderer="gl"\n' "$1" "$1"
  printf 'kbo.instance.%s.abi_list="x86,x64,arm,arm64"' "$1" # both images are 64-bit
}
expect_eq conf "kbo.installed_images=\"Pie64,Nougat64_1\"
$(instance_keys Pie64)
$(instance_keys Nougat64_1)" "$(cat "$data/kestrabox.conf")"

# Run again on the same data directory: instances that have keys keep them.
KBO_INSTALL_DIR="$install_dir" KBO_INSTANCES="Pie64 Nougat64_1" bash "$installer" >/dev/null
expect_eq "conf again" "kbo.installed_images=\"Pie64,Nougat64_1\"
$(instance_keys Pie64)
$(instance_keys Nougat64_1)" "$(cat "$data/kestrabox.conf")"

# Run again: the registered data directory and the user's files stay.
echo 'kbo.installed_images="Pie64"' >"$data/kestrabox.conf"
"$reg" set HKLM "$key" UserDefinedDir REG_SZ "$tmp/elsewhere"
KBO_INSTALL_DIR="$install_dir" bash "$installer" >/dev/null
expect_eq "kept data dir" "$tmp/elsewhere" "$("$reg" get HKLM "$key" UserDefinedDir)"
expect_dir "$tmp/elsewhere/Engine/Pie64"
expect_eq "kept conf" 'kbo.installed_images="Pie64"' "$(cat "$data/kestrabox.conf")"

# A data directory given relative to the caller's folder is registered absolute.
(cd "$tmp" && KBO_INSTALL_DIR="$install_dir" KBO_DATA_DIR=rel/data bash "$installer" >/dev/null)
expect_eq "absolute data dir" "$tmp/rel/data" "$("$reg" get HKLM "$key" UserDefinedDir)"

# A name that could leave the Engine folder is refused before anything is written.
if KBO_INSTALL_DIR="$install_dir" KBO_DATA_DIR="$tmp/bad" KBO_INSTANCES="../x" bash "$installer" 2>/dev/null; then
  echo "FAIL: bad instance name accepted" >&2; fails=$((fails + 1))
fi
[ ! -e "$tmp/bad" ] || { echo "FAIL: bad run laid out files" >&2; fails=$((fails + 1)); }

[ "$fails" -eq 0 ] && echo "install-product: all checks passed"
exit "$fails"

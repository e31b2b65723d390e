#!/usr/bin/env bash
# The set-up step's Hyper-V files: the installation's HypervVm.json and one
# copy per instance, each with an endpoint id of its own, kept when run again.
#   install_hyperv_test.sh INSTALLER INSTALL_DIR
set -euo pipefail
installer=$1
install_dir=$2
tmp=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kbo-hyperv-install-XXXXXX")")
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
endpoint_of() { sed -nE 's/.*"EndpointId" *: *"([^"]*)".*/\1/p' "$1"; }

export KBO_ROOT="$tmp/root"
KBO_INSTALL_DIR="$install_dir" KBO_INSTANCES="Pie64 Rvc64_1" bash "$installer" >/dev/null
engine="$tmp/root/data/Engine"
[ -f "$engine/HypervVm.json" ] || fail "no template in $engine"
cmp -s "$engine/HypervVm.json" "$(dirname "$installer")/../platform/hcs/HypervVm.json" || fail "template differs"

uuid='^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
first=$(endpoint_of "$engine/Pie64/HypervVm.json")
second=$(endpoint_of "$engine/Rvc64_1/HypervVm.json")
[[ "$first" =~ $uuid ]] || fail "Pie64 endpoint '$first'"
[[ "$second" =~ $uuid ]] || fail "Rvc64_1 endpoint '$second'"
[ "$first" != "$second" ] || fail "two instances share the endpoint $first"
[ "$first" != "$(endpoint_of "$engine/HypervVm.json")" ] || fail "the instance kept the template's endpoint"
# Only the endpoint differs from the template.
[ "$(diff "$engine/HypervVm.json" "$engine/Pie64/HypervVm.json" | grep -c '^[<>]')" = 2 ] || fail "more than the endpoint changed"

# Run again: an instance's file stays as it is.
echo '{"kept": true}' >"$engine/Pie64/HypervVm.json"
KBO_INSTALL_DIR="$install_dir" KBO_INSTANCES="Pie64" bash "$installer" >/dev/null
[ "$(cat "$engine/Pie64/HypervVm.json")" = '{"kept": true}' ] || fail "an instance file was replaced"

exit $((fails > 0))

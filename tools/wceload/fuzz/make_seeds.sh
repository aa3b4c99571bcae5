#!/bin/bash
# Writes cab_fuzz's seeds from the descriptions in seeds/: each as a CAB made by cabmake, stored
# and MSZIP (first byte 0), and its setup file alone (first byte 1).
#   make_seeds.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cabmake="$1/tools/cabmake/cabmake"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for inf in "$here"/seeds/*.inf; do
  name="$(basename "$inf" .inf)"
  "$cabmake" --stored "$inf" "$work/$name-stored.cab" >/dev/null
  "$cabmake" "$inf" "$work/$name-mszip.cab" >/dev/null
  for cab in "$work/$name-stored.cab" "$work/$name-mszip.cab"; do
    { printf '\0'; cat "$cab"; } > "$here/corpus/$(basename "$cab")"
  done
  # In a stored cabinet the setup file lies as it is: "MSCE", and its length at byte 8.
  python3 - "$work/$name-stored.cab" "$here/corpus/$name.000" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"MSCE")
length = struct.unpack_from("<I", data, at + 8)[0]
open(sys.argv[2], "wb").write(b"\x01" + data[at:at + length])
PY
done

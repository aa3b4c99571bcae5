#!/bin/bash
# The Debian package works from its files alone: builds it from BUILD_DIR, unpacks it with
# dpkg -x into a temporary root, and runs every program's --help, cedev init and a one-handset
# rehearsal of a small release from the unpacked files.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1" source="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/brivaner-package-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAULT: $*" >&2; exit 1; }

source "$(dirname "$0")/built_package.sh"
built_package "$build" "$work"
dpkg-deb -f "$deb" Depends | tee "$work/depends"
for library in libcurl4 libsqlite3-0 libssl3 zlib1g libisal2 libmspack0 libgcab-1.0-0 python3 nginx; do
  grep -q "$library" "$work/depends" || fail "the package does not depend on $library"
done
dpkg -x "$deb" "$work/root"
bin="$work/root/usr/bin"
for program in brivaner cedev ceapp localservers wceload cabmake rehearse; do
  [ -x "$bin/$program" ] || fail "the package has no $program"
  "$bin/$program" --help > "$work/help.txt" 2>&1 || fail "$program --help failed: $(cat "$work/help.txt")"
  grep -qi 'usage' "$work/help.txt" || fail "$program --help says no usage"
done
[ -e "$work/root/usr/share/doc/brivaner/rehearse.md" ] || fail "the package has no documentation"

"$bin/cedev" init "$work/device" > /dev/null || fail "cedev init failed"
[ -e "$work/device/device.ini" ] || fail "cedev init made no device.ini"

# Only the unpacked programs: the build folder is nowhere on the way.
python3 "$source/tools/rehearse/tests/release_builder.py" "$work/release"
printf '[group one]\ncount = 1\n' > "$work/fleet"
status=0
env -u REHEARSE_BIN PATH=/usr/sbin:/usr/bin:/sbin:/bin "$bin/rehearse" --fleet "$work/fleet" --out "$work/rehearsal" \
  "$work/release" > "$work/rehearsal.txt" 2>&1 || status=$?
cat "$work/rehearsal.txt"
[ "$status" = 0 ] || fail "the rehearsal ended with $status"
grep -q '"outcome": "upgraded"' "$work/rehearsal/report.jsonl" || fail "the handset was not upgraded"
# The handset's stand-ins run the unpacked ceapp.
grep -qF "$bin/ceapp" "$work/rehearsal/templates/one/fs/프로그램 파일/orvan-airvex cm/ConnectionManager.exe" ||
  fail "the handset's stand-ins do not run the unpacked ceapp"
echo "package: $(basename "$deb") builds, unpacks and runs"

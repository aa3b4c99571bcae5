#!/bin/bash
# The Debian package is as Debian expects one: lintian finds no error and no warning in it,
# with any override the package might carry ignored.
#   lintian_test.sh BUILD_DIR
set -euo pipefail
build="$1"
command -v lintian >/dev/null || { echo "FAULT: lintian is missing (scripts/deps.sh installs it)" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/brivaner-lintian-XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/built_package.sh"
built_package "$build" "$work"

status=0
lintian --no-override --fail-on error,warning --display-level '>=warning' "$deb" > "$work/lintian.txt" 2>&1 ||
  status=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
[ "$status" = 0 ] || { echo "FAULT: lintian finds errors or warnings in $(basename "$deb") (status $status)" >&2; exit 1; }
echo "lintian: $(basename "$deb") has no errors and no warnings"

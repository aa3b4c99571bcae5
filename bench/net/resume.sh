#!/bin/bash
# A 10 MB package over a link that drops every 1 MB (a relay of the benchmark's own in front of
# an nginx started here on loopback): the bytes over the air with resuming, against the same
# link with nothing kept between attempts (each from the first byte, as before downloads
# resumed); and the time of the resumed download against `curl -C -` retried until it
# succeeds on the same link, paired by farm-bench in the same run.
# Usage: bench/net/resume.sh [build dir] [runs]   (default: build-bench-net, 9 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build-bench-net}
RUNS=${2:-9}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target net_resume_bench -j2 >/dev/null
BENCH=$(realpath "$BUILD/bench/net/net_resume_bench")

source bench/lib/loopback_nginx.sh
bench_work brivaner-resumebench
SIZE=$((10 * 1000 * 1000))
CUT=$((1000 * 1000))
head -c "$SIZE" /dev/urandom > "$WORK/www/package.bin"
chmod 644 "$WORK/www/package.bin"
PORT=$(loopback_port)
nginx_start "$WORK" "$PORT" package.bin

# "<seconds> <bytes> <connections> <arrived>" of one way.
one() { "$BENCH" "$PORT" /package.bin "$WORK/dev-$1" "$CUT" "$2" "$1"; }
read -r _ resumed_bytes resumed_connections resumed_arrived < <(one resume 100)
cmp -s "$WORK/dev-resume/fs/Temp/package.bin" "$WORK/www/package.bin" || { echo "resumed download differs" >&2; exit 1; }
# Nothing kept: as many connections as resuming needed, and none carries the package whole.
read -r _ restart_bytes restart_connections restart_arrived < <(one restart "$resumed_connections")
read -r _ curl_bytes curl_connections curl_arrived < <(one curl 100)
cmp -s "$WORK/dev-curl/fs/Temp/package.bin" "$WORK/www/package.bin" || { echo "curl's download differs" >&2; exit 1; }
ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }
echo "package $SIZE bytes, link drops every $CUT bytes"
echo "resuming: $resumed_bytes bytes over the air ($(ratio "$resumed_bytes" "$SIZE")x the package), $resumed_connections connections, arrived $resumed_arrived"
echo "nothing kept: $restart_bytes bytes over the air ($(ratio "$restart_bytes" "$SIZE")x) in $restart_connections connections, arrived $restart_arrived"
echo "curl -C -: $curl_bytes bytes over the air ($(ratio "$curl_bytes" "$SIZE")x), $curl_connections connections, arrived $curl_arrived"
echo "time, resuming (A) against curl -C - retried (B), $RUNS pairs:"
farm-bench -n "$RUNS" --timeout 300 --vs "$BENCH $PORT /package.bin $WORK/dev-curl $CUT 100 curl" -- \
  "$BENCH" "$PORT" /package.bin "$WORK/dev-resume" "$CUT" 100 resume

#!/bin/bash
# Download throughput of CDownloadJob against `curl -s -o`, both from one nginx started here
# on loopback, in one run, of a 500 MB and a 10 MB file over http and of the 500 MB over https (a CA and a certificate for 127.0.0.1 made
# here, the CA given to CDownloadJob as its CA file and to curl with --cacert); and the peak
# memory of the download for a small and a large file, which must not grow with the file.
# Usage: bench/net/run.sh [build dir]   (default: build-bench-net, configured and built here)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build-bench-net}
if [ ! -x "$BUILD/bench/net/net_download_bench" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target net_download_bench -j2 >/dev/null
fi
BENCH=$(realpath "$BUILD/bench/net/net_download_bench")

source bench/lib/loopback_nginx.sh
bench_work brivaner-netbench
head -c $((10 * 1000 * 1000)) /dev/urandom > "$WORK/www/package.bin"
head -c $((50 * 1000 * 1000)) /dev/urandom > "$WORK/www/small.bin"
head -c $((500 * 1000 * 1000)) /dev/urandom > "$WORK/www/large.bin"
chmod 644 "$WORK/www/"*.bin

PORT=$(loopback_port)
TLS_PORT=$(loopback_port)
# Keys made for this run only, in its temporary folder.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj "/CN=Bench CA" -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/CN=127.0.0.1" -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$WORK/server.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" \
  -CAcreateserial -days 1 -extfile "$WORK/server.ext" -out "$WORK/server.pem" 2>/dev/null
nginx_start "$WORK" "$PORT" small.bin "$TLS_PORT" "$WORK/server.pem" "$WORK/server.key"

URL="http://127.0.0.1:$PORT"
TLS_URL="https://127.0.0.1:$TLS_PORT"
# Rounds of one file: "<label> <url> <CA file or ''> <file> <MB> <rounds> <curl options...>".
# Each side writes into its own fresh folder on the same file system; prints each round and,
# last, the best MB/s of CDownloadJob and of curl.
rounds() {
  local label=$1 url=$2 ca=$3 file=$4 mb=$5 count=$6; shift 6
  local best_job=0 best_curl=0 job_rate curl_rate start end
  for round in $(seq "$count"); do
    rm -rf "$WORK/dev" "$WORK/curl.out"
    read -r _ job_rate _ < <("$BENCH" "$url/$file" "$WORK/dev" ${ca:+"$ca"} || cat "$WORK/logs/error.log" >&2)
    start=$(date +%s.%N)
    curl -s "$@" -o "$WORK/curl.out" "$url/$file"
    end=$(date +%s.%N)
    curl_rate=$(python3 -c "print(f'{$mb/($end-$start):.1f}')")
    echo "$label round $round: CDownloadJob $job_rate MB/s, curl $curl_rate MB/s" >&2
    best_job=$(python3 -c "print(max($best_job, $job_rate))")
    best_curl=$(python3 -c "print(max($best_curl, $curl_rate))")
  done
  rm -rf "$WORK/dev" "$WORK/curl.out"
  echo "$best_job $best_curl"
}
read -r best_job best_curl < <(rounds http "$URL" "" large.bin 500 3)
read -r best_tls_job best_tls_curl < <(rounds https "$TLS_URL" "$WORK/ca.pem" large.bin 500 3 --cacert "$WORK/ca.pem")
# A package's size: where the fixed costs of a download (its thread, the connection) weigh.
read -r best_pkg_job best_pkg_curl < <(rounds "http 10 MB" "$URL" "" package.bin 10 9)
read -r _ _ small_rss < <("$BENCH" "$URL/small.bin" "$WORK/dev-small")
rm -rf "$WORK/dev-small"
read -r _ _ large_rss < <("$BENCH" "$URL/large.bin" "$WORK/dev-large")
rm -rf "$WORK/dev-large"

echo "CDownloadJob: $best_job MB/s; curl -s -o: $best_curl MB/s; ratio $(python3 -c "print(f'{$best_job/$best_curl:.2f}')")"
echo "10 MB: CDownloadJob: $best_pkg_job MB/s; curl -s -o: $best_pkg_curl MB/s; ratio $(python3 -c "print(f'{$best_pkg_job/$best_pkg_curl:.2f}')")"
echo "https: CDownloadJob: $best_tls_job MB/s; curl -s --cacert: $best_tls_curl MB/s; ratio $(python3 -c "print(f'{$best_tls_job/$best_tls_curl:.2f}')")"
echo "peak memory of the download: 50 MB file $small_rss KiB, 500 MB file $large_rss KiB"

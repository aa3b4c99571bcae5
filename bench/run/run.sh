#!/bin/bash
# The cost of a whole update run, run by hand: bench/run/run.sh [RUNS]
# A Connection Manager upgrade of four deflated packages of different shapes: 10 MB and 200 MB of
# mixed text and binary files, a flat package of this machine's own files (real220: headers,
# sources, shared libraries up to 31 MB, random data) and 3,500 small documentation files
# (docs3500), fetched from an nginx started here on loopback, by the real program on a fresh
# device with the stand-ins, its pauses scaled out (CE_PAUSE_SCALE=1000: the notices' seconds
# and the looks for the applications' windows cost milliseconds, while the network's time-outs
# and all the work keep real time); against, in the same run, `curl -s -o` of the same package
# followed by `bsdtar -xf`, and the same followed by `sync -f` of the output (a peer whose files
# are on storage at its end, as the run's are). Best of RUNS (default 5) each. Prints the seconds
# of each, the ratios of the run to them, and the run's peak memory (max RSS of the program).
# The run's figure includes the design's pauses, at a thousandth of their length.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${1:-5}"
pause_scale=1000
build="$root/build-bench-run"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target brivaner cedev ceapp wceload zip_extract_bench -j"${BUILD_JOBS:-2}" >/dev/null
brivaner="$build/app/brivaner"
cedev="$build/tools/cedev/cedev"
extract="$build/bench/zip/zip_extract_bench"

source "$root/bench/lib/loopback_nginx.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/brivaner-runbench-XXXXXX")"
# Ends the Connection Manager started for a run, by its process id, if the upgrade left it
# running (the processes the program starts end by themselves).
stop_standins() {
  [ -f "$work/cm.pid" ] || return 0
  local pid
  pid=$(cat "$work/cm.pid")
  rm -f "$work/cm.pid"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  # nginx first and gently, so that its worker ends with it and lets go of our output.
  nginx_stop
  stop_standins
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY https_proxy HTTPS_PROXY

echo "packages in $work ..." >&2
python3 "$root/bench/zip/make_corpus.py" "$work/src" >/dev/null
mkdir -p "$work/www/cm"
echo used > "$work/used-file.txt"
(cd "$work" && zip -q -X "$work/used.zip" used-file.txt)
(cd "$work/src/mixed10" && zip -q -X -r "$work/www/cm/cm10.zip" .)
(cd "$work/src/mixed200" && zip -q -X -r "$work/www/cm/cm200.zip" .)
(cd "$work/src/real220" && zip -q -X -r "$work/www/cm/real220.zip" .)
(cd "$work/src/docs" && zip -q -X -r "$work/www/cm/docs3500.zip" .)
chmod -R a+rX "$work"

port=$(loopback_port)
nginx_start "$work" "$port" cm/cm10.zip
url="http://127.0.0.1:$port/cm/"

# A handset with the Connection Manager 1.0 installed and running, due for a run; its package is
# $1 and the upgrade ends with the handset's restart (no start of the new one to wait for).
# The device has been used before: a one-file package extracted into it has made its
# file-attribute store, as a handset's exists (making it on a device's very first write syncs
# its journal, 2-5 ms that no upgrade of a used handset pays; bench/zip does the same).
make_device() {
  local device="$1" package="$2"
  rm -rf "$device"
  "$cedev" init "$device" >/dev/null
  CE_DEVICE="$device" "$cedev" standins --ceapp "$build/tools/ceapp/ceapp" >/dev/null
  mkdir -p "$device/fs/used"
  cp "$work/used.zip" "$device/fs/used/package.zip"
  "$extract" "$device" '\used\package.zip' >/dev/null
  local cm="$device/fs/프로그램 파일/orvan-airvex cm"
  printf '[BRIVANE]\r\nURL=%s\r\nCM_URL=%s\r\nAL_URL=%s\r\nAL_WORKING_FOLDER=\\Temp\\al\r\n' "$url" "$url" "$url" > "$cm/brivaner.ini"
  printf '[CM_VERSION]\r\nVersion=1.0\r\nZipFile=%s\r\nExeFile=ConnectionManager.exe\r\n' "$package" > "$cm/local.ini"
  printf '[CP-X501]\r\nCM_Version=2.0\r\nRequireReboot=1.5\r\n' > "$work/www/cm/update.ini"
  CE_DEVICE="$device" "$cedev" import - >/dev/null <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM]
"CONNECT"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM\PROFILE]
REG
  # Running once both its windows (its own and one HOTSPOT window) have said "ready".
  CE_DEVICE="$device" CE_DISPLAY=none "$cm/ConnectionManager.exe" >"$work/cm.out" 2>&1 &
  echo $! > "$work/cm.pid"
  for _ in $(seq 250); do (($(grep -c '^ready' "$work/cm.out" || true) >= 2)) && break; sleep 0.02; done
}

# Prints "seconds max_rss_kb anon_kb pause_ms" of one run of $1 ("brivaner" or "curl+bsdtar") on
# package $2. A timed run is the program alone, as the peers are (/usr/bin/time's own start
# would add 1-3 ms to it). With $3 = "sample", the run is not timed but measured instead: its
# max RSS (by /usr/bin/time), its anonymous pages (its own memory, as against the shared
# libraries' pages that max RSS counts too), sampled every few milliseconds while it runs, and
# pause_ms, the length of its pauses over the scale, the real time they take less the timers'
# overshoot: with CE_PAUSE_SCALE the program's clock is the host's steady clock plus the parts of
# pauses it jumped over, so its last event's time (CE_TRACE) less the steady clock's at its end
# is that jump.
run_once() {
  local tool="$1" package="$2" sample="${3:-}" start end
  case "$tool" in
    brivaner)
      # A run that ends early (no restart asked for: the machine missed a real time-out) is
      # taken again, up to three times, and said on standard error: it measures nothing of the
      # program.
      local attempt rss=0 anon=0 pause_ms=0
      for attempt in 1 2 3; do
        make_device "$work/device" "$package"
        sync
        if [ -z "$sample" ]; then
          start=$(date +%s.%N)
          CE_DEVICE="$work/device" CE_DISPLAY=none CE_PAUSE_SCALE=$pause_scale "$brivaner" -hide
          end=$(date +%s.%N)
        else
          rm -f "$work/trace.jsonl"
          CE_DEVICE="$work/device" CE_DISPLAY=none CE_PAUSE_SCALE=$pause_scale \
            CE_TRACE="$work/trace.jsonl" /usr/bin/time -f "%M" -o "$work/rss" "$brivaner" -hide &
          local timer=$! pid="" value
          while kill -0 "$timer" 2>/dev/null; do
            [ -z "$pid" ] && pid=$(pgrep -n -P "$timer" 2>/dev/null || true)
            if [ -n "$pid" ]; then
              value=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
              [ -n "$value" ] && ((value > anon)) && anon=$value
            fi
            sleep 0.002
          done
          wait "$timer"
          start=0 end=0
          rss=$(tail -n 1 "$work/rss")
          pause_ms=$(python3 - "$work/trace.jsonl" "$pause_scale" <<'PY'
import json, sys, time
steady_ms = time.monotonic_ns() / 1e6  # the clock std::chrono::steady_clock reads
path, factor = sys.argv[1], int(sys.argv[2])
events = [json.loads(line) for line in open(path, encoding="utf-8")]
# The program's own events: the first is its, as the processes it starts come later.
last = max(e["t"] for e in events if e["pid"] == events[0]["pid"])
# A pause of P takes P/factor and the clock jumps the rest: jumped = P (1 - 1/factor).
print("%.2f" % ((last - steady_ms) / (factor - 1)))
PY
)
        fi
        stop_standins
        if [ -e "$work/device/reboot-requested" ]; then
          echo "$(echo "$end - $start" | bc -l) $rss $anon $pause_ms"
          return
        fi
        echo "a run did not complete the upgrade of $package (attempt $attempt)" >&2
      done
      exit 1
      ;;
    curl+bsdtar|curl+bsdtar+sync)
      rm -rf "$work/peer" && mkdir -p "$work/peer/out"
      sync
      start=$(date +%s.%N)
      curl -s -o "$work/peer/$package" "$url$package"
      bsdtar -xf "$work/peer/$package" -C "$work/peer/out"
      [ "$tool" = curl+bsdtar+sync ] && sync -f "$work/peer/out"
      end=$(date +%s.%N)
      echo "$(echo "$end - $start" | bc -l) 0 0 0"
      ;;
  esac
}

best_of() {
  local best="" rss=0 t r
  for _ in $(seq "$runs"); do
    read -r t r _ < <(run_once "$1" "$2")
    if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best="$t"; fi
    ((r > rss)) && rss="$r"
  done
  echo "$best $rss"
}

printf "%-10s %10s %12s %14s %8s %10s %10s %10s %12s %12s\n" package "run (s)" "its pauses" "curl+bsdtar" ratio \
  "ratio/np" "+sync" "np/+sync" "peak RSS" "of it anon"
for package in cm10.zip cm200.zip real220.zip docs3500.zip; do
  read -r run _ < <(best_of brivaner "$package")
  read -r peer _ < <(best_of curl+bsdtar "$package")
  read -r durable _ < <(best_of curl+bsdtar+sync "$package")
  read -r _ rss anon pause_ms < <(run_once brivaner "$package" sample)
  printf "%-10s %10.3f %10.3f s %14.3f %7.2fx %9.2fx %10.3f %9.2fx %9d KB %9d KB\n" "$package" "$run" \
    "$(echo "$pause_ms / 1000" | bc -l)" "$peer" "$(echo "$run / $peer" | bc -l)" \
    "$(echo "($run - $pause_ms / 1000) / $peer" | bc -l)" "$durable" \
    "$(echo "($run - $pause_ms / 1000) / $durable" | bc -l)" "$rss" "$anon"
done
echo "ratio: the whole run (start to exit) over curl -s -o and bsdtar -xf of the same package;"
echo "       the run includes the design's pauses (notices, looks for windows) at 1/$pause_scale of"
echo "       their length (CE_PAUSE_SCALE=$pause_scale), its network time-outs and all its work at"
echo "       real time. its pauses: the length of the design's pauses in a run (measured in the"
echo "       sampled one) over $pause_scale; ratio/np: the run less that, over curl+bsdtar"
echo "+sync: curl+bsdtar, then sync -f of its output; np/+sync: the run less its pauses, over it"
echo "peak RSS: max RSS of the program, shared libraries' pages included; anon: its own pages,"
echo "          sampled; both of the sampled run (the timed ones run the program alone)"
echo "load: $(uptime)"

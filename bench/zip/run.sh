#!/bin/bash
# Extraction benchmark, run by hand: bench/zip/run.sh [RUNS] [PACKAGE...]
# Builds zip_extract_bench (Release, in build-bench), makes a corpus in a temporary folder,
# packs it with zip (and each package's files once more as a .deb, with dpkg-deb), and extracts
# each package into a fresh folder with every tool below, all in the same run, best of RUNS
# (default 5). The whole run is pinned to two cores (ZIPBENCH_CPUS, default 2,3: taskset -c).
#   copy          the package's files copied with `cp -r` from a folder to a fresh one
#   durable       the floor of an extraction that leaves each file old or new across a power cut
#                 (zip_durable_copy: every file written under a temporary name, one syncfs, the
#                 renames, one more syncfs; nothing to decompress)
#   unzip, bsdtar Info-ZIP's `unzip -o -q` and `bsdtar -xf`, their output left in the page cache
#   unzip+sync, bsdtar+sync
#                 the same followed by `sync -f` of the output (one syncfs), inside the time
#   dpkg          `dpkg -i` of the .deb into a private root (--instdir) with a private database
#                 (--admindir, made afresh for each run) and --force-all (which lets an ordinary
#                 user install too), then `sync -f`; dpkg writes each file under a temporary
#                 name, flushes it and renames it
#   brivaner      the program's extraction; brivaner+bar with the progress bar and status text
#                 of the progress dialog, as an upgrade drives it
# The durable peers are unzip+sync, bsdtar+sync and dpkg. Prints, per package and tool, MB/s of
# output, the ratio to the faster of unzip and bsdtar, to the fastest durable peer and to the
# durable floor, and peak memory (max RSS of the child; for the +sync peers, of the extractor).
# The program extracts into a fresh device each time, one that has been used before (its
# file-attribute store exists), as a handset's has: making that store on a device's very first
# use syncs its journal, a few milliseconds that no upgrade pays.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${1:-5}"
cpus="${ZIPBENCH_CPUS:-2,3}"
if [ -z "${ZIPBENCH_PINNED:-}" ]; then
  ZIPBENCH_PINNED=1 exec taskset -c "$cpus" "$0" "$@"
fi
shift || true

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" --target zip_extract_bench zip_durable_copy -j2 >/dev/null
bench="$root/build-bench/bench/zip/zip_extract_bench"
durable="$root/build-bench/bench/zip/zip_durable_copy"

# ZIPBENCH_DIR keeps the corpus and packages there between runs (made when missing).
if [ -n "${ZIPBENCH_DIR:-}" ]; then
  work="$ZIPBENCH_DIR"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/brivaner-zipbench-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
# The packages: name, source folder, zip's level, dpkg-deb's compression.
packages_made=(deflated200.zip:mixed200:-6:gzip stored200.zip:mixed200:-0:none
               small3000.zip:small:-6:gzip deflated10.zip:mixed10:-6:gzip
               real220.zip:real220:-6:gzip real220stored.zip:real220:-0:none
               docs3500.zip:docs:-6:gzip handset.zip:handset:-6:gzip)
if [ ! -f "$work/pkg/complete-2" ]; then
  echo "corpus in $work ..." >&2
  rm -rf "$work/src" "$work/pkg"
  python3 "$here/make_corpus.py" "$work/src"
  mkdir -p "$work/pkg"
  for made in "${packages_made[@]}"; do
    IFS=: read -r package folder level compression <<<"$made"
    (cd "$work/src/$folder" && zip -q -X "$level" -r "$work/pkg/$package" .)
    # The same files as a .deb that installs them into pkg/ of its root.
    deb="$work/deb-tree"
    rm -rf "$deb"
    mkdir -p "$deb/DEBIAN"
    cp -al "$work/src/$folder" "$deb/pkg"
    printf 'Package: bench-%s\nVersion: 1.0\nArchitecture: all\nMaintainer: bench <bench@localhost>\nDescription: %s\n' \
      "${package%.zip}" "$package" >"$deb/DEBIAN/control"
    dpkg-deb --root-owner-group -Z"$compression" --build "$deb" "$work/pkg/${package%.zip}.deb" >/dev/null
    rm -rf "$deb"
  done
  touch "$work/pkg/complete-2"
fi
# The folder each package was made from, for the copy.
declare -A source=()
for made in "${packages_made[@]}"; do
  IFS=: read -r package folder _ <<<"$made"
  source[$package]=$folder
done

# A device used once: extracting a one-file package makes its attribute store.
mkdir -p "$work/used/fs/pkg"
echo used > "$work/used-file.txt"
(cd "$work" && zip -q -X "$work/used/fs/pkg/package.zip" used-file.txt)
"$bench" "$work/used" '\pkg\package.zip'

# Prints "seconds max_rss_kb" for one extraction of package $2 with tool $1 into a fresh folder.
run_once() {
  local tool="$1" package="$2" out="$work/out"
  rm -rf "$out" "$work/device" "$work/dpkg-db"
  local start end rss status=0
  case "$tool" in
    brivaner|brivaner+bar)
      mkdir -p "$work/device/fs/pkg"
      cp "$work/used/fsattr.db" "$work/used/fs.shm" "$work/device/"
      ln "$work/pkg/$package" "$work/device/fs/pkg/package.zip"
      local flag=""
      [ "$tool" = "brivaner+bar" ] && flag="--progress"
      sync
      start=$(date +%s.%N)
      /usr/bin/time -f "%M" -o "$work/rss" "$bench" "$work/device" '\pkg\package.zip' $flag || status=$?
      end=$(date +%s.%N)
      ;;
    unzip)
      mkdir -p "$out"
      sync
      start=$(date +%s.%N)
      /usr/bin/time -f "%M" -o "$work/rss" unzip -o -q "$work/pkg/$package" -d "$out" || status=$?
      end=$(date +%s.%N)
      ;;
    bsdtar)
      mkdir -p "$out"
      sync
      start=$(date +%s.%N)
      /usr/bin/time -f "%M" -o "$work/rss" bsdtar -xf "$work/pkg/$package" -C "$out" || status=$?
      end=$(date +%s.%N)
      ;;
    unzip+sync|bsdtar+sync)
      mkdir -p "$out"
      sync
      start=$(date +%s.%N)
      if [ "$tool" = unzip+sync ]; then
        /usr/bin/time -f "%M" -o "$work/rss" unzip -o -q "$work/pkg/$package" -d "$out" || status=$?
      else
        /usr/bin/time -f "%M" -o "$work/rss" bsdtar -xf "$work/pkg/$package" -C "$out" || status=$?
      fi
      sync -f "$out" || status=$?
      end=$(date +%s.%N)
      ;;
    dpkg)
      mkdir -p "$out" "$work/dpkg-db/info" "$work/dpkg-db/updates"
      touch "$work/dpkg-db/status" "$work/dpkg-db/available"
      sync
      start=$(date +%s.%N)
      /usr/bin/time -f "%M" -o "$work/rss" dpkg --force-all --instdir="$out" --admindir="$work/dpkg-db" \
        --log=/dev/null -i "$work/pkg/${package%.zip}.deb" >/dev/null || status=$?
      sync -f "$out" || status=$?
      end=$(date +%s.%N)
      ;;
    copy)
      sync
      start=$(date +%s.%N)
      /usr/bin/time -f "%M" -o "$work/rss" cp -r "$work/src/${source[$package]}" "$out" || status=$?
      end=$(date +%s.%N)
      ;;
    durable)
      sync
      start=$(date +%s.%N)
      /usr/bin/time -f "%M" -o "$work/rss" "$durable" "$work/src/${source[$package]}" "$out" || status=$?
      end=$(date +%s.%N)
      ;;
  esac
  if [ "$status" -ne 0 ]; then
    echo "$tool failed on $package (status $status)" >&2
    exit 1
  fi
  rss=$(tail -n 1 "$work/rss")
  echo "$(echo "$end - $start" | bc -l) $rss"
}

# Prints "best_seconds max_rss_kb" over $runs runs.
best_of() {
  local best="" rss=0 t r
  for _ in $(seq "$runs"); do
    read -r t r < <(run_once "$1" "$2")
    if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best="$t"; fi
    ((r > rss)) && rss="$r"
  done
  echo "$best $rss"
}

output_mb() { unzip -l "$work/pkg/$1" | tail -n 1 | awk '{printf "%.1f", $1 / 1048576}'; }

packages=("$@")
if ((${#packages[@]} == 0)); then
  for made in "${packages_made[@]}"; do packages+=("${made%%:*}"); done
fi
tools=(copy durable unzip bsdtar unzip+sync bsdtar+sync dpkg brivaner brivaner+bar)
echo "load before: $(uptime)"
echo "pinned to cores $cpus, best of $runs"
printf "%-18s %-13s %7s %9s %9s %9s %9s %10s\n" package tool "MB out" "MB/s" "to peer" "to dur." \
  "to floor" "peak RSS"
faster() { if (($(echo "$1 > $2" | bc -l))); then echo "$1"; else echo "$2"; fi; }
for package in "${packages[@]}"; do
  mb=$(output_mb "$package")
  declare -A speed=() memory=()
  for tool in "${tools[@]}"; do
    read -r seconds rss < <(best_of "$tool" "$package")
    speed[$tool]=$(echo "$mb / $seconds" | bc -l)
    memory[$tool]=$rss
  done
  peer=$(faster "${speed[unzip]}" "${speed[bsdtar]}")
  durable_peer=$(faster "$(faster "${speed[unzip+sync]}" "${speed[bsdtar+sync]}")" "${speed[dpkg]}")
  for tool in "${tools[@]}"; do
    printf "%-18s %-13s %7s %9.1f %8.2fx %8.2fx %8.2fx %7d KB\n" "$package" "$tool" "$mb" "${speed[$tool]}" \
      "$(echo "${speed[$tool]} / $peer" | bc -l)" "$(echo "${speed[$tool]} / $durable_peer" | bc -l)" \
      "$(echo "${speed[$tool]} / ${speed[durable]}" | bc -l)" "${memory[$tool]}"
  done
done
echo "load after: $(uptime)"
echo "to peer: MB/s over the faster of unzip and bsdtar; to dur.: over the fastest of unzip+sync,"
echo "bsdtar+sync and dpkg; to floor: over durable (its files copied each under a temporary name,"
echo "flushed, renamed and flushed again); copy: cp -r of its files"

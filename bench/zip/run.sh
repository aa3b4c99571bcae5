#!/bin/bash
# Extraction benchmark, run by hand: bench/zip/run.sh [RUNS] [PACKAGE...]
# Builds zip_extract_bench (Release, in build-bench), makes a corpus in a temporary folder,
# packs it with zip, and extracts each package with the program's extraction, Info-ZIP's
# `unzip -o -q` and `bsdtar -xf`, each into a fresh folder, best of RUNS (default 9: the
# program's extraction uses both cores, and a run during which something else took one of them
# says little about it). `copy` is the floor: the package's files copied with `cp -r` from a
# folder to a fresh one, in the same run; `durable` is the floor of an extraction that leaves
# each file old or new across a power cut (zip_durable_copy: every file written under a
# temporary name, one flush, the renames, one more flush). Prints
# MB/s of output, the ratio to the faster of unzip and bsdtar, and peak memory (max RSS of the
# child). The program extracts into a fresh device each time, one that has been used before
# (its file-attribute store exists), as a handset's has: making that store on a device's
# very first use syncs its journal, a few milliseconds that no upgrade pays.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${1:-9}"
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
if [ ! -f "$work/pkg/docs3500.zip" ]; then
  echo "corpus in $work ..." >&2
  rm -rf "$work/src" "$work/pkg"
  python3 "$here/make_corpus.py" "$work/src"
  mkdir -p "$work/pkg"
  (cd "$work/src/mixed200" && zip -q -X -r "$work/pkg/deflated200.zip" .)
  (cd "$work/src/mixed200" && zip -q -X -0 -r "$work/pkg/stored200.zip" .)
  (cd "$work/src/small" && zip -q -X -r "$work/pkg/small3000.zip" .)
  (cd "$work/src/mixed10" && zip -q -X -r "$work/pkg/deflated10.zip" .)
  (cd "$work/src/real220" && zip -q -X -r "$work/pkg/real220.zip" .)
  (cd "$work/src/real220" && zip -q -X -0 -r "$work/pkg/real220stored.zip" .)
  (cd "$work/src/docs" && zip -q -X -r "$work/pkg/docs3500.zip" .)
fi
# The folder each package was made from, for the copy.
declare -A source=([deflated200.zip]=mixed200 [stored200.zip]=mixed200 [small3000.zip]=small
                   [deflated10.zip]=mixed10 [real220.zip]=real220 [real220stored.zip]=real220
                   [docs3500.zip]=docs)

# A device used once: extracting a one-file package makes its attribute store.
mkdir -p "$work/used/fs/pkg"
echo used > "$work/used-file.txt"
(cd "$work" && zip -q -X "$work/used/fs/pkg/package.zip" used-file.txt)
"$bench" "$work/used" '\pkg\package.zip'

# Prints "seconds max_rss_kb" for one extraction of package $2 with tool $1 into a fresh folder.
run_once() {
  local tool="$1" package="$2" out="$work/out"
  rm -rf "$out" "$work/device"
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
((${#packages[@]})) || packages=(deflated200.zip stored200.zip small3000.zip deflated10.zip
                                 real220.zip real220stored.zip docs3500.zip)
echo "load before: $(uptime)"
printf "%-18s %-13s %9s %10s %8s %10s\n" package tool "MB out" "MB/s" ratio "peak RSS"
for package in "${packages[@]}"; do
  mb=$(output_mb "$package")
  declare -A speed=() memory=()
  for tool in copy durable unzip bsdtar brivaner brivaner+bar; do
    read -r seconds rss < <(best_of "$tool" "$package")
    speed[$tool]=$(echo "$mb / $seconds" | bc -l)
    memory[$tool]=$rss
  done
  peer=${speed[unzip]}
  if (($(echo "${speed[bsdtar]} > $peer" | bc -l))); then peer=${speed[bsdtar]}; fi
  for tool in copy durable unzip bsdtar brivaner brivaner+bar; do
    printf "%-18s %-13s %9s %10.1f %7.2fx %7d KB\n" "$package" "$tool" "$mb" "${speed[$tool]}" \
      "$(echo "${speed[$tool]} / $peer" | bc -l)" "${memory[$tool]}"
  done
done
echo "load after: $(uptime)"
echo "ratio: MB/s over the faster of unzip and bsdtar on the same package; copy: cp -r of its files;"
echo "durable: its files copied each under a temporary name, flushed, renamed and flushed again"

#!/bin/bash
# The libFuzzer targets, one for every input the program takes from outside, built with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz. Each lives in a fuzz/ folder
# beside the code it fuzzes, with its seeds in corpus/ there (docs/fuzzing.md).
#   scripts/fuzz.sh --once                    build every target, run each seed corpus once (CI)
#   scripts/fuzz.sh --minutes N [target...]   build, then fuzz each target named (all when none
#                                             is) for N minutes, one after another
#   scripts/fuzz.sh --list                    the targets and their seed folders
# Fuzzing keeps new inputs in build-fuzz/corpus/<target>, crashes in
# build-fuzz/artifacts/<target>/ and the output in build-fuzz/logs/<target>.log, and ends with
# a line per target: runs, edges covered, corpus size, findings of this run.
set -euo pipefail
cd "$(dirname "$0")/.."

# target  folder of the target and its corpus/  longest input
targets=(
  "text_fuzz    ce/core/fuzz      4096"
  "ini_fuzz     settings/fuzz     8192"
  "reg_fuzz     tools/cedev/fuzz  16384"
  "unzip_fuzz   zip/fuzz          131072"
  "extract_fuzz zip/fuzz          32768"
  "url_fuzz     net/fuzz          4096"
  "signature_fuzz net/fuzz        2048"
  "resume_fuzz  net/fuzz          4096"
  "cab_fuzz     tools/wceload/fuzz 32768"
)

usage() { echo "usage: $0 --once | --minutes N [target...] | --list" >&2; exit 2; }

field() {  # field TARGET N: the Nth word of the target's row
  local row
  for row in "${targets[@]}"; do
    read -r -a words <<<"$row"
    if [ "${words[0]}" = "$1" ]; then echo "${words[$2]}"; return; fi
  done
  echo "unknown target: $1 (see --list)" >&2
  exit 2
}

mode="${1:-}"
chosen=()
case "$mode" in
  --list)
    printf '%s\n' "${targets[@]}"
    exit 0
    ;;
  --once) ;;
  --minutes)
    minutes="${2:-}"
    [[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "--minutes needs a whole number of 1 or more" >&2; exit 2; }
    chosen=("${@:3}")
    ;;
  *) usage ;;
esac
if ((${#chosen[@]} == 0)); then
  for row in "${targets[@]}"; do chosen+=("${row%% *}"); done
fi
for t in "${chosen[@]}"; do field "$t" 1 >/dev/null; done

# Two runs of this script may go at once (for different targets); they build one at a time.
mkdir -p build-fuzz
(
  flock 9
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIVANER_FUZZ=ON -DBRIVANER_SANITIZE=address,undefined >/dev/null
  cmake --build build-fuzz --target "${chosen[@]}" -j2
) 9>build-fuzz/.build-lock

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/fuzz-lsan.supp"

failed=()
if [ "$mode" = --once ]; then
  for t in "${chosen[@]}"; do
    dir="$(field "$t" 1)"
    # -runs=0: every seed once, nothing new; a failing seed is named and fails the run.
    echo "== $t: $dir/corpus"
    mkdir -p "build-fuzz/artifacts/$t"
    "build-fuzz/$dir/$t" -runs=0 -artifact_prefix="build-fuzz/artifacts/$t/" "$dir/corpus" ||
      failed+=("$t")
  done
else
  mkdir -p build-fuzz/logs
  summary=()
  for t in "${chosen[@]}"; do
    dir="$(field "$t" 1)"
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
    log="build-fuzz/logs/$t.log"
    touch "build-fuzz/logs/$t.start"
    echo "== $t: $minutes minutes, log in $log"
    "build-fuzz/$dir/$t" -max_total_time=$((minutes * 60)) -timeout=20 -rss_limit_mb=2048 \
      -max_len="$(field "$t" 2)" -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/" \
      "build-fuzz/corpus/$t" "$dir/corpus" >"$log" 2>&1 || failed+=("$t")
    runs="$(grep -a '^stat::number_of_executed_units:' "$log" | tail -1 | tr -dc 0-9 || true)"
    cov="$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)"
    findings="$(find "build-fuzz/artifacts/$t" -type f -newer "build-fuzz/logs/$t.start" | wc -l)"
    corpus="$(grep -ao 'corp: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)"
    summary+=("$(printf '%-13s runs %-10s edges %-6s corpus %-6s findings %s' "$t" "${runs:-?}" \
      "${cov:-?}" "${corpus:-?}" "$findings")")
  done
  printf '%s\n' "${summary[@]}"
fi

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi

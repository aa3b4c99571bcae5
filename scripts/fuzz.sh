#!/bin/bash
# The archive reader's fuzz target, built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz.
#   scripts/fuzz.sh --once       build, then run the seed corpus once (CI)
#   scripts/fuzz.sh --minutes N  build, then fuzz for N minutes; new inputs go to
#                                build-fuzz/corpus, crashes to build-fuzz/artifacts
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
case "$mode" in
  --once) ;;
  --minutes)
    minutes="${2:?--minutes needs a number}"
    [[ "$minutes" =~ ^[0-9]+$ ]] || { echo "--minutes needs a whole number" >&2; exit 2; }
    ;;
  *) echo "usage: $0 --once | --minutes N" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIVANER_FUZZ=ON -DBRIVANER_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target unzip_fuzz -j2

fuzzer=build-fuzz/zip/fuzz/unzip_fuzz
seeds=zip/fuzz/corpus
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1

if [ "$mode" = --once ]; then
  # -runs=0: every seed once, nothing new; a failing seed is named and fails the run.
  "$fuzzer" -runs=0 "$seeds"
else
  mkdir -p build-fuzz/corpus build-fuzz/artifacts
  "$fuzzer" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 -max_len=131072 \
    -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus "$seeds"
fi

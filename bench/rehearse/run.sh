#!/bin/bash
# The rehearsal at scale, run by hand: bench/rehearse/run.sh [HANDSETS] [JOBS]
# Rehearses a release that upgrades both applications on HANDSETS emulated handsets (default
# 1000: nine in ten plain, one in ten whose Launcher closes at the second request), on the real
# clock, JOBS at a time (default: rehearse's own choice). Prints the wall time, the handsets per
# minute, the CPU time, and the peak memory of the whole rehearsal (every handset's processes,
# nginx and the log server): the memory cgroup's peak of resident memory when the machine lets
# us make one (root), otherwise the machine's used memory over its level before the start,
# sampled every second.
#   BUILD=DIR  a build folder with the programs (default: build-bench-rehearse, made here)
#   TMPDIR=DIR where the release, the handsets and the reports go (default /tmp); /dev/shm puts
#              the handsets' devices on a tmpfs, where their syncs don't wait on the disk
#   CPUS=LIST  run the rehearsal on these CPUs only (taskset -c LIST, e.g. CPUS=2,3 to measure a
#              2-core machine on a bigger one); rehearse's default JOBS follows them
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
handsets="${1:-1000}"
jobs="${2:-}"
cpus="${CPUS:-}"
build="${BUILD:-$root/build-bench-rehearse}"
if [ -z "${BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target brivaner cedev ceapp localservers rehearse -j2 >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/brivaner-rehearsebench-XXXXXX")"
cgroup=""
cpu_group=""
sampler=""
cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null || true
  [ -n "$cgroup" ] && rmdir "$cgroup" 2>/dev/null || true
  [ -n "$cpu_group" ] && rmdir "$cpu_group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/tools/rehearse/tests/release_builder.py" "$work/release"
printf '[group plain]\ncount = %d\n[group slow]\ncount = %d\nlauncher_on_close = after:2\n' \
  $((handsets - handsets / 10)) $((handsets / 10)) > "$work/fleet"

used_kb() { awk '/^MemTotal:/ {t=$2} /^MemAvailable:/ {a=$2} END {print t - a}' /proc/meminfo; }
# Resident memory of the cgroup (v1: rss + mapped files; v2: anon + file mapped), in KB.
cgroup_rss_kb() {
  if [ -e "$cgroup/memory.stat" ]; then
    awk '$1 == "total_rss" || $1 == "total_mapped_file" || $1 == "anon" || $1 == "file_mapped" {s += $2}
         END {print int(s / 1024)}' "$cgroup/memory.stat"
  fi
}
for base in /sys/fs/cgroup/memory /sys/fs/cgroup/unified /sys/fs/cgroup; do
  if [ -w "$base" ] && mkdir "$base/rehearse-bench-$$" 2>/dev/null; then
    cgroup="$base/rehearse-bench-$$"
    [ -e "$cgroup/memory.stat" ] || { rmdir "$cgroup"; cgroup=""; continue; }
    break
  fi
done
# CPU time of every process of the rehearsal, those that outlive their parent included.
if [ -w /sys/fs/cgroup/cpuacct ] && mkdir "/sys/fs/cgroup/cpuacct/rehearse-bench-$$" 2>/dev/null; then
  cpu_group="/sys/fs/cgroup/cpuacct/rehearse-bench-$$"
fi
before=$(used_kb)
tasks() { cut -d' ' -f4 /proc/loadavg | cut -d/ -f2; }
tasks_before=$(tasks)
(
  peak=0 peak_used=0 peak_tasks=0
  while sleep 1; do
    if [ -n "$cgroup" ]; then value=$(cgroup_rss_kb); ((value > peak)) && peak=$value; fi
    value=$(($(used_kb) - before)); ((value > peak_used)) && peak_used=$value
    value=$(tasks); ((value > peak_tasks)) && peak_tasks=$value
    echo "$peak $peak_used $peak_tasks" > "$work/peak"
  done
) &
sampler=$!

load_at_start="$(uptime)"
start=$(date +%s.%N)
status=0
(
  [ -n "$cgroup" ] && echo $BASHPID > "$cgroup/cgroup.procs"
  [ -n "$cpu_group" ] && echo $BASHPID > "$cpu_group/cgroup.procs"
  exec ${cpus:+taskset -c "$cpus"} /usr/bin/time -f "%U %S" -o "$work/cpu" "$build/tools/rehearse/rehearse" --fleet "$work/fleet" \
    --out "$work/out" ${jobs:+--jobs "$jobs"} "$work/release" > "$work/summary.txt" 2> "$work/progress.txt"
) || status=$?
end=$(date +%s.%N)
sleep 1.5
kill "$sampler" 2>/dev/null || true; sampler=""
read -r peak peak_used peak_tasks < "$work/peak"
read -r user sys < "$work/cpu"
wall=$(echo "$end - $start" | bc -l)

grep -m1 '^rehearse:' "$work/progress.txt" || true
sed -n '/^model and installed/,/^Slowest/p' "$work/summary.txt"
tail -n 1 "$work/summary.txt" | grep -q . || true
grep -E '^(PASSED|FAILED)' "$work/summary.txt" || true
printf 'handsets: %d  exit status: %d\n' "$handsets" "$status"
printf 'wall time: %.1f s  (%.0f handsets a minute)\n' "$wall" "$(echo "$handsets * 60 / $wall" | bc -l)"
if [ -n "$cpu_group" ]; then
  awk -v n="$handsets" '{ t = $1 / 1e9 } END { printf "CPU time of every process of the rehearsal (cpuacct): %.1f s, %.3f s a handset\n", t, t / n }' \
    "$cpu_group/cpuacct.usage"
  # The kernel's share tells a machine whose other work slows our system calls (locks, the disk).
  awk -v hz="$(getconf CLK_TCK)" '{ t[$1] = $2 / hz } END { printf "  of it user %.1f s, system %.1f s\n", t["user"], t["system"] }' \
    "$cpu_group/cpuacct.stat"
else
  printf 'CPU time of the rehearsal and the handset processes it waited for: user %s s, system %s s\n' "$user" "$sys"
fi
if [ -n "$cpus" ]; then
  printf 'cores: %d (CPUs %s of the machine'"'"'s %d)\n' "$(taskset -c "$cpus" nproc)" "$cpus" "$(nproc --all)"
else
  printf 'cores: %d\n' "$(nproc)"
fi
if [ -n "$cgroup" ]; then
  printf 'peak resident memory of the whole rehearsal (memory cgroup): %d MB\n' $((peak / 1024))
fi
printf 'peak memory in use on the machine above its level at the start: %d MB\n' $((peak_used / 1024))
# Every handset's processes and threads count against these: the rehearsal keeps within them.
printf 'processes and threads on the machine: %d at the start, %d at the peak (sampled each second); pid_max %s, threads-max %s\n' \
  "$tasks_before" "$peak_tasks" "$(cat /proc/sys/kernel/pid_max)" "$(cat /proc/sys/kernel/threads-max)"
durations=$(python3 -c "
import json,statistics
d=[json.loads(l)['duration'] for l in open('$work/out/report.jsonl')]
print(f'run time per handset: median {statistics.median(d):.1f} s, longest {max(d):.1f} s')")
echo "$durations"
echo "load at the start: $load_at_start"
echo "load at the end:   $(uptime)"

#!/bin/bash
# The main job, shown on an emulated handset: installs what is missing, builds, makes a demo
# handset with old versions and stand-in applications running, starts a local update server and
# log server on loopback, and runs `brivaner -show` twice: the first run upgrades both
# applications, the second finds nothing to upgrade and sends the log queue. After each run it
# prints what changed on the handset.
#
#   ./scripts/demo.sh [--reboot] [--cab] [--fast N]
#
#   --reboot  the update description asks for the handset's restart after the Connection
#             Manager's upgrade: the handset records the request, and the demo then starts the
#             applications again as the restarted handset would
#   --cab     the AIRVEX Launcher's package is a CAB (made with cabmake from an .inf) that the
#             handset's CAB installer, \Windows\wceload.exe, installs: its local.ini, the
#             service list, a registry value and a shortcut; the demo prints what it placed
#   --fast N  the handset's clock runs N times faster (CE_CLOCK_SCALE, 1 to 10000); real time
#             by default
#
# Every invocation starts from a fresh demo handset in ./demo-device; ./demo-work keeps the
# served files, the servers' records and each run's trace. Both servers listen on loopback only
# and end with the demo (Ctrl-C included), as does every program it started on the handset.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

reboot=0
cab=0
scale=""
while (($#)); do
  case "$1" in
    --reboot) reboot=1 ;;
    --cab) cab=1 ;;
    --fast)
      scale="${2:-}"
      [[ "$scale" =~ ^[0-9]+$ ]] || { echo "demo.sh: --fast needs a number" >&2; exit 2; }
      shift ;;
    -h|--help) sed -n '2,22s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# --- what is missing, and the build -------------------------------------------------------------
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs the demo runs; the tests are ./scripts/test.sh's.
if ! cmake --build build -j"$(nproc)" --target brivaner cedev ceapp localservers wceload cabmake |
    { grep -v '^\[.*Built target' || true; }; then
  echo "demo.sh: the build failed" >&2
  exit 1
fi

device=$root/demo-device
work=$root/demo-work
ceapp=$root/build/tools/ceapp/ceapp
cedev() { "$root/build/tools/cedev/cedev" --device "$device" "$@"; }
cm_folder="프로그램 파일/orvan-airvex cm"
al_folder="프로그램 파일/airvex/airvex launcher"
# The log report reverses the bytes of the address update.ini gives; this one reads the same
# both ways, and no test uses it.
log_address=127.15.15.127
# brivaner's standard input: the person's terminal, when there is one (a program started in the
# background would get /dev/null).
exec 3<&0
terminal_settings=$(stty -g <&3 2>/dev/null || true)

# --- leaving nothing behind -----------------------------------------------------------------------
servers_pid=""
# The processes running on the demo handset: those whose environment names its device. The
# demo itself never has CE_DEVICE in its environment.
device_pids() {
  grep -lzxF "CE_DEVICE=$device" /proc/[0-9]*/environ 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'
  return 0
}
# A program with windows closes them on SIGTERM and ends; one still there 2 seconds later (such
# as brivaner in the middle of a run) is killed. Another round catches what a killed program
# had just started.
end_device_programs() {
  local pids
  for _ in 1 2 3; do
    pids=$(device_pids)
    [ -z "$pids" ] && return 0
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 20); do
      sleep 0.1
      pids=$(device_pids)
      [ -z "$pids" ] && return 0
    done
    kill -KILL $pids 2>/dev/null || true
  done
}
cleanup() {
  trap - EXIT INT TERM
  end_device_programs
  # A killed brivaner can't give the terminal back its settings.
  [ -n "$terminal_settings" ] && stty "$terminal_settings" <&3 2>/dev/null || true
  if [ -n "$servers_pid" ]; then
    kill -TERM "$servers_pid" 2>/dev/null || true
    wait "$servers_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'cleanup; echo; echo "demo.sh: interrupted; the handset programs and the servers have ended"; exit 130' INT
trap 'cleanup; exit 143' TERM

# --- the demo handset -------------------------------------------------------------------------------
end_device_programs          # what an earlier demo, killed, may have left running
rm -rf "$device" "$work"
mkdir -p "$work/served/cm" "$work/served/al" "$work/packages/cm" "$work/packages/al"
cedev init "$device" >/dev/null
cedev standins >/dev/null

# Settings files are text in the handset's ANSI code page (CP949), lines ending in CR LF.
crlf() { sed 's/$/\r/'; }
local_ini() {  # SECTION VERSION PACKAGE PROGRAM
  printf '[%s]\nVersion=%s\nZipFile=%s\nExeFile=%s\n' "$@" | crlf
}
companions="Vesk.exe Tessmark.dll Obrin.dll Muncel.dll Airvex.dll"

al_package=al.zip
[ "$cab" = 1 ] && al_package=al.cab

# Installed: Connection Manager 1.0.0, AIRVEX Launcher 1.0, and their files in \Windows.
local_ini CM_VERSION 1.0.0 cm.zip ConnectionManager.exe > "$device/fs/$cm_folder/local.ini"
local_ini AL_VERSION 1.0 "$al_package" "AIRVEX Launcher.exe" > "$device/fs/$al_folder/local.ini"
for f in $companions; do printf '%s 1.0.0 (demo)\n' "$f" > "$device/fs/Windows/$f"; done
printf 'airvexsvc.lst 1.0 (demo)\n' > "$device/fs/Windows/airvexsvc.lst"

cedev import - >/dev/null <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM]
"CONNECT"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM\PROFILE]
"ENABLEONCE"=dword:00000000

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM\LOG]
"COUNT"=dword:00000003
"1"="date=20240501&ap=demo-ap-1&result=connected"
"2"="date=20240502&ap=demo-ap-2&result=failed"
"3"="date=20240503&ap=demo-ap-1&result=connected"
REG

# On the server: Connection Manager 1.1.0 (a new local.ini and the files that go to \Windows)
# and AIRVEX Launcher 1.1 (a new local.ini and the service list).
local_ini CM_VERSION 1.1.0 cm.zip ConnectionManager.exe > "$work/packages/cm/local.ini"
for f in $companions; do printf '%s 1.1.0 (demo)\n' "$f" > "$work/packages/cm/$f"; done
local_ini AL_VERSION 1.1 "$al_package" "AIRVEX Launcher.exe" > "$work/packages/al/local.ini"
printf 'airvexsvc.lst 1.1 (demo)\n' > "$work/packages/al/airvexsvc.lst"
(cd "$work/packages/cm" && zip -q -X "$work/served/cm/cm.zip" ./*)
if [ "$cab" = 1 ]; then
  # The Launcher's CAB as an operator makes it (docs/cab.md): local.ini in the Launcher's
  # folder, the service list in \Windows, a registry value and a shortcut in the programs menu.
  cat > "$work/packages/al/al.inf" <<'INF'
[Version]
Signature = "$Windows NT$"
Provider = "Orvan"

[CEStrings]
AppName = "AIRVEX Launcher"
InstallDir = %CE1%\airvex\airvex launcher

[DefaultInstall]
CopyFiles = Files.Launcher, Files.Windows
AddReg = Reg.Launcher
CEShortcuts = Links.Launcher

[DestinationDirs]
Files.Launcher = 0, %InstallDir%
Files.Windows = 0, %CE2%

[Files.Launcher]
"local.ini"

[Files.Windows]
"airvexsvc.lst"

[Reg.Launcher]
HKLM, SOFTWARE\Airvex\Launcher, Version, 0x00000000, "1.1"

[Links.Launcher]
"AIRVEX Launcher", 1, %InstallDir%
INF
  echo "== The Launcher's CAB (cabmake):"
  "$root/build/tools/cabmake/cabmake" "$work/packages/al/al.inf" "$work/served/al/al.cab" | sed 's/^/   /'
else
  (cd "$work/packages/al" && zip -q -X "$work/served/al/al.zip" ./*)
fi
# RequireReboot is compared with the installed version: at or above it, the handset restarts.
require_reboot=0
[ "$reboot" = 1 ] && require_reboot=1.0.0
# The handset holds the demo's update key, so update.ini is signed as an operator signs it
# (docs/operators.md), and names each package's digest: under a key no package goes without.
openssl genpkey -algorithm ed25519 -out "$work/demo-key.pem" 2>/dev/null
update_key=$(openssl pkey -in "$work/demo-key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
# With a serial the handset keeps (a replayed older update.ini is refused) and an expiry (a
# handset held on this one refuses it after a month).
printf '[CP-X501]\nCM_Version=1.1.0\nAL_Version=1.1\nRequireReboot=%s\nCM_SHA256=%s\nAL_SHA256=%s\n\n[LOGSERVER]\nURL=%s\n\n[SIGNATURE]\nSerial=%s\nExpires=%s\n' \
  "$require_reboot" "$(sha256sum < "$work/served/cm/cm.zip" | cut -d' ' -f1)" \
  "$(sha256sum < "$work/served/al/$al_package" | cut -d' ' -f1)" "$log_address" \
  "$(date -u +%Y%m%d)" "$(date -u -d '+31 days' +%Y-%m-%dT%H:%M:%SZ)" | crlf > "$work/served/cm/update.ini"
openssl pkeyutl -sign -rawin -inkey "$work/demo-key.pem" -in "$work/served/cm/update.ini" |
  base64 -w0 > "$work/served/cm/update.ini.sig"

# --- the servers ------------------------------------------------------------------------------------
touch "$work/update-server.log" "$work/log-server.log"
"$root/build/tools/localservers/localservers" --root "$work/served" \
  --record "$work/update-server.log" --log-address "$log_address" \
  --log-record "$work/log-server.log" --ports-file "$work/ports" > "$work/servers.txt" 2>&1 &
servers_pid=$!
for _ in $(seq 200); do
  [ -e "$work/ports" ] && break
  kill -0 "$servers_pid" 2>/dev/null || { cat "$work/servers.txt" >&2; exit 1; }
  sleep 0.05
done
[ -e "$work/ports" ] || { echo "demo.sh: the servers did not start" >&2; exit 1; }
. "$work/ports"
url=http://127.0.0.1:$update_port
{
  printf '[BRIVANE]\nURL=%s/\nCM_URL=%s/cm/\nAL_URL=%s/al/\n' "$url" "$url" "$url"
  printf 'AL_WORKING_FOLDER=\\%s\n' "${al_folder//\//\\}"
  printf 'UPDATE_KEY=%s\n' "$update_key"
} | crlf | iconv -f UTF-8 -t CP949 > "$device/fs/$cm_folder/brivaner.ini"
# The log report connects to port 80. When the servers couldn't have it (only root may listen
# below 1024), the handset's connections to port 80 go to the port they took instead.
if [ "$log_port" != 80 ]; then
  printf 'tcp_port_map = 80:%s\n' "$log_port" >> "$device/device.ini"
fi

echo
echo "== The demo handset: $device"
echo "   Connection Manager 1.0.0 and AIRVEX Launcher 1.0 installed and running, three log"
echo "   entries queued. The update server offers Connection Manager 1.1.0 and Launcher 1.1."
echo "   update.ini is signed with the demo key (demo-work/demo-key.pem); the handset's"
echo "   brivaner.ini holds its public half: UPDATE_KEY=$update_key"
sed 's/^/   /' "$work/servers.txt"
if [ "$log_port" != 80 ]; then echo "   device.ini: tcp_port_map = 80:$log_port"; fi

# --- the applications, running as on the handset -------------------------------------------------
on_device() { env CE_DEVICE="$device" CE_DISPLAY=none ${scale:+CE_CLOCK_SCALE=$scale} "$@"; }
start_applications() {
  local name
  on_device "$device/fs/$cm_folder/ConnectionManager.exe" > "$work/cm.out" 2>&1 &
  on_device "$device/fs/$al_folder/AIRVEX Launcher.exe" > "$work/launcher.out" 2>&1 &
  on_device "$ceapp" --record "$device/standins/nvesk.log" --class Dialog --title NVesk > "$work/nvesk.out" 2>&1 &
  on_device "$ceapp" --record "$device/standins/palomir.log" --class Dialog --title Palomir > "$work/palomir.out" 2>&1 &
  # Each prints a "ready" line once a window of it can be found: the Connection Manager two (its
  # window and one HOTSPOT window), the Launcher two, each companion one.
  local -A windows=([cm]=2 [launcher]=2 [nvesk]=1 [palomir]=1)
  for name in cm launcher nvesk palomir; do
    for _ in $(seq 200); do
      (($(grep -c '^ready' "$work/$name.out" 2>/dev/null || true) >= windows[$name])) && continue 2
      sleep 0.05
    done
    echo "demo.sh: the stand-in $name did not start" >&2
    exit 1
  done
}

# --- what changed ------------------------------------------------------------------------------------
# Each file under fs/ as "device path<TAB>what it holds": a local.ini's version, a short text's
# first line, or its size.
snapshot_files() {
  (cd "$device/fs" && find . -type f | LC_ALL=C sort) | while IFS= read -r f; do
    local host="$device/fs/${f#./}" held
    if [[ "$f" == */local.ini ]]; then
      held=$(tr -d '\r' < "$host" | grep -m1 '^Version=' || true)
    elif [ "$(stat -c %s "$host")" -lt 200 ] && grep -Iq . "$host" && [[ "$(head -c2 "$host")" != '#!' ]]; then
      # Texts of the handset are in its code page (a shortcut holds its target's path so).
      held=$(head -n1 "$host" | iconv -f CP949 -t UTF-8 2>/dev/null || head -n1 "$host")
    else
      held="$(stat -c %s "$host") bytes"
    fi
    f=${f#.}
    printf '%s\t%s\n' "${f//\//\\}" "$held"
  done
}
# Each value under the Connection Manager's keys (and the Launcher's, which its CAB writes) as
# "key\name<TAB>type and data".
snapshot_registry() {
  local key
  for key in 'Orvan-Airvex\CM' 'Orvan-Airvex\CM\PROFILE' 'Orvan-Airvex\CM\LOG' 'Airvex\Launcher'; do
    cedev query "HKLM\\SOFTWARE\\$key" 2>/dev/null |
      awk -v key="HKLM\\SOFTWARE\\$key" -F'    ' 'NR > 1 && NF >= 4 { print key "\\" $2 "\t" $3 " " $4 }' ||
      true  # a key the handset doesn't have (yet)
  done
}
# The lines of two snapshots that differ, as "changed", "new" and "removed".
show_changes() {
  awk -F'\t' '
    NR == FNR { before[$1] = $2; next }
    { seen[$1] = 1
      if (!($1 in before)) printf "   new      %s: %s\n", $1, $2
      else if (before[$1] != $2) printf "   changed  %s: %s -> %s\n", $1, before[$1], $2 }
    END { for (k in before) if (!(k in seen)) printf "   removed  %s (was %s)\n", k, before[k] }
  ' "$1" "$2" | LC_ALL=C sort -k2
}
line_count() { if [ -e "$1" ]; then wc -l < "$1"; else echo 0; fi; }
# Lines of a file after the first N.
lines_after() { [ -e "$1" ] && tail -n "+$(($2 + 1))" "$1"; return 0; }

declare -A record_lines
standin_records="cm cm-hotspot launcher launcher-cb wceload nvesk palomir"
before_run() {
  snapshot_files > "$work/files-before"
  snapshot_registry > "$work/registry-before"
  local name
  for name in $standin_records; do record_lines[$name]=$(line_count "$device/standins/$name.log"); done
  update_lines=$(line_count "$work/update-server.log")
  log_lines=$(line_count "$work/log-server.log")
  reboot_lines=$(line_count "$device/reboot-requested")
  installer_lines=$(line_count "$device/log/wceload.exe.log")
}

standin_label() {
  case "$1" in
    cm) echo "Connection Manager" ;;
    cm-hotspot) echo "its hotspot window" ;;
    launcher) echo "AIRVEX Launcher" ;;
    launcher-cb) echo "its second window" ;;
    wceload) echo "CAB installer" ;;
    nvesk) echo "NVesk" ;;
    palomir) echo "Palomir" ;;
  esac
}
# A stand-in's record lines, told in words on one line.
tell_record() {
  awk '
    /^start$/ { say("started") ; next }
    /^start "-close"$/ { say("started with \"-close\" (asks the running one to close)"); next }
    /^start / { sub(/^start /, ""); say("started with " $0); next }
    / WM_CLOSE / { say("asked to close (WM_CLOSE)"); next }
    / WM_DESTROY / { say("window closed"); next }
    /^0xC[0-9A-F]+ [A-Za-z_]/ { say("received " $2); next }
    /^exit / { say("ended with " $2); next }
    /^copy / { say($0); next }
    function say(what) { text = text (text == "" ? "" : ", then ") what }
    END { print text }
  '
}
# What the dialog and the notices said, from the run's trace.
tell_screen() {
  grep -E '"event":"(text|message_box)"' "$1" 2>/dev/null |
    grep -E '"id":(1001|1007),|"event":"message_box"' |
    sed -E -e 's/.*"id":1007,.*"text":"(.*)"\}$/notice: \1/' \
           -e 's/.*"id":1001,.*"text":"(.*)"\}$/status: \1/' \
           -e 's/.*"event":"message_box".*"text":"(.*)","caption".*/message box: \1/' \
           -e 's/\\r\\n/ /g' -e 's/\\"/"/g' |
    uniq | sed 's/^/   /'
}
running_programs() {
  local pid title
  for pid in $(device_pids); do
    title=$(tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | grep -A1 -xF -- --title | sed -n 2p || true)
    [ -n "$title" ] && printf '%s (pid %s), ' "$title" "$pid"
  done | sed 's/, $//'
}

after_run() {
  local n=$1 code=$2 name told
  echo
  echo "== After run $n (brivaner ended with exit code $code)"
  echo " What the screen showed (status line and notices):"
  tell_screen "$work/trace-$n.jsonl"
  echo " What brivaner told the operator (standard error), the update.ini signature check among it:"
  sed 's/^/   /' "$work/stderr-$n.txt" | grep . || echo "   nothing"
  echo " Requests to the update server:"
  lines_after "$work/update-server.log" "$update_lines" | sed 's/^/   /'
  echo " The applications (the stand-ins' records):"
  told=0
  for name in $standin_records; do
    local what
    what=$(lines_after "$device/standins/$name.log" "${record_lines[$name]}" | tell_record)
    [ -n "$what" ] && { printf '   %s: %s\n' "$(standin_label "$name")" "$what"; told=1; }
  done
  [ "$told" = 1 ] || echo "   nothing: no application was closed or started"
  echo " The CAB installer (\\Windows\\wceload.exe, its log in demo-device/log/wceload.exe.log):"
  lines_after "$device/log/wceload.exe.log" "$installer_lines" | grep -v '^===' | sed 's/^/   /' | grep . ||
    echo "   not started"
  echo " Files on the handset:"
  snapshot_files > "$work/files-after"
  show_changes "$work/files-before" "$work/files-after" | grep . || echo "   no change"
  echo " Registry marks:"
  snapshot_registry > "$work/registry-after"
  show_changes "$work/registry-before" "$work/registry-after" | grep . || echo "   no change"
  echo " Log entries the log server received:"
  lines_after "$work/log-server.log" "$log_lines" | sed 's/^/   /' | grep . || echo "   none"
  echo " Reboot requested:"
  lines_after "$device/reboot-requested" "$reboot_lines" | sed 's/^/   yes: /' | grep . || echo "   no"
  local running
  running=$(running_programs)
  echo " Running on the handset now: ${running:-nothing}"
  echo " In short: $(summary)"
  # An upgrade the run could not prove itself (the Launcher beside the Connection Manager, or one
  # left for the handset's restart) keeps its journal and backups until the next run proves it.
  local waiting
  while IFS= read -r waiting; do
    case "$waiting" in
      */al-upgrade.mrk) echo " Waiting: the AIRVEX Launcher's upgrade, which this run did not start; the next run proves it (its window must come up) and removes its journal and the ~AL*.tmp backups (docs/update.md)";;
      */cm-upgrade.mrk) echo " Waiting: the Connection Manager's upgrade; the next run proves it and removes its journal and the ~CM*.tmp backups (docs/update.md)";;
    esac
  done < <(find "$device/fs" -name '*-upgrade.mrk' 2>/dev/null)
}

# The run in one line: what was upgraded, the restart, the log entries sent.
summary() {
  local upgraded sent
  upgraded=$(show_changes "$work/files-before" "$work/files-after" | awk '
    /changed .*orvan-airvex cm.local\.ini/ { s = s (s ? " and " : "") "the Connection Manager to " $NF }
    /changed .*airvex launcher.local\.ini/ { s = s (s ? " and " : "") "the AIRVEX Launcher to " $NF }
    END { print s }' | sed 's/Version=//g')
  sent=$(lines_after "$work/log-server.log" "$log_lines" | grep -c . || true)
  if [ -n "$upgraded" ]; then printf 'upgraded %s' "$upgraded"; else printf 'nothing to upgrade'; fi
  if [ -s "$device/reboot-requested" ] && [ "$(line_count "$device/reboot-requested")" -gt "$reboot_lines" ]; then
    printf ', the handset asked to restart'
  fi
  printf ', %s log entries sent\n' "$sent"
}

run_brivaner() {
  local n=$1 code=0
  before_run
  echo
  echo "== Run $n: brivaner -show"
  # In the background, so that Ctrl-C reaches the demo's own trap at once; on the person's
  # terminal all the same.
  env CE_DEVICE="$device" CE_TRACE="$work/trace-$n.jsonl" ${scale:+CE_CLOCK_SCALE=$scale} \
    "$root/build/app/brivaner" -show <&3 2> "$work/stderr-$n.txt" &
  wait $! || code=$?
  after_run "$n" "$code"
}

start_applications
run_brivaner 1
if [ "$reboot" = 1 ] && [ -s "$device/reboot-requested" ]; then
  echo
  echo "== The handset restarts: its applications start again (the demo starts them)"
  start_applications
fi
run_brivaner 2

echo
echo "== The demo handset now"
snapshot_files > "$work/files-after"
echo " Installed versions:"
grep -F 'local.ini' "$work/files-after" | sed -e 's/\t/: /' -e 's/^/   /'
echo " \\Windows:"
grep '^\\Windows\\' "$work/files-after" | sed -e 's/\t/: /' -e 's/^/   /'
echo " Registry marks:"
snapshot_registry | grep -E '\\(Brivane_Date|ENABLEONCE|COUNT)\s' | sed -e 's/\t/: /' -e 's/^/   /'
echo " Restarts requested: $(line_count "$device/reboot-requested")"
cleanup
echo
echo "== Done; every program of the demo has ended. The handset stays in demo-device/"
echo "   (build/tools/cedev/cedev --device demo-device show); the servers' records and each"
echo "   run's trace (CE_TRACE) are in demo-work/."

#!/bin/bash
# Installs what is missing, builds, creates a demo handset and shows it with the device tool.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

export CE_DEVICE="${CE_DEVICE:-$PWD/demo-device}"
cedev=build/tools/cedev/cedev
if [ ! -e "$CE_DEVICE/device.ini" ]; then
  "$cedev" init "$CE_DEVICE"
  cm="프로그램 파일/orvan-airvex cm"
  mkdir -p "$CE_DEVICE/fs/$cm"
  # The program's settings beside it, and the installed version of the Connection Manager.
  # Settings files are CP949 text, as the handset keeps them.
  printf '[BRIVANE]\r\nURL=http://127.0.0.1:8080/\r\nCM_URL=http://127.0.0.1:8080/cm/\r\nAL_URL=http://127.0.0.1:8080/al/\r\n' \
    > "$CE_DEVICE/fs/$cm/brivaner.ini"
  printf '[CM_VERSION]\r\nVersion=1.0.0\r\nZipFile=cm.zip\r\n' > "$CE_DEVICE/fs/$cm/local.ini"
  "$cedev" import - <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM]
"CONNECT"=dword:00000001

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM\PROFILE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM\LOG]
"COUNT"=dword:00000001
"1"="user=demo&result=ok"
REG
fi
"$cedev" show

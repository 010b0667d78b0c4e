#!/usr/bin/env bash
# One unattended backup run on the demo machine: prepares it once, runs
# "qvarcbkp /A" there and says where the program log and the backup tree are.
set -euo pipefail
build=${1:?usage: demo_backup.sh BUILD-DIR}
bin="$(cd "$build/bin" && pwd)"
root=${KEYSTONE_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/keystone-backup}
export KEYSTONE_ROOT="$root"

"$bin/qvdemo_setup" "$bin"
set +e
"$bin/qvarcbkp" /A
rc=$?
set -e

echo "exit code: $rc"
"$bin/qvdemo_setup" --summary
echo "machine root:   $root (drive table: $root/drives.ini)"
# Windows names are case-insensitive; find the files whatever their case.
log=$(find "$root/drives/C" -maxdepth 2 -ipath "*/kv/qvarcbkp.log" -print -quit 2>/dev/null || true)
echo "program log:    ${log:-(none yet)}   (C:\\kv\\qvarcbkp.log)"
echo "backup tree:    $root/drives/D/QV DATA BACKUP/KCLOUD   (D:\\QV DATA BACKUP\\KCLOUD)"
if [ -n "$log" ]; then
  echo "--- last lines of the program log"
  tail -n 15 "$log" | tr -d '\r'
fi
exit $rc

#!/usr/bin/env bash
# The per-user installer under wine, in a prefix of its own that is thrown away afterwards:
#   test-installer.sh <old agent exe> <new agent exe>
# Two stand-ins for pendulite.exe (they log "<version> <pid>" and run until told to stop) are
# packed into installers of two versions. Proves: a silent install puts the agent in the local
# programs folder with a Start-menu entry and an uninstall key; the update mode replaces the
# executable while the old agent runs, waits for it to end and starts the new one; a silent
# uninstall removes the program, its entries and the login start but keeps the user's data, and
# removes the data too when asked with /DELETEDATA.
set -euo pipefail
old_exe=$(realpath "$1")
new_exe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cleanup() {
  touch "$work/agent.log.stop" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}
# Waits for a condition; the limit only bounds a hang.
wait_until() {
  local deadline=$((SECONDS + 180))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
registry_has() { wine reg query "$1" ${2:+/v "$2"} >/dev/null 2>&1; }
registry_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { print $NF }'; }
no_file() { [[ ! -e "$1" ]]; }
same_file() { cmp -s "$1" "$2"; }
log_has() { grep -q "$1" "$work/agent.log" 2>/dev/null; }
no_old_executables() { ! compgen -G "$programs/pendulite.exe.old-*" >/dev/null; }

makensis -V2 -DVERSION=0.2.5 -DEXE="$old_exe" -DOUTFILE="$work/pendulite-0.2.5-setup.exe" "$here/pendulite.nsi" >/dev/null
makensis -V2 -DVERSION=0.2.6 -DEXE="$new_exe" -DOUTFILE="$work/pendulite-0.2.6-setup.exe" "$here/pendulite.nsi" >/dev/null
wineboot --init >/dev/null 2>&1
wineserver -w
folder_of() { winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')"; }
local_appdata=$(folder_of LOCALAPPDATA)
appdata=$(folder_of APPDATA)
programs="$local_appdata/Programs/Pendulite"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Pendulite.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brightmaplelabs.pendulite'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
data="$appdata/com.brightmaplelabs.pendulite"
logs="$local_appdata/com.brightmaplelabs.pendulite/logs"
export PENDULITE_TEST_AGENT_LOG
PENDULITE_TEST_AGENT_LOG=$(winepath -w "$work/agent.log")

# A silent install, without administrator rights.
wine "$work/pendulite-0.2.5-setup.exe" /S
wineserver -w
check "the agent is in the local programs folder" same_file "$programs/pendulite.exe" "$old_exe"
check "the uninstaller is beside it" test -f "$programs/uninstall.exe"
check "the Start-menu entry exists" test -f "$shortcut"
check "the uninstall key exists" registry_has "$uninstall_key"
check "the uninstall key names the version" test "$(registry_value "$uninstall_key" DisplayVersion)" = 0.2.5
check "the uninstall key names the folder" test "$(winepath -u "$(wine reg query "$uninstall_key" /v InstallLocation | tr -d '\r' | sed -n 's/.*REG_SZ *//p')")" = "$programs"

# The update mode under a running agent, as the agent starts it.
wine "$programs/pendulite.exe" &
old_agent=$!
check "the old agent runs" wait_until log_has "^old "
old_pid=$(awk '$1 == "old" { print $2 }' "$work/agent.log")
wine "$work/pendulite-0.2.6-setup.exe" /S /UPDATE "/PID=$old_pid" &
installer=$!
check "the executable is replaced while the old agent runs" wait_until same_file "$programs/pendulite.exe" "$new_exe"
check "the old agent still runs" kill -0 "$old_agent"
check "the new agent waits for the old one" bash -c '! grep -q "^new " "$0"' "$work/agent.log"
touch "$work/agent.log.stop"
check "the old agent ends" wait_until bash -c '! kill -0 "$0" 2>/dev/null' "$old_agent"
check "the installer starts the new agent" wait_until log_has "^new "
wait "$installer" || true
wineserver -w
check "the old executable is gone" no_old_executables
check "the uninstall key names the new version" test "$(registry_value "$uninstall_key" DisplayVersion)" = 0.2.6

# A silent uninstall while the agent runs removes nothing and says so with its status. ("_?=" runs
# the uninstaller in place, so its status is the one seen here.)
rm -f "$work/agent.log.stop"
wine "$programs/pendulite.exe" &
running_agent=$!
check "the agent runs again" wait_until bash -c '(($(grep -c "^new " "$0") >= 2))' "$work/agent.log"
status=0
wine "$programs/uninstall.exe" /S "_?=$(winepath -w "$programs")" || status=$?
check "the uninstaller refuses while the agent runs" test "$status" = 2
check "the agent's files are kept then" same_file "$programs/pendulite.exe" "$new_exe"
check "the uninstall key is kept then" registry_has "$uninstall_key"
touch "$work/agent.log.stop"
wait "$running_agent" || true

# A silent uninstall keeps the user's data and removes the login start.
mkdir -p "$data" "$logs"
echo '{}' >"$data/settings.json"
echo 'a line' >"$logs/pendulite.log"
wine reg add "$run_key" /v Pendulite /t REG_SZ /d "\"$(winepath -w "$programs/pendulite.exe")\"" /f >/dev/null 2>&1
check "the Run entry is there before" registry_has "$run_key" Pendulite
wine "$programs/uninstall.exe" /S
wineserver -w
check "the program files are removed" no_file "$programs"
check "the Start-menu entry is removed" no_file "$shortcut"
check "the uninstall key is removed" bash -c '! wine reg query "$0" >/dev/null 2>&1' "$uninstall_key"
check "the Run entry is removed" bash -c '! wine reg query "$0" /v Pendulite >/dev/null 2>&1' "$run_key"
check "the user's data is kept" test -f "$data/settings.json"
check "the logs are kept" test -f "$logs/pendulite.log"

# With /DELETEDATA the data goes too.
wine "$work/pendulite-0.2.6-setup.exe" /S
wineserver -w
check "the reinstall is in place" same_file "$programs/pendulite.exe" "$new_exe"
wine "$programs/uninstall.exe" /S /DELETEDATA
wineserver -w
check "the program files are removed again" no_file "$programs"
check "the user's data is removed when asked" no_file "$data"
check "the local data is removed when asked" no_file "$local_appdata/com.brightmaplelabs.pendulite"

echo "installer under wine: $passed checks passed, $failed failed"
((failed == 0))

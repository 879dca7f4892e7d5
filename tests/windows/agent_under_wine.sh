#!/usr/bin/env bash
# pendulite.exe from start to restart under wine, against the stand-in service on Linux loopback:
# sign-in through the browser window path (Chromium stands in for the user's browser), capture of wine
# programs taking turns in front, upload, the tray driven through Win32 messages, a shortcut pressed
# with XTest, a second start, a forced kill mid-capture and a restart.
# Needs an X server (run it inside scripts/with-test-session.sh) and the ci build's stand-in.
#   tests/windows/agent_under_wine.sh [MINGW_BUILD] [CI_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
mingw=$(realpath "${1:-build/mingw}")
ci=$(realpath "${2:-build/ci}")
agent=$mingw/desktop/pendulite.exe
desk=$mingw/platform/windows/tests/desk.exe
standin=$ci/tools/standin/pendulite-standin
for needed in "$agent" "$desk" "$standin"; do
  [[ -x "$needed" || -f "$needed" ]] || { echo "agent_under_wine: $needed is not built" >&2; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  if [[ -n "${KEEP_WINE_RUN:-}" ]]; then echo "agent_under_wine: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

say() { printf 'agent_under_wine: %s\n' "$*"; }
fail() {
  say "FAILED: $*"
  say "--- agent log"; cat "$log_file" 2>/dev/null | tail -n 40 || true
  say "--- browser"; tail -n 20 "$work/browser.out" 2>/dev/null || true
  say "--- stand-in"; tail -n 20 "$work/standin.out" 2>/dev/null || true
  exit 1
}
# Waits for a condition, up to a bound that only ends a hang; the condition is the proof.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

wineboot --init >/dev/null 2>&1
wineserver -w
user_home=$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')
windows_path() { winepath -u "$1" 2>/dev/null; }
roaming=$(windows_path "$user_home\\AppData\\Roaming")/com.brightmaplelabs.pendulite
local_data=$(windows_path "$user_home\\AppData\\Local")/com.brightmaplelabs.pendulite
log_file=$local_data/logs/pendulite.log

# Wine gives every address a program opens to this script, which only writes it down for the browser.
: >"$work/urls"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/urls" >"$work/browser.sh"
chmod +x "$work/browser.sh"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/browser.sh" /f >/dev/null 2>&1

"$standin" --port 0 --print-batches --timer-running --cors-origin 'http://127.0.0.1:*' >"$work/standin.out" 2>&1 &
pids+=($!)
wait_for 30 grep -q 'listening on' "$work/standin.out" || fail "the stand-in did not start"
server=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/standin.out" | head -n 1)
mkdir -p "$roaming"
printf '{"serverUrl": "%s", "autostart": false}\n' "$server" >"$roaming/settings.json"

node web/test/windows/browser-for-wine.mjs "$work/urls" "${WINE_SCREENSHOTS:-$work/screenshots}" >"$work/browser.out" 2>&1 &
pids+=($!)

# --- first start: not signed in, so the window opens; the user signs in from it.
wine "$agent" >"$work/agent.out" 2>&1 &
agent_pid=$!
say "started pendulite.exe"
wait_for 120 grep -q 'window 1 shows sign-in' "$work/browser.out" || fail "the window did not open in the browser"
grep -q 'secret gone from the address' "$work/browser.out" || fail "the one-time secret stayed in the address"
wait_for 180 test -s "$roaming/tokens" || fail "sign-in did not finish"
wait_for 60 grep -q 'after signing in' "$work/browser.out" || fail "the window did not leave the sign-in screen"
say "signed in through the browser window; $(grep 'after signing in' "$work/browser.out")"

# --- capture: programs take turns in front; a password manager's title is kept out. The agent samples
# the window in front every few seconds: each state is held until the service or the database shows
# that it was seen, so no step depends on how quickly wine runs.
wine "$desk" window "Quarterly report - draft" &
wine "$desk" window "Passwords.kdbx - KeePassXC" &
wine notepad &
wait_for 60 wine "$desk" front "Untitled - Notepad" || fail "notepad did not come up"
front() { wait_for 30 wine "$desk" front "$1" || fail "could not bring '$1' to the front"; }
batch_has() { grep -qF -- "$1" "$work/standin.out"; }
spans() { python3 tests/windows/read_spans.py "$roaming/activity.sqlite" "$@"; }
db_has() { spans titles | grep -qxF -- "$1"; }
front "Quarterly report - draft"
wait_for 120 batch_has "desk | Quarterly report - draft" || fail "the report window's span never reached the service"
wine "$desk" retitle "Quarterly report - draft" "Quarterly report - final" || fail "retitle failed"
wait_for 120 batch_has "desk | Quarterly report - final" || fail "the retitled window's span never reached the service"
front "Passwords.kdbx - KeePassXC"
wait_for 120 grep -qE -- ' desk \| $' "$work/standin.out" || fail "the password manager's span (its title kept out) never reached the service"
front "Untitled - Notepad"
wait_for 60 db_has "desk | Quarterly report - final" || fail "the retitled window's span was not stored"
wait_for 60 db_has "desk | " || fail "the password manager's span (its title kept out) was not stored"
grep -q 'Passwords.kdbx' "$work/standin.out" && fail "the password manager's title reached the service"
db_has "desk | Passwords.kdbx - KeePassXC" && fail "the password manager's title reached the database"
say "capture and upload: $(spans titles | tr '\n' ';')"
say "$(grep -c '^  ' "$work/standin.out") spans at the stand-in, the password manager's title kept out"

# --- the main shortcut, Control+Shift+S, pressed through XTest while a wine window has the keyboard:
# the running timer stops.
stops() { grep -c 'POST /api/timer/stop' "$work/standin.out" || true; }
more_stops_than() { (($(stops) > $1)); }
stops_before=$(stops)
front "Untitled - Notepad"
xdotool key --clearmodifiers ctrl+shift+s
wait_for 60 more_stops_than "$stops_before" || fail "the shortcut did not stop the timer"
say "Control+Shift+S pressed with XTest stopped the service's timer"

# --- the tray: a right click on the agent's icon in wine's tray window and the keyboard in the menu that
# opens choose "Pause capture" (the fourth row: wine keeps a menu's rows unreadable from another process,
# so desk.exe is given the row's place, and the settings file shows which row was chosen). A window
# renamed while capture is paused, kept in front over several of the agent's ticks, leaves no span; the
# same row again resumes capture and the next name is captured.
settings=$roaming/settings.json
paused_is() { grep -qE "\"capturePaused\": *$1" "$settings"; }
timer_reads() { grep -c 'GET /api/timer ' "$work/standin.out" || true; }
more_timer_reads_than() { (($(timer_reads) > $1)); }
front "Quarterly report - final"
wine "$desk" tray "Pause capture" 4 || fail "choosing Pause capture in the tray failed with $?"
wait_for 60 paused_is true || fail "Pause capture in the tray did not pause capture: $(grep capturePaused "$settings")"
say "Pause capture chosen in the tray menu: $(grep -o '"capturePaused": *[a-z]*' "$settings")"
# The menu's owner came to the front to show it; the user goes back to the report.
front "Quarterly report - final"
wine "$desk" retitle "Quarterly report - final" "Quarterly report - while paused" || fail "retitle failed"
reads=$(timer_reads)
wait_for 120 more_timer_reads_than $((reads + 1)) || fail "the agent's ticks stopped while capture was paused"
wine "$desk" retitle "Quarterly report - while paused" "Quarterly report - resumed" || fail "retitle failed"
wine "$desk" tray "Pause capture" 4 || fail "choosing Pause capture again in the tray failed with $?"
wait_for 60 paused_is false || fail "Pause capture chosen again did not resume capture: $(grep capturePaused "$settings")"
front "Quarterly report - resumed"
wait_for 120 batch_has "desk | Quarterly report - resumed" || fail "capture did not resume after Pause capture was chosen again"
batch_has "while paused" && fail "a window in front while capture was paused reached the service"
db_has "desk | Quarterly report - while paused" && fail "a window in front while capture was paused was stored"
say "Pause capture chosen again resumed capture; nothing was captured while paused"
# The menu's owner, the agent's own window, was in front while the menu was open: the capture names
# it, and nothing of the user's account (a SID) goes with it.
grep -q 'S-1-5-' "$work/standin.out" && fail "a span named the user's SID: $(grep 'S-1-5-' "$work/standin.out" | head -n 1)"
wine "$desk" retitle "Quarterly report - resumed" "Quarterly report - final" || fail "retitle failed"

# --- a second start shows the window and ends at once.
more_addresses_than() { (($(wc -l <"$work/urls") > $1)); }
before=$(wc -l <"$work/urls")
wine "$agent" >"$work/second.out" 2>&1 || fail "the second start exited with $?"
wait_for 60 more_addresses_than "$before" || fail "the second start did not bring the window"
say "a second start opened the window and exited 0"

# --- a forced kill mid-capture; nothing stored is lost and the file is sound.
front "Quarterly report - final"
stored=$(spans starts "$work/starts-before-kill")
wine taskkill /f /im pendulite.exe >/dev/null 2>&1 || fail "taskkill /f failed"
wait "$agent_pid" 2>/dev/null || true
check=$(spans check) || fail "the database after the kill: $check"
say "after taskkill /f mid-capture: $check"
wine "$agent" >"$work/agent2.out" 2>&1 &
agent_pid=$!
front "Untitled - Notepad"
front "Quarterly report - final"
result=$(spans contains "$work/starts-before-kill") || fail "spans stored before the kill are gone after the restart: $result"
say "restart: of the $stored spans stored before the kill, $result"

wine taskkill /im pendulite.exe >/dev/null 2>&1 || true
say "passed"

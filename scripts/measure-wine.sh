#!/usr/bin/env bash
# pendulite.exe under wine against the Linux agent, doing the same work over the same stretch: signed in
# to the stand-in service, window closed, one window in front whose title changes every 5 s. Wine's cost
# is part of what a user of the Windows build under wine pays, so the figures are a ratio to the Linux
# agent measured beside it, not absolutes.
#   - pendulite.exe: signed in through its browser window (Chromium, as in tests/windows/agent_under_wine.sh),
#     then the browser is closed; `desk.exe retitling` is the window in front. CPU is utime + stime from
#     /proc/<pid>/stat of the wine process that runs pendulite.exe, and of the prefix's wineserver
#     (which does the work behind every window and message call) on its own line; private dirty memory
#     (smaps_rollup Private_Dirty) at its highest, sampled every 10 s.
#   - the Linux agent: scripts/measure-signed-in.sh with the same stretch (its one-window scene) in its
#     own private session; the two stretches start together, so they share the machine's load.
# Usage: scripts/measure-wine.sh [minutes, default 3] [MINGW_BUILD, default build/mingw]
# PENDULITE_STANDIN picks the stand-in (default build/ci's); PENDULITE_AGENT, PENDULITE_RETITLE_WINDOW go
# to scripts/measure-signed-in.sh. Needs an X server; without one it runs itself in
# scripts/with-test-session.sh. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DISPLAY:-}" ]]; then exec bash scripts/with-test-session.sh bash "$PWD/scripts/measure-wine.sh" "$@"; fi
minutes=${1:-3}
mingw=$(realpath "${2:-build/mingw}")
agent=$mingw/desktop/pendulite.exe
desk=$mingw/platform/windows/tests/desk.exe
standin=${PENDULITE_STANDIN:-build/ci/tools/standin/pendulite-standin}
for needed in "$agent" "$desk" "$standin"; do
  [[ -f "$needed" ]] || { echo "measure-wine: $needed is not built" >&2; exit 1; }
done
seconds=$(awk -v m="$minutes" 'BEGIN {printf "%d", m * 60}')

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
say() { printf 'measure-wine: %s\n' "$*" >&2; }
fail() {
  say "FAILED: $*"
  tail -n 20 "$work/browser.out" "$work/standin.out" "$work/linux.out" 2>/dev/null >&2 || true
  exit 1
}
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

# pendulite.exe, signed in as in the end-to-end run.
wineboot --init >/dev/null 2>&1
wineserver -w
user_home=$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')
roaming=$(winepath -u "$user_home\\AppData\\Roaming" 2>/dev/null)/com.brightmaplelabs.pendulite
: >"$work/urls"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/urls" >"$work/browser.sh"
chmod +x "$work/browser.sh"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/browser.sh" /f >/dev/null 2>&1
# No timer runs, as in the Linux stretch.
"$standin" --port 0 --print-batches --cors-origin 'http://127.0.0.1:*' >"$work/standin.out" 2>&1 &
pids+=($!)
wait_for 30 grep -q 'listening on' "$work/standin.out" || fail "the stand-in did not start"
server=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/standin.out" | head -n 1)
mkdir -p "$roaming"
printf '{"serverUrl": "%s", "autostart": false}\n' "$server" >"$roaming/settings.json"
node web/test/windows/browser-for-wine.mjs "$work/urls" "$work/screenshots" >"$work/browser.out" 2>&1 &
browser=$!
pids+=("$browser")
wine "$agent" >"$work/agent.out" 2>&1 &
pids+=($!)
wait_for 180 grep -q 'after signing in' "$work/browser.out" || fail "pendulite.exe did not sign in"
# The window closes with the browser. Playwright closes Chromium on the signal; the reader of the
# address file would keep node alive, so it is ended outright once Chromium is gone.
kill "$browser"
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_for 30 gone "$browser" || kill -KILL "$browser" 2>/dev/null || true
wait "$browser" 2>/dev/null || true
wine "$desk" retitling "Quarterly report" 5 &
pids+=($!)
batch_has() { grep -qF -- "$1" "$work/standin.out"; }
wait_for 120 batch_has "desk | Quarterly report" || fail "the retitled window's spans did not reach the service"

# The Linux agent's stretch, in its own session; the two stretches start together.
bash scripts/measure-signed-in.sh "$minutes" >"$work/linux.out" 2>&1 &
linux=$!
pids+=("$linux")
wait_for 600 grep -q 'measuring for' "$work/linux.out" || fail "the Linux agent's stretch did not start"

# The wine process running pendulite.exe and the prefix's wineserver, found by their WINEPREFIX.
in_prefix() { tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; }
find_pid() {
  local pid
  for pid in $(pgrep -f "$1"); do
    in_prefix "$pid" && { echo "$pid"; return 0; }
  done
  return 1
}
exe=$(find_pid 'pendulite\.exe') || fail "no process runs pendulite.exe"
server_pid=$(find_pid '^wineserver|/wineserver') || fail "no wineserver for the prefix"
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
private_dirty_kb() { awk '/^Private_Dirty:/ {n += $2} END {print n}' "/proc/$1/smaps_rollup"; }
say "measuring pendulite.exe (pid $exe) and wineserver (pid $server_pid) for $seconds s"
start=$(date +%s.%N) exe0=$(cpu "$exe") server0=$(cpu "$server_pid")
batches0=$(grep -c 'batch of' "$work/standin.out" || true)
dirty_peak=0
for ((left = seconds; left > 0; left -= 10)); do
  sleep $((left < 10 ? left : 10))
  dirty=$(private_dirty_kb "$exe")
  ((dirty > dirty_peak)) && dirty_peak=$dirty
done
end=$(date +%s.%N) exe1=$(cpu "$exe") server1=$(cpu "$server_pid")
batches=$(($(grep -c 'batch of' "$work/standin.out" || true) - batches0))

wait "$linux" || fail "the Linux agent's measurement failed"
linux_cpu=$(sed -n 's/^measure: agent CPU \([0-9.]*\) %.*/\1/p' "$work/linux.out")
linux_dirty=$(sed -n 's/^measure: agent private dirty memory at most \([0-9.]*\) MB.*/\1/p' "$work/linux.out")
[[ -n "$linux_cpu" && -n "$linux_dirty" ]] || fail "the Linux agent's measurement printed no figures"
say "Linux agent: $(grep '^measure: [0-9]* s signed in' "$work/linux.out")"
awk -v t="$(getconf CLK_TCK)" -v s="$start" -v e="$end" -v a0="$exe0" -v a1="$exe1" -v w0="$server0" -v w1="$server1" \
  -v dirty="$dirty_peak" -v lc="$linux_cpu" -v ld="$linux_dirty" -v b="$batches" 'BEGIN {
  wall = e - s
  exe = 100 * (a1 - a0) / t / wall; server = 100 * (w1 - w0) / t / wall
  printf "pendulite.exe under wine: %.0f s signed in, window closed, %d batches received\n", wall, b
  printf "%-48s %14s %12s %7s\n", "measure", "wine", "Linux agent", "ratio"
  printf "%-48s %12.3f %% %10.3f %% %7.2f\n", "CPU, % of a core: the agent process", exe, lc, exe / lc
  printf "%-48s %12.3f %% %12s %7s\n", "CPU, % of a core: wineserver", server, "-", "-"
  printf "%-48s %12.3f %% %10.3f %% %7.2f\n", "CPU, % of a core: agent + wineserver", exe + server, lc, (exe + server) / lc
  printf "%-48s %11.2f MB %9.2f MB %7.2f\n", "private dirty memory, highest", dirty / 1024, ld, dirty / 1024 / ld
}'

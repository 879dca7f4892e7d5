#!/usr/bin/env bash
# Measures the headless agent during steady capture: CPU time and peak resident memory of the whole
# process over a stretch (default 600 s) under a private X server with a window manager and one window
# in front. Usage: scripts/measure-capture.sh [seconds]; PENDULITE_AGENT picks the executable.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/support/agent.sh
seconds=${1:-600}
agent=$(agent_executable release)
export PENDULITE_AGENT="$agent" MEASURE_SECONDS="$seconds"
exec bash scripts/with-test-session.sh bash -c '
  set -euo pipefail
  openbox >/dev/null 2>&1 & wm=$!
  sleep 1
  xev >/dev/null 2>&1 & app=$!
  for _ in $(seq 50); do
    window=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk "/window id/ {print \$NF}")
    [[ -n "$window" && "$window" != "0x0" ]] && break
    sleep 0.1
  done
  # xev does not say which process it is; a window manager would not care, the capture does.
  xprop -id "$window" -f _NET_WM_PID 32c -set _NET_WM_PID "$app"
  "$PENDULITE_AGENT" >/dev/null 2>&1 & agent=$!
  sleep "$MEASURE_SECONDS"
  ticks=$(getconf CLK_TCK)
  read -r utime stime < <(awk "{print \$14, \$15}" /proc/$agent/stat)
  peak_kb=$(awk "/VmHWM/ {print \$2}" /proc/$agent/status)
  rss_kb=$(awk "/VmRSS/ {print \$2}" /proc/$agent/status)
  kill $agent $app $wm 2>/dev/null || true
  wait $agent 2>/dev/null || true
  rows=$(sqlite3 "$XDG_DATA_HOME/com.brightmaplelabs.pendulite/activity.sqlite" "SELECT count(*) || \" rows, last: \" || coalesce(max(app || \" \" || start || \" .. \" || end), \"none\") FROM spans" 2>/dev/null || echo "no database")
  awk -v u="$utime" -v s="$stime" -v t="$ticks" -v secs="$MEASURE_SECONDS" -v peak="$peak_kb" -v rss="$rss_kb" "BEGIN {
    cpu = (u + s) / t
    printf \"pendulite: %d s of steady capture: CPU %.2f s = %.3f %% of a core (target 0.1 %%, ratio %.2f); peak RSS %.1f MB (target 15 MB, ratio %.2f); RSS at the end %.1f MB\n\",
      secs, cpu, 100 * cpu / secs, (100 * cpu / secs) / 0.1, peak / 1024, (peak / 1024) / 15, rss / 1024
  }"
  echo "pendulite: spans captured: $rows"
'

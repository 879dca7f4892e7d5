#!/usr/bin/env bash
# Fault runs against the real agent under a private X server: two windows take turns in front
# (_NET_ACTIVE_WINDOW set on the root window, as a window manager would) while the agent is killed,
# its database is held by another process, or its data folder runs out of space. Each run counts the
# window changes made and the spans stored, and prints the spans lost to the fault.
# Usage: scripts/fault-runs.sh [changes-per-run]; PENDULITE_AGENT picks the executable (default: the
# ci build). The disk-full run mounts a small tmpfs and needs root; it is skipped otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/support/agent.sh
changes=${1:-40}
agent=$(agent_executable ci)
export PENDULITE_AGENT="$agent" FAULT_CHANGES="$changes" FAULT_HELPERS="$(realpath scripts/support)"
exec bash scripts/with-test-session.sh bash -c '
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
data="$XDG_DATA_HOME/com.brightmaplelabs.pendulite"
db="$data/activity.sqlite"
openbox >/dev/null 2>&1 & wm=$!
sleep 1
xev -name first >/dev/null 2>&1 & one=$!
xev -name second >/dev/null 2>&1 & two=$!
window_of() {
  for _ in $(seq 100); do
    w=$(xwininfo -root -tree 2>/dev/null | awk -v n="\"$1\":" "\$2 == n {print \$1; exit}")
    [[ -n "$w" ]] && { echo "$w"; return; }
    sleep 0.1
  done
}
w1=$(window_of first); w2=$(window_of second)
xprop -id "$w1" -f _NET_WM_PID 32c -set _NET_WM_PID "$one"
xprop -id "$w2" -f _NET_WM_PID 32c -set _NET_WM_PID "$two"
xprop -id "$w1" -f _NET_WM_NAME 8u -set _NET_WM_NAME "first window"
xprop -id "$w2" -f _NET_WM_NAME 8u -set _NET_WM_NAME "second window"
front() { python3 "$FAULT_HELPERS/activate_window.py" "$1"; }
# n window changes, half a second apart.
switch() { for i in $(seq "$1"); do if (( i % 2 )); then front "$w2"; else front "$w1"; fi; sleep 0.5; done; front "$w1"; }
rows() { sqlite3 "$db" "SELECT count(*) FROM spans" 2>/dev/null || echo 0; }
start_agent() { "$PENDULITE_AGENT" >>"$XDG_STATE_HOME/agent.log" 2>&1 & agent=$!; sleep 3; }
stop_agent() { kill -TERM "$agent"; wait "$agent" 2>/dev/null || true; }
fresh() { rm -rf "$data"; mkdir -p "$XDG_DATA_HOME"; front "$w1"; }
report() { # name, changes made, rows stored
  # Each change closes one span and the clean exit writes the last run; the run open when the agent
  # starts has no window change of ours before it, so it is not counted: one span per change.
  echo "pendulite fault run: $1: $2 window changes, $3 spans stored, $(( $2 - $3 )) spans lost," \
    "integrity check: $(sqlite3 "$db" "PRAGMA integrity_check" 2>&1 | head -n1), journal: $(sqlite3 "$db" "PRAGMA journal_mode" 2>&1)"
}

# Baseline: nothing goes wrong.
fresh; start_agent; switch "$FAULT_CHANGES"; sleep 1; stop_agent
report "baseline" "$FAULT_CHANGES" "$(rows)"

exit_after_baseline=${FAULT_DEBUG:-}; [[ -n "$exit_after_baseline" ]] && { tail -20 "$XDG_STATE_HOME/agent.log"; ls -la "$data"; sqlite3 "$db" "select * from spans limit 5"; exit 0; }
# Kill: SIGKILL in the middle, start again, go on. Only the run open at the kill may be lost.
fresh; start_agent; switch $(( FAULT_CHANGES / 2 )); kill -KILL "$agent"; wait "$agent" 2>/dev/null || true
start_agent; switch $(( FAULT_CHANGES / 2 )); sleep 1; stop_agent
report "kill -9 mid-run (the run open at the kill may be lost)" "$(( FAULT_CHANGES / 2 * 2 ))" "$(rows)"

# Lock: another process holds the database exclusively for 15 s while the windows change.
fresh; start_agent
sqlite3 "$db" "BEGIN EXCLUSIVE; SELECT 1;" ".shell sleep 15" "COMMIT;" >/dev/null & holder=$!
sleep 0.5; switch "$FAULT_CHANGES"; wait "$holder"; sleep 8; stop_agent
report "database held 15 s" "$FAULT_CHANGES" "$(rows)"

# Disk full: the data folder on a small tmpfs, filled up while the windows change, then freed.
if [[ $(id -u) == 0 ]] && mkdir -p "$data" && mount -t tmpfs -o size=512k tmpfs "$data" 2>/dev/null; then
  start_agent
  dd if=/dev/zero of="$data/filler" bs=4k 2>/dev/null || true
  switch "$FAULT_CHANGES"
  rm -f "$data/filler"; sleep 8; stop_agent
  report "data folder full" "$FAULT_CHANGES" "$(rows)"
  umount "$data"
else
  echo "pendulite fault run: data folder full: skipped (needs root to mount a tmpfs)"
fi
grep -h "^pendulite: " "$XDG_STATE_HOME/agent.log" | sort | uniq -c | sed "s/^/agent said: /" || true
kill "$one" "$two" "$wm" 2>/dev/null || true
'

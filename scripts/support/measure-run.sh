# Run by scripts/measure-wayland.sh inside one desktop: starts the agent signed out, then a native window
# in front that takes a new title every 5 s, and after the stretch prints one line
# "measure-result LABEL CPU_PERCENT PRIVATE_DIRTY_KB SPANS" for the agent alone.
# Usage: measure-run.sh LABEL x11|wayland SECONDS AGENT TEST_WINDOW
set -euo pipefail
label=$1 kind=$2 seconds=$3 agent=$4 test_window=$5
scratch=$(mktemp -d)
cleanup() {
  kill ${agent_pid:-} ${window_pid:-} ${wm_pid:-} 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# A data folder of this run alone; under KWin the desktop's own, whose applications folder KWin reads
# the agent's window-list grant from.
[[ "$label" == kwin ]] || export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
# The window the agent opens while signed out closes soon after it is hidden; only the agent is measured.
export PENDULITE_TEST_WINDOW_HIDDEN_MS=1500

if [[ "$kind" == x11 ]]; then
  openbox >/dev/null 2>&1 & wm_pid=$!
  sleep 1
fi
"$agent" >"$scratch/agent.log" 2>&1 & agent_pid=$!
# The agent is settled (its window up, its capture running) before the measured window comes to the front.
sleep 5
steps=$((seconds / 5 + 2))
if [[ "$kind" == x11 ]]; then
  xev -name measure-window >/dev/null 2>&1 & window_pid=$!
  for _ in $(seq 100); do
    xid=$(xdotool search --name '^measure-window$' 2>/dev/null | head -n1) || true
    [[ -n "$xid" ]] && break
    sleep 0.1
  done
  xprop -id "$xid" -f _NET_WM_PID 32c -set _NET_WM_PID "$window_pid"
  xdotool windowactivate "$xid" >/dev/null 2>&1 || true
  retitle() { xdotool set_window --name "measure window $1" "$xid"; }
else
  titles=()
  for ((i = 0; i < steps; i++)); do titles+=("measure window $i"); done
  "$test_window" com.example.MeasureWindow "${titles[@]}" >"$scratch/window.out" 2>&1 & window_pid=$!
  for _ in $(seq 100); do grep -q ready "$scratch/window.out" 2>/dev/null && break; sleep 0.1; done
  # GNOME Shell brings a new window to the front only when asked; the tests' driver extension asks.
  if [[ "$label" == gnome ]]; then
    gdbus call --session --dest org.gnome.Shell --object-path /com/brightmaplelabs/PenduliteTest/Driver \
      --method com.brightmaplelabs.PenduliteTest.Driver.Activate com.example.MeasureWindow >/dev/null
  fi
  retitle() { kill -USR1 "$window_pid"; }
fi
sleep 2

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
private_dirty_kb() { awk '/^Private_Dirty:/ {n += $2} END {print n}' "/proc/$1/smaps_rollup"; }
start=$(date +%s.%N) cpu0=$(cpu "$agent_pid")
dirty_peak=0
for ((i = 1, left = seconds; left > 0; i++, left -= 5)); do
  sleep $((left < 5 ? left : 5))
  retitle "$i"
  dirty=$(private_dirty_kb "$agent_pid")
  ((dirty > dirty_peak)) && dirty_peak=$dirty
done
end=$(date +%s.%N) cpu1=$(cpu "$agent_pid")
kill "$agent_pid"
wait "$agent_pid" 2>/dev/null || true
spans=$(sqlite3 "$XDG_DATA_HOME/com.brightmaplelabs.pendulite/activity.sqlite" \
  "SELECT count(*) FROM spans WHERE title LIKE 'measure window%'" 2>/dev/null || echo "?")
# What the agent said about this desktop, for the reader of the figures.
sed "s/^/measure: $label: /" "$scratch/agent.log" >&2
awk -v l="$label" -v t="$ticks" -v s="$start" -v e="$end" -v c0="$cpu0" -v c1="$cpu1" -v d="$dirty_peak" -v n="$spans" \
  'BEGIN {printf "measure-result %s %.4f %d %s\n", l, 100 * (c1 - c0) / t / (e - s), d, n}'

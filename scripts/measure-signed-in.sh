#!/usr/bin/env bash
# Measures the signed-in agent at rest: its window closed, one window in front whose title changes every
# 5 s (bench/rest/retitle_window.cpp), for a stretch (default 10 minutes) in the private session of
# scripts/demo-session.sh (Xvfb, a window manager, the keyring, the stand-in service receiving what the
# agent uploads). Reports its CPU use as a % of one core from /proc/<pid>/stat (utime + stime), its
# private dirty memory at its highest (sampled every 10 s from smaps_rollup), and how often its threads
# were woken (context switches from /proc/<pid>/task/*/status) and their time on a CPU (schedstat),
# thread by thread. Xvfb and an idle `sleep`, measured over the same stretch, are the baselines.
# Usage: scripts/measure-signed-in.sh [minutes]; PENDULITE_AGENT, PENDULITE_STANDIN and
# PENDULITE_RETITLE_WINDOW pick the executables.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
agent=${PENDULITE_AGENT:-build/release/desktop/pendulite}
standin=${PENDULITE_STANDIN:-build/release/tools/standin/pendulite-standin}
retitle=${PENDULITE_RETITLE_WINDOW:-build/bench/bench/pendulite_retitle_window}
if [[ ! -x "$agent" || ! -x "$standin" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target pendulite pendulite-window pendulite-standin
fi
if [[ ! -x "$retitle" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target pendulite_retitle_window
fi
# A closed window's process ends after 1.5 s instead of two minutes, so the stretch measures the agent
# alone, as it runs through most of a day.
MEASURE_SECONDS=$(awk -v m="$minutes" 'BEGIN {printf "%d", m * 60}')
export PENDULITE_TEST_WINDOW_HIDDEN_MS=1500 MEASURE_SECONDS
# No timer runs: after ten quiet minutes a running one would bring the idle-return prompt, and its window.
# The service keeps an idle connection 75 s, as nginx does by default, so the agent's half-minute requests
# find the connection they left, as they would in production.
exec bash scripts/demo-session.sh --no-timer --keep-alive 75 --agent "$agent" --standin "$standin" \
  --one-window "$retitle" -- bash -c '
  set -euo pipefail
  agent=$PENDULITE_DEMO_AGENT_PID xvfb=$PENDULITE_DEMO_XVFB_PID
  has_window() { ps -o comm= --ppid "$agent" | grep -q "^pendulite-wind"; }
  # Close the window as a user does (Alt+F4 through the window manager; the agent hides it), with the
  # other windows held still so that the keys reach this one.
  touch "$PENDULITE_DEMO_DIR/hold-windows"
  for _ in $(seq 30); do
    has_window || break
    window=$(xdotool search --onlyvisible --name "^Pendulite\$" 2>/dev/null | head -n1) || true
    if [[ -n "$window" ]]; then
      timeout 10 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
      [[ "$(xdotool getactivewindow 2>/dev/null)" == "$window" ]] && xdotool key --clearmodifiers alt+F4
    fi
    sleep 2
  done
  rm -f "$PENDULITE_DEMO_DIR/hold-windows"
  has_window && { echo "measure: the window did not close" >&2; exit 1; }
  # The retitled window in front again, as the one the agent captures.
  retitled=$(xdotool search --classname "^retitle\$" 2>/dev/null | head -n1) || true
  [[ -n "$retitled" ]] && { timeout 10 xdotool windowactivate --sync "$retitled" >/dev/null 2>&1 || true; }
  # utime + stime: every thread counted, those that ended too, in hundredths of a second (about 5 % of
  # a 10-minute figure). The lines of each thread below come from its schedstat, in nanoseconds.
  ticks=$(getconf CLK_TCK)
  cpu() { awk "{print \$14 + \$15}" "/proc/$1/stat"; }
  # Every time one of its threads went to sleep and was woken again, summed over its threads.
  wakeups() { cat /proc/$1/task/*/status | awk "/^voluntary_ctxt_switches/ {n += \$2} END {print n}"; }
  # The same, thread by thread, with the time each spent on a CPU: "<tid> <name> <switches> <ns>".
  thread_wakeups() {
    for t in /proc/$1/task/*; do
      printf "%s %s %s %s\n" "${t##*/}" "$(tr " " _ < "$t/comm")" \
        "$(awk "/^voluntary_ctxt_switches/ {print \$2}" "$t/status")" "$(cut -d" " -f1 "$t/schedstat")"
    done 2>/dev/null
  }
  private_dirty_kb() { awk "/^Private_Dirty:/ {n += \$2} END {print n}" "/proc/$1/smaps_rollup"; }
  sleep $((MEASURE_SECONDS + 3600)) & idle=$!
  echo "measure: window closed; measuring for $MEASURE_SECONDS s"
  start=$(date +%s.%N) agent0=$(cpu "$agent") xvfb0=$(cpu "$xvfb") idle0=$(cpu "$idle") wake0=$(wakeups "$agent")
  thread_wakeups "$agent" > "$PENDULITE_DEMO_DIR/threads0"
  titles0=$(grep -c "^title" "$PENDULITE_DEMO_DIR/one-window.log" || true)
  dirty_peak=0
  batches0=$(grep -c "batch of" "$PENDULITE_DEMO_DIR/standin.out" || true)
  # Private dirty memory is what the agent alone costs; sampled every 10 s for its highest value.
  for ((left = MEASURE_SECONDS; left > 0; left -= 10)); do
    sleep $((left < 10 ? left : 10))
    dirty=$(private_dirty_kb "$agent"); ((dirty > dirty_peak)) && dirty_peak=$dirty
  done
  end=$(date +%s.%N) agent1=$(cpu "$agent") xvfb1=$(cpu "$xvfb") idle1=$(cpu "$idle") wake1=$(wakeups "$agent")
  batches1=$(grep -c "batch of" "$PENDULITE_DEMO_DIR/standin.out" || true)
  titles1=$(grep -c "^title" "$PENDULITE_DEMO_DIR/one-window.log" || true)
  thread_wakeups "$agent" > "$PENDULITE_DEMO_DIR/threads1"
  peak_kb=$(awk "/VmHWM/ {print \$2}" "/proc/$agent/status")
  kill "$idle"
  awk -v t="$ticks" -v s="$start" -v e="$end" -v a0="$agent0" -v a1="$agent1" -v x0="$xvfb0" -v x1="$xvfb1" \
    -v i0="$idle0" -v i1="$idle1" -v b="$((batches1 - batches0))" -v titles="$((titles1 - titles0))" -v peak="$peak_kb" -v dirty="$dirty_peak" \
    -v w="$((wake1 - wake0))" "BEGIN {
    wall = e - s
    agent = 100 * (a1 - a0) / t / wall; xvfb = 100 * (x1 - x0) / t / wall; idle = 100 * (i1 - i0) / t / wall
    printf \"measure: %.0f s signed in, window closed, %d title changes, %d batches received\n\", wall, titles, b
    printf \"measure: agent CPU %.3f %% of a core (%.2f s; target 0.03 %%, ratio to target %.2f); peak RSS %.1f MB\n\", agent, (a1 - a0) / t, agent / 0.03, peak / 1024
    printf \"measure: agent private dirty memory at most %.2f MB; %.2f wake-ups a second\n\", dirty / 1024, w / wall
    printf \"measure: same stretch: Xvfb %.3f %% of a core (agent/Xvfb %s); idle sleep %.3f %%\n\", xvfb, (xvfb > 0 ? sprintf(\"%.2f\", agent / xvfb) : \"n/a\"), idle
  }"
  # Wake-ups a second and CPU of each thread over the stretch (threads that came or went during it are
  # left out).
  awk -v wall="$(awk -v s="$start" -v e="$end" "BEGIN {print e - s}")" "
    NR == FNR { before[\$1] = \$3; ns[\$1] = \$4; next }
    (\$1 in before) { printf \"measure:   thread %-16s %6.2f wake-ups a second, %.4f %% of a core\\n\", \$2,
                      (\$3 - before[\$1]) / wall, (\$4 - ns[\$1]) / 1e7 / wall }
  " "$PENDULITE_DEMO_DIR/threads0" "$PENDULITE_DEMO_DIR/threads1"
'

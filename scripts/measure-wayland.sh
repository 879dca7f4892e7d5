#!/usr/bin/env bash
# Measures the signed-out agent during steady capture under each headless Wayland desktop (sway, KWin,
# GNOME Shell, started as the capture tests start them) and under Xvfb with openbox, with a native window
# in front retitled every 5 s, for a stretch (default 60 s) each. Prints per desktop the agent's CPU as a
# % of one core (/proc/<pid>/stat utime + stime) and its private dirty memory (the highest
# Private_Dirty of /proc/<pid>/smaps_rollup, sampled every 5 s), with the X11 run as the baseline and
# the ratios to it. Usage: scripts/measure-wayland.sh [seconds]; PENDULITE_AGENT picks the agent
# (default: the release build), PENDULITE_TEST_TOOLS the folder of headless_desktop and
# wayland_test_window (default: the ci build's tests, built when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/support/agent.sh
seconds=${1:-60}
agent=$(agent_executable release)
tools=${PENDULITE_TEST_TOOLS:-build/ci/tests}
if [[ ! -x "$tools/headless_desktop" || ! -x "$tools/wayland_test_window" ]]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci --target headless_desktop wayland_test_window >&2
fi
tools=$(realpath "$tools")
run=$(realpath scripts/support/measure-run.sh)
results=$(mktemp)
trap 'rm -f "$results"' EXIT

echo "measure: $seconds s per desktop, agent $agent" >&2
# Each run in a private D-Bus session with an unlocked keyring; the X11 run on its Xvfb, the Wayland
# runs on their compositor (which brings its own session bus where the desktop needs one).
bash scripts/with-test-session.sh bash "$run" x11 x11 "$seconds" "$agent" "" >>"$results" ||
  echo "measure: the X11 run failed" >&2
for desktop in sway kwin gnome; do
  bash scripts/with-test-session.sh "$tools/headless_desktop" "$desktop" "$agent" -- \
    bash "$run" "$desktop" wayland "$seconds" "$agent" "$tools/wayland_test_window" >>"$results" ||
    echo "measure: the $desktop run failed" >&2
done

awk '
  $1 != "measure-result" {next}
  {$0 = substr($0, 16); label[++n] = $1; cpu[$1] = $2; dirty[$1] = $3; spans[$1] = $4}
  END {
    if (!("x11" in cpu)) { print "measure: no X11 baseline"; exit 1 }
    printf "%-8s %12s %10s %18s %10s %12s\n", "desktop", "CPU % core", "CPU ratio", "private dirty MB", "ratio", "diff MB"
    for (i = 1; i <= n; i++) {
      d = label[i]
      printf "%-8s %12.3f %10s %18.2f %10.2f %+12.2f   (%s spans of the measured window)\n", d, cpu[d],
        (cpu["x11"] > 0 ? sprintf("%.2f", cpu[d] / cpu["x11"]) : "n/a"), dirty[d] / 1024,
        (dirty["x11"] > 0 ? dirty[d] / dirty["x11"] : 0), (dirty[d] - dirty["x11"]) / 1024, spans[d]
    }
  }' "$results"

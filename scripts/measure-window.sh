#!/usr/bin/env bash
# Measures the main window under a private X server, each figure against a baseline of the same run:
#  1. PSS summed over the process tree (the window's WebKit processes included) with the window open on
#     the web client's sign-in card, against a bare WebKitGTK window showing the same built web client
#     (web/dist, served from its folder, with a stub that answers as a signed-out agent) (target 1.1x);
#  2. PSS of the agent's tree 3 minutes after its window was closed (target 20 MB);
#  3. time from show_main_window to a painted page when the window process has to start (target 1 s),
#     against the bare window's time from its own start to its painted page.
# Usage: scripts/measure-window.sh [seconds after closing, default 180]
set -euo pipefail
cd "$(dirname "$0")/.."
# Both windows show the built web client: the agent's window embeds it, the bare one reads its folder.
(cd web && { [[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null; } && npm run build >/dev/null)
cmake --preset bench -DPENDULITE_WEB_ASSETS_DIR="$PWD/web/dist" >/dev/null
cmake --build --preset bench --target pendulite pendulite-window pendulite_window_start pendulite_bare_webview \
  pendulite_close_window >/dev/null
export BUILD="$(realpath build/bench)" AFTER_CLOSE="${1:-180}"
export PAGE="$(realpath web/dist)"
exec bash scripts/with-test-session.sh bash -c '
  set -euo pipefail
  export DBUS_SESSION_BUS_ADDRESS=disabled: XDG_RUNTIME_DIR="$XDG_DATA_HOME"
  # The outputs of the windows stay in the folder of the session, which goes with it.
  cd "$XDG_DATA_HOME"
  tree() { local pids="$1" all=""; while [[ -n "$pids" ]]; do all="$all $pids"; pids=$(for p in $pids; do pgrep -P "$p" || true; done | xargs); done; echo $all; }
  pss_kb() { local total=0 v; for p in $(tree "$1"); do v=$(awk "/^Pss:/ {print \$2}" /proc/$p/smaps_rollup 2>/dev/null || true); total=$((total + ${v:-0})); done; echo $total; }
  wait_line() { for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

  # 1. the bare window, started 5 times for its start-to-paint time (the median is the baseline); its
  # memory is taken in the first
  : > bare.txt
  for round in 1 2 3 4 5; do
    # Timed from just before the exec, as show_main_window is timed from before it starts the window.
    PENDULITE_BARE_STARTED_NS=$(date +%s%N) "$BUILD/bench/pendulite_bare_webview" --serve "$PAGE" > bare-$round.txt 2>/dev/null & bare=$!
    wait_line bare-$round.txt painted
    cat bare-$round.txt >> bare.txt
    if ((round == 1)); then
      sleep 5
      bare_kb=$(pss_kb $bare); bare_procs=$(tree $bare | wc -w)
    fi
    kill $(tree $bare) 2>/dev/null || true; wait $bare 2>/dev/null || true
    sleep 0.5
  done
  bare_paint=$(awk "/painted/ {print \$2}" bare.txt | sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}")

  # ... and the agent with its window open (a new user: signed out, so the window shows at start)
  "$BUILD/desktop/pendulite" >/dev/null 2>&1 & agent=$!
  for _ in $(seq 600); do window=$(pgrep -P $agent -f pendulite-window || true); [[ -n "$window" ]] && break; sleep 0.1; done
  sleep 10
  open_kb=$(pss_kb $agent); open_procs=$(tree $agent | wc -w)

  # 2. closed, then the agent alone
  "$BUILD/bench/pendulite_close_window" "$window" >/dev/null
  sleep "$AFTER_CLOSE"
  alone_kb=$(pss_kb $agent); alone_procs=$(tree $agent | wc -w)
  kill -TERM $agent; wait $agent || true

  # 3. show_main_window to a painted page, the window process starting each time
  "$BUILD/desktop/pendulite_window_start" 5 > start.txt
  start_ms=$(awk "/painted/ {print \$2}" start.txt | sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}")

  awk -v b="$bare_kb" -v o="$open_kb" -v a="$alone_kb" -v bp="$bare_procs" -v op="$open_procs" -v ap="$alone_procs" \
      -v s="$start_ms" -v bs="$bare_paint" -v after="$AFTER_CLOSE" "BEGIN {
    printf \"pendulite: window open: %.1f MB PSS in %d processes; bare WebKitGTK window, same page: %.1f MB in %d; ratio %.2f (target 1.1)\n\", o/1024, op, b/1024, bp, o/b
    printf \"pendulite: agent %d s after its window closed: %.1f MB PSS in %d process(es) (target 20 MB, ratio %.2f)\n\", after, a/1024, ap, (a/1024)/20
    printf \"pendulite: show_main_window to painted page, window process starting: median %d ms of 5 (target 1000 ms, ratio %.2f); bare window start to paint, median of 5: %d ms (ratio %.2f)\n\", s, s/1000, bs, s/bs
  }"
'

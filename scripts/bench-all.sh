#!/usr/bin/env bash
# Runs every benchmark and measurement of the project and prints one table: what is measured, our
# figure, the baseline measured in the same run, their ratio and the goal for that ratio. Absolute
# figures on a shared machine are noise; the ratios are what to read. Takes a few minutes; it is not
# part of the test command.
# Usage: scripts/bench-all.sh [at-rest minutes, default 2]
set -euo pipefail
cd "$(dirname "$0")/.."
rest_minutes=${1:-2}
# Each measurement's own output stays here for a closer look after the run.
out=$PWD/build/bench/bench-all
rm -rf "$out" && mkdir -p "$out"

say() { echo "bench-all: $*" >&2; }

say "building the optimised benchmarks and the web client"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=$(realpath "$out")
(cd web && { [[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null; } && npm run build >/dev/null)

gbench() { # name, executable, extra arguments...
  local name=$1 exe=$2
  shift 2
  say "$name"
  "$exe" --benchmark_format=json --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null
}
gbench privacy build/bench/bench/privacy_bench --benchmark_min_time=1
gbench store build/bench/bench/store_bench
gbench upload build/bench/bench/upload_bench --benchmark_repetitions=5
say "x11 sample"
# Round trips to the X server: the median of five runs, as one run moves with whatever else the machine does.
bash scripts/with-test-session.sh build/bench/bench/x11_sample_bench --benchmark_format=json \
  --benchmark_out="$out/x11.json" --benchmark_out_format=json --benchmark_repetitions=5 >/dev/null
say "roll-up"
build/bench/bench/rollup_bench > "$out/rollup.txt"
say "window (memory, start)"
# The closed window's process ends after 5 s instead of two minutes, so 30 s later the agent is alone.
PENDULITE_TEST_WINDOW_HIDDEN_MS=5000 bash scripts/measure-window.sh 30 > "$out/window.txt" 2>&1
say "web client first screen"
(cd web && RUNS=15 npm run --silent bench) > "$out/web.txt"
say "agent at rest, $rest_minutes min"
PENDULITE_AGENT=build/bench/desktop/pendulite PENDULITE_STANDIN=build/bench/tools/standin/pendulite-standin \
  bash scripts/measure-signed-in.sh "$rest_minutes" > "$out/rest.txt" 2>&1

OUT="$out" REST_MINUTES="$rest_minutes" python3 - <<'EOF'
import json, os, re

out = os.environ["OUT"]
rows = []


def row(measure, ours, base, ratio, goal, unit=""):
    rows.append((measure, ours, base, ratio, goal))


def bench(name):
    with open(f"{out}/{name}.json") as f:
        data = json.load(f)["benchmarks"]
    # The median of repetitions where there are some, else the (last) single run.
    times = {}
    for b in data:
        # Names carry their settings after a slash ("/min_time:2.000", "/real_time").
        key = b.get("run_name", b["name"]).split("/")[0]
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("run_type") == "aggregate" or key not in times:
            times[key] = (b["real_time"], b["time_unit"])
    return times


def fmt(value, unit):
    return f"{value:,.1f} {unit}"


def pair(measure, times, ours, base, goal):
    o, u = times[ours]
    b, _ = times[base]
    row(measure, fmt(o, u), fmt(b, u), o / b, goal)


p = bench("privacy")
pair("privacy filter, built-in lists, per span", p, "BM_BuiltInLists", "BM_BuiltInLists_Recompiling", 1.0)
pair("privacy filter, 20 user patterns, per span", p, "BM_With20UserPatterns", "BM_With20UserPatterns_Recompiling", 1.0)
s = bench("store")
pair("upsert_span vs the same SQL on bare SQLite", s, "BM_UpsertSpan_Store", "BM_UpsertSpan_RawSqlite", 1.3)
pair("presence check's read, end of a 12-hour day, vs the bare range query", s, "BM_TwelveHours_PresenceReads",
     "BM_TwelveHours_RawSqlite", 1.0)
x = bench("x11")
pair("X11 foreground sample vs its bare round trips", x, "BM_SampleForeground", "BM_BareRoundTrips", 1.3)
up = bench("upload")
pair("upload attempt, 200 spans, vs bare POST + durable commit", up, "BM_UploadAttempt200", "BM_BareCurlPostAndCommit200", 1.3)

text = open(f"{out}/rollup.txt").read()
store_s, store_kb = map(float, re.search(r"roll_up_and_prune: ([\d.]+) s, peak (\d+) kB", text).groups())
sql_s, sql_kb = map(float, re.search(r"GROUP BY \+ DELETE: ([\d.]+) s, peak (\d+) kB", text).groups())
row("roll-up of 1,000,000 spans: time vs one SQL statement", f"{store_s:.2f} s", f"{sql_s:.2f} s", store_s / sql_s, 1.5)
row("roll-up: peak memory vs one SQL statement", f"{store_kb / 1024:.1f} MB", f"{sql_kb / 1024:.1f} MB", store_kb / sql_kb, 1.5)

text = open(f"{out}/window.txt").read()
m = re.search(r"window open: ([\d.]+) MB PSS in \d+ processes; bare WebKitGTK window, same page: ([\d.]+) MB", text)
if m:
    o, b = map(float, m.groups())
    row("window open: PSS of the tree vs a bare WebKitGTK window, same client", f"{o:.1f} MB", f"{b:.1f} MB", o / b, 1.1)
m = re.search(r"after its window closed: ([\d.]+) MB PSS", text)
if m:
    a = float(m.group(1))
    row("agent tree after its window closed: PSS vs 20 MB", f"{a:.1f} MB", "20 MB", a / 20, 1.0)
m = re.search(r"median (\d+) ms of 5 .*bare window start to paint, median of 5: (\d+) ms", text)
if m:
    o, b = map(float, m.groups())
    row("show_main_window to painted page vs bare window from its exec", f"{o:.0f} ms", f"{b:.0f} ms", o / b, 1.0)

text = open(f"{out}/web.txt").read()
m = re.search(r"one-line page, first paint:\s+([\d.]+) ms.*?sign-in card:\s+([\d.]+) ms", text, re.S)
if m:
    b, o = map(float, m.groups())
    row("web client: first screen with content vs one-line page", f"{o:.1f} ms", f"{b:.1f} ms", o / b, 1.5)
m = re.search(r"one-line page, first paint:\s+([\d.]+) ms.*?signed-in home:\s+([\d.]+) ms", text, re.S)
if m:
    b, o = map(float, m.groups())
    row("web client: signed-in home vs one-line page", f"{o:.1f} ms", f"{b:.1f} ms", o / b, 1.5)
m = re.search(r"page \+ script \+ style sheet: ([\d.]+) kB", text)
if m:
    k = float(m.group(1))
    row("web client page + script + style sheet, Brotli, vs 150 kB", f"{k:.1f} kB", "150 kB", k / 150, 1.0)

text = open(f"{out}/rest.txt").read()
minutes = os.environ["REST_MINUTES"]
m = re.search(r"agent CPU ([\d.]+) %", text)
x = re.search(r"Xvfb ([\d.]+) %", text)
if m and x:
    a, xv = float(m.group(1)), float(x.group(1))
    row(f"at rest ({minutes} min, a title every 5 s): agent CPU, % of a core", f"{a:.3f} %", f"0.03 % (Xvfb {xv:.3f} %)", a / 0.03, 1.0)
m = re.search(r"private dirty memory at most ([\d.]+) MB; ([\d.]+) wake-ups a second", text)
if m:
    d, w = map(float, m.groups())
    row("at rest: agent private dirty memory, highest, vs 3 MB", f"{d:.2f} MB", "3 MB", d / 3, 1.0)
    row("at rest: wake-ups a second, all threads, vs the 1 s tick", f"{w:.2f}", "1", w, None)

width = max(len(r[0]) for r in rows)
print(f"{'measure'.ljust(width)}  {'ours':>14}  {'baseline':>24}  {'ratio':>6}  goal")
for measure, ours, base, ratio, goal in rows:
    mark = "" if goal is None else ("ok" if ratio <= goal else "MISSED")
    goal_text = "-" if goal is None else f"<= {goal:g}"
    print(f"{measure.ljust(width)}  {ours:>14}  {base:>24}  {ratio:6.2f}  {goal_text} {mark}")
EOF
for f in window rest; do grep -q . "$out/$f.txt" || say "no output from $f"; done

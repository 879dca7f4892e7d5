#!/usr/bin/env bash
# The agent's whole loop on a machine without a desktop, in a private session that this script builds
# and tears down: an X server (Xvfb) with a window manager and a few real X11 programs whose windows and
# titles change now and then, a D-Bus session with an unlocked keyring, the stand-in service on loopback
# printing every span batch it receives, and the agent signed in to it through the stand-in's instant
# consent, with curl as the browser. Everything it writes lives in one temporary folder, removed at the
# end; Ctrl+C stops all of it.
#
# Usage: scripts/demo-session.sh [--batches N] [--no-timer] [--agent PATH] [--standin PATH]
#                               [--keep-alive SECONDS] [--one-window PATH] [-- COMMAND ...]
#   --batches N  stop once the service has received N span batches (default: run until Ctrl+C)
#   --no-timer   the service starts with no timer running (by default one runs, so that the window, the
#                tray and the shortcut have a timer to show and stop)
#   --agent, --standin  the executables (default: the release build)
#   --keep-alive SECONDS  the service keeps an idle connection this long, as production servers do
#                (default: one request per connection)
#   --one-window PATH   instead of the programs below and their turns in front, the one window that the
#                program PATH opens (and retitles now and then), kept in front
#   -- COMMAND   run COMMAND once the agent is signed in and stop when it ends, with its status;
#                it sees PENDULITE_DEMO_AGENT_PID, PENDULITE_DEMO_XVFB_PID and PENDULITE_DEMO_DIR (the
#                session's folder; while $PENDULITE_DEMO_DIR/hold-windows exists, no window is brought
#                to the front)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
agent=$root/build/release/desktop/pendulite
standin=$root/build/release/tools/standin/pendulite-standin
batches=0
timer=(--timer-running)
keep_alive=()
command=()
one_window=
while (($#)); do
  case "$1" in
    --batches) batches=$2; shift 2 ;;
    --no-timer) timer=(); shift ;;
    --agent) agent=$(realpath "$2"); shift 2 ;;
    --standin) standin=$(realpath "$2"); shift 2 ;;
    --keep-alive) keep_alive=(--keep-alive "$2"); shift 2 ;;
    --one-window) one_window=$(realpath "$2"); shift 2 ;;
    --) shift; command=("$@"); break ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
done
for program in "$agent" "$standin"; do
  [[ -x "$program" ]] || { echo "demo: $program is not built" >&2; exit 1; }
done

say() { printf 'demo: %s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }
# A pause that a signal cuts short: bash acts on a SIGINT sent to it alone only once a foreground child
# ends, and only if the child died of it too.
nap() { sleep "$1" & wait $!; }
# Waits up to $1 seconds for the command after it to succeed; machines under load get the whole time.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    nap 0.2
  done
}

demo=$(mktemp -d "${TMPDIR:-/tmp}/pendulite-demo.XXXXXX")
export PENDULITE_DEMO_DIR=$demo
# Every program runs in a session of its own (setsid), so stopping one stops what it started (the
# WebDriver's agent, the agent's window, the browser) and a Ctrl+C in the terminal reaches only this
# script, which then stops them in order: the agent first, so that it stores its open span.
started=()
start() {
  local log=$1 errors=$1; shift
  [[ "$1" == --errors ]] && { errors=$2; shift 2; }
  setsid "$@" >"$demo/$log" 2>>"$demo/$errors" &
  started+=($!)
}
stop_all() {
  trap - EXIT HUP INT PIPE TERM
  local pid i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[i]}
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$demo"
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

# A home and XDG folders of its own: nothing of the user's is read or written.
export TMPDIR=$demo/tmp HOME=$demo/home XDG_DATA_HOME=$demo/data XDG_CONFIG_HOME=$demo/config XDG_CACHE_HOME=$demo/cache \
  XDG_STATE_HOME=$demo/state XDG_RUNTIME_DIR=$demo/run
mkdir -p "$TMPDIR" "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XAUTHORITY

say "private session in $demo"
# -displayfd picks a free display and reports it once the server accepts clients.
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$demo/display" >"$demo/xvfb.log" 2>&1 &
started+=($!)
xvfb_pid=$!
wait_for 60 test -s "$demo/display" || fail "Xvfb did not start: $(cat "$demo/xvfb.log")"
display=$(head -n1 "$demo/display")
export DISPLAY=":$display"

export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
start dbus.log dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
wait_for 60 test -S "$XDG_RUNTIME_DIR/bus" || fail "the D-Bus session did not start"
# gnome-keyring needs a non-empty password; an empty one asks for a prompt.
printf %s demo-keyring | setsid gnome-keyring-daemon --foreground --unlock --components=secrets >"$demo/keyring.log" 2>&1 &
started+=($!)
has_secret_service() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets | grep -q 'boolean true'
}
wait_for 60 has_secret_service || fail "the keyring did not start: $(cat "$demo/keyring.log")"

# A window manager, so that there is a window in front (_NET_ACTIVE_WINDOW) as on a desktop.
start openbox.log openbox --sm-disable
wait_for 60 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

# The service, on a free loopback port, printing each batch it accepts.
start standin.out --errors standin.log "$standin" --print-batches "${timer[@]}" "${keep_alive[@]}"
wait_for 60 grep -q "listening on" "$demo/standin.out" || fail "the stand-in did not start: $(cat "$demo/standin.out")"
server=$(sed -n 's/^pendulite-standin: listening on //p' "$demo/standin.out" | head -n1)
say "stand-in service at $server (its page lists everything it received)"

# The agent's settings point it at the stand-in.
data=$XDG_DATA_HOME/com.brightmaplelabs.pendulite
mkdir -p "$data" && chmod 700 "$data"
printf '{"serverUrl": "%s", "autostart": false}\n' "$server" >"$data/settings.json"

# The browser: a script that fetches the authorization URL; the stand-in consents at once and redirects
# to the agent's loopback receiver, which curl follows. GIO opens it through a desktop entry that is the
# default for http(s) in this session only.
mkdir -p "$demo/bin" "$XDG_DATA_HOME/applications"
cat >"$demo/bin/browser" <<EOF
#!/bin/sh
echo "opened \$1" >>"$demo/browser.log"
exec curl -sS -L --max-redirs 5 -o /dev/null -w 'ended at HTTP %{http_code}\n' "\$1" >>"$demo/browser.log" 2>&1
EOF
chmod +x "$demo/bin/browser"
cat >"$XDG_DATA_HOME/applications/pendulite-demo-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Demo Browser
Exec=$demo/bin/browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
EOF
printf '[Default Applications]\nx-scheme-handler/http=pendulite-demo-browser.desktop\nx-scheme-handler/https=pendulite-demo-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
export BROWSER=$demo/bin/browser

windows=()
if [[ -n "$one_window" ]]; then
  start one-window.log "$one_window"
  id=$(timeout 60 xdotool search --sync --pid "${started[-1]}" 2>/dev/null | head -n1) || true
  [[ -n "$id" ]] || fail "the window of $one_window did not appear"
  windows+=("$id")
else
  # Real X11 programs to capture. The first changes its title through xterm's title escape; the second's
  # title names a password vault, which the privacy filter keeps out of what is stored and sent.
  cat >"$demo/bin/titles" <<'EOF'
#!/bin/sh
while :; do
  for title in "notes.md (~/work) - VIM" "make test - ~/src/app" "curl https://api.example.com/v1/orders?token=s3cr3t" "git log --oneline"; do
    printf '\033]2;%s\007' "$title"
    sleep 13
  done
done
EOF
  chmod +x "$demo/bin/titles"
  start xterm-work.log xterm -name demo-work -T "notes.md (~/work) - VIM" -e "$demo/bin/titles"
  start xterm-vault.log xterm -name demo-vault -T "Passwords.kdbx - KeePassXC" -e sh -c 'while :; do sleep 3600; done'
  start xclock.log xclock -update 1 -xrm 'xclock.input: true'
  start xeyes.log xeyes -xrm 'xeyes.input: true'
  for name in demo-work demo-vault xclock xeyes; do
    id=$(timeout 60 xdotool search --sync --classname "^$name\$" 2>/dev/null | head -n1) || true
    [[ -n "$id" ]] || fail "the window of $name did not appear"
    windows+=("$id")
  done
fi

# The agent, started by a WebDriver so that the demo can press "Sign in" in its window (the window's
# automation is a test switch, allowed only through PENDULITE_WINDOW_AUTOMATION).
free_port() {
  local port
  for port in $(shuf -i 20000-60000 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  return 1
}
port=$(free_port) || fail "no free port for the WebDriver"
driver=http://127.0.0.1:$port
PENDULITE_WINDOW_AUTOMATION=1 start agent.log WebKitWebDriver --port="$port"
driver_pid=${started[-1]}
wait_for 60 curl -sf "$driver/status" || fail "WebKitWebDriver did not start: $(cat "$demo/agent.log")"
capabilities='{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"'"$agent"'","args":[]}}}}'
created=$(curl -sS -m 300 -H 'Content-Type: application/json' -d "$capabilities" "$driver/session") ||
  fail "the agent did not start: $(cat "$demo/agent.log")"
session=$(sed -n 's/.*"sessionId" *: *"\([^"]*\)".*/\1/p' <<<"$created")
[[ -n "$session" ]] || fail "the agent did not start: $created $(cat "$demo/agent.log")"
agent_name=$(basename "$agent" | cut -c1-15)
agent_of_driver() { ps -o pid=,comm= --ppid "$driver_pid" | awk -v name="$agent_name" '$2 == name {print $1; exit}'; }
has_agent() { [[ -n "$(agent_of_driver)" ]]; }
wait_for 60 has_agent || true
agent_pid=$(agent_of_driver)
[[ -n "$agent_pid" ]] || fail "the agent's process was not found"
say "agent running (pid $agent_pid), not signed in: its window shows the sign-in page"

# Presses the web client's "Sign in" (the server field holds the stand-in's address from the settings);
# the window's small built-in page has no such button, so there the page's bridge is asked directly.
sign_in_script="const form = document.querySelector('[data-screen=sign-in] form');
if (form) { const button = form.querySelector('button[type=submit]'); if (button.disabled) return 'waiting'; button.click(); return 'pressed'; }
const status = document.getElementById('status');
if (!document.querySelector('[data-screen]') && status && status.dataset.ready === 'true' && window.__PENDULITE__) {
  window.__PENDULITE__.invoke('sign_in', {serverUrl: arguments[0]}); return 'asked';
}
return 'waiting';"
body=$(printf '{"script": "%s", "args": ["%s"]}' "$(printf %s "$sign_in_script" | tr '\n' ' ')" "$server")
press_sign_in() {
  curl -sS -m 30 -H 'Content-Type: application/json' -d "$body" "$driver/session/$session/execute/sync" |
    grep -Eq '"value" *: *"(pressed|asked)"'
}
wait_for 120 press_sign_in || fail "the window never offered sign-in: $(tail -n 20 "$demo/agent.log")"
say "pressed \"Sign in\"; the scripted browser consents at the stand-in and returns to the agent"
wait_for 120 test -s "$data/tokens" || fail "sign-in did not finish: $(cat "$demo/browser.log" 2>/dev/null) $(tail -n 20 "$demo/agent.log")"
say "signed in; the tokens are stored encrypted, their key in the private keyring"

# Another window in front every 10 seconds, as a user switching between programs; none while the file
# hold-windows exists, so that a command can act on a window of its choice.
cat >"$demo/bin/switch" <<EOF
#!/bin/sh
while :; do
  for id in "\$@"; do
    [ -e "$demo/hold-windows" ] || xdotool windowactivate "\$id" >/dev/null 2>&1
    sleep 10
  done
done
EOF
chmod +x "$demo/bin/switch"
if [[ -n "$one_window" ]]; then
  xdotool windowactivate "${windows[0]}" >/dev/null 2>&1 || true
  say "one window in front: $(basename "$one_window")"
else
start switch.log "$demo/bin/switch" "${windows[@]}"
say "windows in front in turn: an xterm whose title changes (a URL in it loses its token=), an xterm titled"
say "\"Passwords.kdbx - KeePassXC\" (the privacy filter keeps that title out: it arrives empty), xclock, xeyes"
fi
say "spans are uploaded every 30 seconds of the agent's tick loop: the first batch arrives within about 30 s"
[[ ${#command[@]} -gt 0 ]] || say "Ctrl+C stops everything"

# The service's batches, as it prints them, until asked to stop.
tail -n +2 -f "$demo/standin.out" &
started+=($!)
if ((${#command[@]})); then
  status=0
  PENDULITE_DEMO_AGENT_PID=$agent_pid PENDULITE_DEMO_XVFB_PID=$xvfb_pid "${command[@]}" || status=$?
  exit "$status"
fi
while :; do
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended: $(tail -n 20 "$demo/agent.log")"
  if ((batches > 0)) && (($(grep -c 'batch of' "$demo/standin.out") >= batches)); then
    nap 0.5
    say "the service received $batches batch(es); stopping"
    exit 0
  fi
  nap 1
done

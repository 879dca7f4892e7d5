#!/usr/bin/env bash
# Runs a command with a private X server and a private D-Bus session holding an unlocked keyring,
# so tests never touch the developer's own desktop or secrets.
set -euo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  exec dbus-run-session -- bash "$0" --inside "$@"
fi
shift
export HOME_BEFORE="$HOME"
scratch=$(mktemp -d)
trap 'kill ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
# gnome-keyring needs a non-empty password; an empty one asks for a prompt.
echo -n "pendulite-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
display=":$(( 90 + RANDOM % 400 ))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$@"

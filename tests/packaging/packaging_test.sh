#!/usr/bin/env bash
# Builds the release artefacts and checks them as a user's machine would see them: the .deb's files
# and metadata, and a per-user install into a scratch HOME that is started, then removed again.
# Run inside scripts/with-test-session.sh (X server and D-Bus session).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
agent_pid=
cleanup() {
  if [[ -n "$agent_pid" ]]; then kill "$agent_pid" 2>/dev/null || true; fi
  # An agent a desktop entry started is no child of this script.
  local exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [[ "$exe" == "$work/"* ]] && kill "${proc#/proc/}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Waits up to a minute for a condition; loaded machines are slow, so the limit is generous.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
  return 1
}

# The artefacts are the lines that name the files made: the three Linux ones and, when the Windows build
# has made pendulite.exe, the Windows installer.
mapfile -t artefacts < <(bash scripts/package.sh --out "$work/out" | grep -E "^$work/out/[^ ]+$")
deb= tarball= update= installer=
for artefact in "${artefacts[@]}"; do
  case $artefact in
    *.deb) deb=$artefact ;;
    */pendulite-update-*.tar.gz) update=$artefact ;;
    *.tar.gz) tarball=$artefact ;;
    *-setup.exe) installer=$artefact ;;
  esac
done
[[ -n $deb && -n $tarball && -n $update ]] || fail "package.sh did not name its three Linux artefacts: ${artefacts[*]}"
if [[ -f build/mingw/desktop/pendulite.exe ]]; then
  [[ -s $installer ]] || fail "package.sh made no Windows installer although build/mingw has pendulite.exe"
  echo "packaging: Windows installer $(basename "$installer") ($(stat -c %s "$installer") bytes)"
fi
app_id=com.brightmaplelabs.pendulite

# --- the .deb ---------------------------------------------------------------------------------
expected_files=(
  ./usr/bin/pendulite
  ./usr/libexec/pendulite/pendulite-window
  "./usr/share/applications/$app_id.desktop"
  "./usr/share/metainfo/$app_id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  ./usr/share/man/man1/pendulite.1.gz
  ./usr/share/gnome-shell/extensions/pendulite@brightmaplelabs.com/extension.js
  ./usr/share/gnome-shell/extensions/pendulite@brightmaplelabs.com/metadata.json
  ./usr/share/doc/pendulite/copyright
  ./usr/share/doc/pendulite/changelog.Debian.gz
)
for size in 16 22 24 32 48 64 128 192 256 512; do
  expected_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
expected=$(printf '%s\n' "${expected_files[@]}" | sort)
if [[ "$actual" == "$expected" ]]; then pass "package file list"; else
  fail "package file list differs:"; diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libglib2.0-0 libwebkit2gtk-4.1-0 libsqlite3-0; do
  if [[ "$depends" == *"$library"* ]]; then pass "depends on $library"; else fail "Depends lacks $library: $depends"; fi
done

if lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1; then pass "lintian: no errors"; else
  fail "lintian found errors:"; cat "$work/lintian.log" >&2
fi

mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
if desktop-file-validate "$work/deb/usr/share/applications/$app_id.desktop"; then pass "desktop-file-validate"; else
  fail "desktop entry"
fi
if appstreamcli validate --no-net --explain "$work/deb/usr/share/metainfo/$app_id.metainfo.xml"; then
  pass "appstreamcli validate"
else fail "AppStream metadata"; fi
# Docks group the window with its launcher by this class; GTK takes it from the program name.
if grep -qx 'StartupWMClass=Pendulite' "$work/deb/usr/share/applications/$app_id.desktop" &&
  grep -q 'g_set_prgname("pendulite")' "$root/platform/linux/window/main.cpp"; then
  pass "StartupWMClass matches the window class"
else fail "StartupWMClass does not match the window's WM_CLASS"; fi
if zcat "$work/deb/usr/share/man/man1/pendulite.1.gz" | grep -q 'show the version and exit'; then pass "man page"; else fail "man page lacks the options"; fi
if "$work/deb/usr/bin/pendulite" --version | grep -q '^pendulite '; then pass "packaged agent runs"; else fail "packaged agent --version"; fi

# --- the update package -------------------------------------------------------------------------
if [[ "$(tar -tzf "$update" | sort | tr '\n' ' ')" == "pendulite pendulite-window " ]]; then pass "update package"; else
  fail "update package holds: $(tar -tzf "$update" | tr '\n' ' ')"
fi

# --- the per-user install -------------------------------------------------------------------------
home="$work/home"
mkdir -p "$home" "$work/unpacked"
tar -C "$work/unpacked" -xzf "$tarball"
release=$(echo "$work"/unpacked/pendulite-*)
user_env=(-u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME -u PENDULITE_PREFIX
  HOME="$home" PATH="$home/.local/bin:$PATH")
as_user() { env "${user_env[@]}" "$@"; }
# Something of the user's own that must survive an uninstall.
mkdir -p "$home/.local/share/$app_id" "$home/.local/bin"
echo keep >"$home/.local/share/$app_id/user-note"
echo "#!/bin/sh" >"$home/.local/bin/other-tool"

# Someone's link where the desktop entry goes: the install replaces the link, never writes through it.
mkdir -p "$home/.local/share/applications"
echo mine >"$work/outside.desktop"
ln -s "$work/outside.desktop" "$home/.local/share/applications/$app_id.desktop"
# Nothing installed yet: removing says so instead of claiming success.
if as_user "$release/install.sh" --uninstall >"$work/none.log" 2>&1; then fail "uninstall without an install succeeded"
elif grep -q "no Pendulite install in $home/.local/lib/pendulite" "$work/none.log"; then pass "uninstall without an install says so"
else fail "uninstall without an install: $(cat "$work/none.log")"; fi

as_user "$release/install.sh" >/dev/null
lib="$home/.local/lib/pendulite"
if [[ "$(cat "$work/outside.desktop")" == mine && ! -L "$home/.local/share/applications/$app_id.desktop" ]]; then
  pass "a link at the desktop entry's place is replaced, not written through"
else fail "the install wrote through the link at the desktop entry's place"; fi
[[ -x "$lib/pendulite" && -x "$lib/pendulite-window" ]] && pass "executables together in $lib" || fail "executables not in $lib"
[[ "$(readlink "$home/.local/bin/pendulite")" == "$lib/pendulite" ]] && pass "bin link" || fail "$home/.local/bin/pendulite is no link to $lib"
entry="$home/.local/share/applications/$app_id.desktop"
grep -qx "Exec=\"$lib/pendulite\"" "$entry" && pass "desktop entry starts the installed agent" || fail "Exec: $(grep ^Exec= "$entry")"
desktop-file-validate "$entry" && pass "installed desktop entry valid" || fail "installed desktop entry invalid"
[[ -f "$home/.local/share/icons/hicolor/scalable/apps/$app_id.svg" ]] && pass "icon installed" || fail "icon missing"
as_user pendulite --version | grep -q '^pendulite ' && pass "pendulite on PATH" || fail "pendulite --version through the link"

# Started through the link, as a user's shell would; a second start asks the first for its window,
# which must be the installed window executable.
# env execs the agent, so the process id is the agent's own.
env "${user_env[@]}" pendulite >"$work/agent.log" 2>&1 &
agent_pid=$!
data="$home/.local/share/$app_id"
wait_for "the agent's database" test -f "$data/activity.sqlite" || cat "$work/agent.log" >&2
as_user pendulite >>"$work/agent.log" 2>&1 || true
window_running() {
  local exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [[ "$exe" == "$lib/pendulite-window" ]] && return 0
  done
  return 1
}
if wait_for "the installed window process" window_running; then pass "agent starts the installed window"; else cat "$work/agent.log" >&2; fi
autostart="$home/.config/autostart/$app_id.desktop"
if [[ -f "$autostart" ]]; then
  grep -qx "Exec=\"$lib/pendulite\"" "$autostart" && pass "autostart names the installed agent" ||
    fail "autostart Exec: $(grep ^Exec= "$autostart")"
fi
kill -TERM "$agent_pid"
if wait "$agent_pid"; then pass "agent quit on SIGTERM"; else fail "agent exit status $?"; cat "$work/agent.log" >&2; fi
agent_pid=
window_gone() { ! window_running; }
wait_for "the window process to end with the agent" window_gone && pass "window ends with the agent"

# Uninstall keeps the user's data and leaves nothing of the program.
as_user "$lib/install.sh" --uninstall >/dev/null
left=$(cd "$home" && find . \( -type f -o -type l \) | grep -v -e "^\./\.local/share/$app_id/" -e "^\./\.local/state/$app_id/" \
  -e '^\./\.local/bin/other-tool$' -e '^\./\.local/share/keyrings/' | sort || true)
if [[ -z "$left" ]]; then pass "uninstall leaves only user data"; else fail "left after uninstall:"; echo "$left" >&2; fi
[[ -f "$data/user-note" && -f "$data/activity.sqlite" ]] && pass "user data kept" || fail "user data removed"
as_user "$release/install.sh" >/dev/null
# Purged while the agent runs: the agent is asked to quit first, so nothing it holds is written
# into the removed folder afterwards.
env "${user_env[@]}" pendulite >"$work/agent.log" 2>&1 &
agent_pid=$!
wait_for "the agent's database" test -f "$data/activity.sqlite" || cat "$work/agent.log" >&2
as_user "$home/.local/lib/pendulite/install.sh" --uninstall --purge >/dev/null
agent_ended() { ! kill -0 "$agent_pid" 2>/dev/null; }
if ! wait_for "the agent to quit on purge" agent_ended; then :
elif wait "$agent_pid"; then pass "purge quits the running agent first"; else fail "agent exit status $? on purge"; fi
agent_pid=
[[ ! -e "$data" ]] && pass "purge removes user data" || fail "purge left $data: $(ls -A "$data")"

# An install elsewhere, its path holding a '%': its desktop entry is one GLib loads and starts, and
# its own install.sh removes it, the running agent first.
prefix="$work/apps 100%"
env "${user_env[@]}" PENDULITE_PREFIX="$prefix" "$release/install.sh" >/dev/null
pentry="$prefix/share/applications/$app_id.desktop"
desktop-file-validate "$pentry" && pass "desktop entry with '%' valid" || fail "desktop entry with '%' invalid"
prefixed_agent_running() {
  local exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [[ "$exe" == "$prefix/lib/pendulite/pendulite" ]] && return 0
  done
  return 1
}
if env "${user_env[@]}" gio launch "$pentry" >"$work/gio.log" 2>&1; then pass "GLib launches the entry"; else
  fail "gio launch: $(cat "$work/gio.log")"
fi
wait_for "the agent started from the entry" prefixed_agent_running && pass "the entry starts the installed agent"
as_user "$prefix/lib/pendulite/install.sh" --uninstall --purge >"$work/prefix-uninstall.log"
prefixed_agent_gone() { ! prefixed_agent_running; }
prefixed_agent_gone && pass "uninstall quit the agent of the install" || fail "the agent of the install still runs"
left=$(cd "$prefix" && find . \( -type f -o -type l \) | sort)
if [[ -z "$left" ]]; then pass "uninstall of a prefixed install removes it"; else fail "left in $prefix:"; echo "$left" >&2; fi
grep -q "are removed" "$work/prefix-uninstall.log" || fail "uninstall said: $(cat "$work/prefix-uninstall.log")"

if ((failures)); then echo "$failures packaging check(s) failed" >&2; exit 1; fi
echo "packaging: all checks passed"

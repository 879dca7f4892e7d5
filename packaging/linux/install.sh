#!/bin/sh
# Installs Pendulite for the current user from this unpacked release, or removes it again.
#
#   ./install.sh               install (or update) into ~/.local
#   ./install.sh --uninstall   remove the program; settings, tokens and activity are kept
#   ./install.sh --uninstall --purge   remove those too
#
# The program lives in one folder the user owns (~/.local/lib/pendulite) so that its own updater can
# replace its executables in place; ~/.local/bin/pendulite links to it.
set -eu

app_id=com.brightmaplelabs.pendulite
here=$(cd "$(dirname "$0")" && pwd)
# The copy an install keeps in its program folder removes that install, wherever its prefix was.
if [ -f "$here/installed-files" ] && [ "$(basename "$here")" = pendulite ] &&
  [ "$(basename "$(dirname "$here")")" = lib ]; then
  prefix=$(cd "$here/../.." && pwd)
else
  prefix=${PENDULITE_PREFIX:-$HOME/.local}
fi
lib="$prefix/lib/pendulite"
bin="$prefix/bin"
share="$prefix/share"
# As the agent reads them: an XDG variable counts only when it holds an absolute path.
xdg() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s' "$HOME/$2" ;; esac; }
data_home=$(xdg "${XDG_DATA_HOME:-}" .local/share)
config_home=$(xdg "${XDG_CONFIG_HOME:-}" .config)
state_home=$(xdg "${XDG_STATE_HOME:-}" .local/state)
cache_home=$(xdg "${XDG_CACHE_HOME:-}" .cache)

say() { printf '%s\n' "$*"; }
fail() { printf 'pendulite install: %s\n' "$*" >&2; exit 1; }

# An icon cache is refreshed only where the user already keeps one; without it the files are found
# anyway. The entry declares no MIME types, so the desktop database has nothing to learn.
refresh_caches() {
  if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$share/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q -t "$share/icons/hicolor" 2>/dev/null || true
  fi
}

# The desktop entry's Exec names the installed executable, so it works without ~/.local/bin on PATH.
# GLib looks for the program under its path as written, "%%" and all, and refuses the entry when
# nothing is there; a path with '%' goes through env, which GLib finds, and reaches it restored.
desktop_exec() {
  quoted="\"$(printf '%s' "$1" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')\""
  case "$1" in
    *%*) printf 'env %s' "$quoted" ;;
    *) printf '%s' "$quoted" ;;
  esac
}

# Writes standard input to the file through a new temporary beside it, renamed over it: whatever is
# at the path (a link to a file elsewhere included) is replaced, never written through.
write_file() {
  target=$1 mode=$2
  tmp=$(mktemp "$(dirname "$target")/.pendulite.XXXXXX") || fail "cannot write $target"
  if cat >"$tmp" && chmod "$mode" "$tmp" && mv -fT "$tmp" "$target"; then return 0; fi
  rm -f "$tmp"
  fail "cannot write $target"
}

# The user's own agents of this install: their executable is this install's, or was until an
# update or a new install renamed a new one over it.
running_agents() {
  lib_real=$(cd "$lib" 2>/dev/null && pwd -P) || lib_real=$lib
  for proc in /proc/[0-9]*; do
    [ -O "$proc" ] || continue
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    case "$exe" in
      "$lib/pendulite" | "$lib/pendulite (deleted)" | "$lib_real/pendulite" | "$lib_real/pendulite (deleted)")
        printf '%s\n' "${proc#/proc/}"
        ;;
    esac
  done
}

# A running agent would go on capturing into files about to go, and write them anew: it is asked
# to quit, as its tray's "Quit" would (it writes what it holds first), and awaited.
stop_running_agents() {
  agents=$(running_agents)
  [ -n "$agents" ] || return 0
  say "Quitting the running Pendulite agent first."
  # shellcheck disable=SC2086 # one process id per word
  kill -TERM $agents 2>/dev/null || true
  waited=0
  while [ -n "$(running_agents)" ]; do
    [ "$waited" -lt 600 ] || fail "the running agent did not quit; quit it from its tray menu, then run this again"
    sleep 0.1
    waited=$((waited + 1))
  done
}

uninstall() {
  purge=$1
  [ -d "$lib" ] || fail "no Pendulite install in $lib (an install made with PENDULITE_PREFIX is removed by its own $lib/install.sh)"
  stop_running_agents
  if [ -f "$lib/installed-files" ]; then
    while IFS= read -r file; do
      case "$file" in "" | *..*) continue ;; esac
      rm -f "$prefix/$file"
    done < "$lib/installed-files"
  fi
  if [ -L "$bin/pendulite" ] && [ "$(readlink "$bin/pendulite")" = "$lib/pendulite" ]; then rm -f "$bin/pendulite"; fi
  # Everything in the program's folder is the program's: executables, an interrupted update's leftovers.
  rm -rf "${lib:?}"
  # Login start is the program's too; it would name an executable that is gone.
  rm -f "$config_home/autostart/$app_id.desktop"
  # The agent's grant of KWin's window list names an executable that is gone.
  rm -f "$data_home/applications/$app_id.window-list.desktop"
  # The window's web cache can be fetched again.
  rm -rf "${cache_home:?}/$app_id"
  # Folders the install made are removed when nothing else is in them.
  for dir in "$share/icons/hicolor"/*/apps "$share/icons/hicolor"/* "$share/icons/hicolor" "$share/icons" \
      "$share/applications" "$share/metainfo" "$share/man/man1" "$share/man" \
      "$share/gnome-shell/extensions/pendulite@brightmaplelabs.com" "$share/gnome-shell/extensions" "$share/gnome-shell"; do
    [ -d "$dir" ] && rmdir "$dir" 2>/dev/null || true
  done
  refresh_caches
  if [ "$purge" = yes ]; then
    rm -rf "${data_home:?}/$app_id" "${state_home:?}/$app_id"
    say "Pendulite and its data are removed."
  else
    say "Pendulite is removed. Your settings and activity are kept in $data_home/$app_id"
    say "(run with --uninstall --purge to remove them too)."
  fi
}

install_files() {
  [ -x "$here/lib/pendulite/pendulite" ] && [ -x "$here/lib/pendulite/pendulite-window" ] ||
    fail "run this script from the unpacked release folder"
  case "$lib" in *'
'*) fail "the install folder's path has a line break" ;; esac
  mkdir -p "$lib" "$bin" "$share/applications" "$share/metainfo"
  # New files are written beside the old ones and renamed over them, so a running agent keeps its
  # executable and a failure leaves the old version whole.
  for name in pendulite pendulite-window; do
    write_file "$lib/$name" 755 < "$here/lib/pendulite/$name"
  done
  write_file "$lib/pendulite-icon.svg" 644 < "$here/lib/pendulite/pendulite-icon.svg"
  # The tray's images for a running timer and paused capture; without them the tray shows the icon.
  for name in pendulite-icon-running.svg pendulite-icon-paused.svg; do
    [ -f "$here/lib/pendulite/$name" ] || continue
    write_file "$lib/$name" 644 < "$here/lib/pendulite/$name"
  done
  write_file "$lib/install.sh" 755 < "$here/install.sh"
  ln -sfn "$lib/pendulite" "$bin/pendulite"

  files=$(cd "$here/share" && find . -type f | sed 's|^\./||')
  printf '%s\n' "$files" | while IFS= read -r file; do
    mkdir -p "$(dirname "$share/$file")"
    case "$file" in
      applications/*.desktop)
        exec_line="Exec=$(desktop_exec "$lib/pendulite")"
        # Through the environment: awk -v would undo the backslashes of the quoting.
        EXEC_LINE="$exec_line" awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
          "$here/share/$file" | write_file "$share/$file" 644
        ;;
      *) write_file "$share/$file" 644 < "$here/share/$file" ;;
    esac
  done
  printf '%s\n' "$files" | sed 's|^|share/|' | write_file "$lib/installed-files" 644
  refresh_caches
  say "Pendulite $(cat "$here/VERSION") is installed in $lib."
  case ":$PATH:" in
    *":$bin:"*) ;;
    *) say "Add $bin to your PATH to start it as 'pendulite' from a terminal." ;;
  esac
  say "Remove it with: $lib/install.sh --uninstall"
}

case "${1:-}" in
  "") install_files ;;
  --uninstall)
    case "${2:-}" in
      "") uninstall no ;;
      --purge) uninstall yes ;;
      *) fail "unknown option '$2' (use --uninstall [--purge])" ;;
    esac
    ;;
  -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' ;;
  *) fail "unknown option '$1' (use --help)" ;;
esac

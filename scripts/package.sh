#!/usr/bin/env bash
# Builds the release artefacts into build/packages (or the folder given with --out):
#   pendulite_<version>-1_<arch>.deb          system install; the package manager updates it (updater off)
#   pendulite-<version>-linux-<arch>.tar.gz    per-user install with install.sh (updater on)
#   pendulite-update-<version>-linux-<arch>.tar.gz   what the updater installs: the two executables
#   pendulite-<version>-windows-x86_64-setup.exe      the per-user Windows installer (also what the
#                                                     Windows updater runs), when pendulite.exe is built:
#                                                     build/mingw's, or the one given with --windows-exe
# One optimised build folder serves both; only what reads the updater switch is rebuilt between them.
# --windows-only builds the Windows installer alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/packages
build=$root/build/package
windows_exe=
windows_only=0
windows_icon=
while (($#)); do
  case "$1" in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --windows-exe) windows_exe=$(realpath -m "$2"); shift 2 ;;
    --windows-icon) windows_icon=$(realpath -m "$2"); shift 2 ;;
    --windows-only) windows_only=1; shift ;;
    *) echo "usage: scripts/package.sh [--out DIR] [--build-dir DIR] [--windows-exe PATH] [--windows-icon ICO] [--windows-only]" >&2
       exit 2 ;;
  esac
done
mkdir -p "$out"
version=$(sed -n 's/^project(pendulite VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# The Windows installer, from the cross-built agent.
windows_installer() {
  local exe=$windows_exe
  if [[ -z "$exe" ]]; then
    for candidate in "$root/build/mingw/pendulite.exe" "$root/build/mingw/desktop/pendulite.exe"; do
      [[ -f "$candidate" ]] && { exe=$candidate; break; }
    done
  fi
  if [[ -z "$exe" ]]; then
    ((windows_only)) && { echo "package.sh: no pendulite.exe (build the mingw preset or give --windows-exe)" >&2; exit 1; }
    return 0
  fi
  [[ -f "$exe" ]] || { echo "package.sh: $exe does not exist" >&2; exit 1; }
  command -v makensis >/dev/null || { echo "package.sh: makensis is missing (scripts/install-deps.sh installs nsis)" >&2; exit 1; }
  local installer="$out/pendulite-${version}-windows-x86_64-setup.exe"
  local icon=()
  # The build puts the icons beside pendulite.exe; the installer carries them and wears the main one.
  local beside
  beside=$(dirname "$exe")
  [[ -z "$windows_icon" && -f "$beside/pendulite.ico" ]] && windows_icon=$beside/pendulite.ico
  [[ -n "$windows_icon" ]] && icon=(-DICON="$windows_icon")
  [[ -f "$beside/pendulite-running.ico" && -f "$beside/pendulite-paused.ico" ]] && icon+=(-DICONS="$beside")
  makensis -V2 -DVERSION="$version" -DEXE="$exe" "${icon[@]}" -DOUTFILE="$installer" \
    "$root/packaging/windows/pendulite.nsi" >/dev/null
  echo "$installer"
}
if ((windows_only)); then
  windows_installer
  exit 0
fi

configure() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DPENDULITE_BUILD_TESTS=OFF -DPENDULITE_UPDATER="$1" >/dev/null
  cmake --build "$build" --target pendulite pendulite-window pendulite_man pendulite_changelog pendulite_icons \
    pendulite_gnome_extension
}

# The .deb: a system install under /usr, updated by the package manager.
configure OFF
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
arch=$(dpkg --print-architecture)
deb="$out/pendulite_${version}-1_${arch}.deb"
[[ -f "$deb" ]] || { echo "package.sh: expected $deb" >&2; exit 1; }

# The per-user release: the same files, with the executables together in one folder.
configure ON
machine=$(uname -m)
name="pendulite-${version}-linux-${machine}"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/root" cmake --install "$build" --strip >/dev/null
release="$stage/$name"
mkdir -p "$release/lib/pendulite"
mv "$stage/root/usr/bin/pendulite" "$stage/root/usr/libexec/pendulite/pendulite-window" "$release/lib/pendulite/"
cp "$root/platform/linux/icons/pendulite.svg" "$release/lib/pendulite/pendulite-icon.svg"
for variant in running paused; do
  cp "$root/platform/linux/icons/tray/pendulite-$variant.svg" "$release/lib/pendulite/pendulite-icon-$variant.svg"
done
mv "$stage/root/usr/share" "$release/share"
rm -rf "$release/share/doc"
cp "$root/packaging/linux/install.sh" "$release/install.sh"
echo "$version" > "$release/VERSION"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" "$name"
# The update package holds exactly the two executables, at its top level.
tar -C "$release/lib/pendulite" --owner=0 --group=0 --numeric-owner \
  -czf "$out/pendulite-update-${version}-linux-${machine}.tar.gz" pendulite pendulite-window

echo "$deb"
echo "$out/$name.tar.gz"
echo "$out/pendulite-update-${version}-linux-${machine}.tar.gz"
windows_installer

#!/usr/bin/env bash
# Fetches the sources that the Windows build compiles itself, from Debian's source packages (the deb-src
# entry comes from scripts/install-deps.sh), and prepares them: SQLite's single-file amalgamation, made by
# SQLite's own Tcl tooling with the host compiler; PCRE2's tree with its generic headers in place; and
# cpp-httplib's single header, which Debian builds as a Linux library only. Each is the release Debian
# ships, with Debian's patches applied.
# Nothing of it is kept in the repository: it lands in the folder given (default build/win-sources), one
# folder a package beside a stamp of its version.
#   fetch-windows-sources.sh [FOLDER]
# Idempotent: a package already prepared at the archive's version is left as it is, so builds need no
# network once it has run.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/win-sources}")
mkdir -p "$out"

# The version the archive offers, or the one already prepared when the archive cannot be asked.
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

prepare() {
  local package=$1 version stamp="$out/$1.version"
  version=$(source_version "$package")
  if [[ -z $version ]]; then
    if [[ -s $stamp ]]; then return 0; fi
    echo "fetch-windows-sources: no source package '$package' known to apt; run scripts/install-deps.sh (as root) for its deb-src entry" >&2
    return 1
  fi
  if [[ -s $stamp && $(<"$stamp") == "$version" ]]; then return 0; fi

  local work="$out/$package.work"
  rm -rf "$work"
  mkdir -p "$work"
  # apt verifies the files against the signed archive index; the unpacked tree carries Debian's patches.
  (cd "$work" && apt-get source --download-only "$package=$version" >/dev/null 2>"$work/apt.log") || {
    cat "$work/apt.log" >&2
    return 1
  }
  (cd "$work" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
  "prepare_${package//-/_}" "$work/tree" "$work/ready"
  rm -rf "${out:?}/$package"
  mv "$work/ready" "$out/$package"
  rm -rf "$work"
  echo "$version" >"$stamp"
  echo "fetch-windows-sources: $package $version ready in $out/$package"
}

# The amalgamation: SQLite's configure on the host, then its own make target that runs the Tcl scripts
# (and the parser generator they need, built with the host compiler).
prepare_sqlite3() {
  local tree=$1 dest=$2 build="$1.build"
  mkdir -p "$build" "$dest"
  (cd "$build" && env -u CC -u CFLAGS "$tree/configure" --disable-tcl --disable-readline >configure.log 2>&1 &&
    make sqlite3.c >make.log 2>&1) || {
    tail -n 30 "$build"/*.log >&2
    return 1
  }
  cp "$build/sqlite3.c" "$build/sqlite3.h" "$build/sqlite3ext.h" "$dest/"
}

# PCRE2 as its non-autotools instructions describe: the generic configuration header, the public header
# and the default character tables, copied into place; the build compiles the library sources only.
prepare_pcre2() {
  local tree=$1 dest=$2
  mkdir -p "$dest"
  cp -r "$tree/src" "$tree/LICENCE" "$dest/"
  cp "$dest/src/config.h.generic" "$dest/src/config.h"
  cp "$dest/src/pcre2.h.generic" "$dest/src/pcre2.h"
  cp "$dest/src/pcre2_chartables.c.dist" "$dest/src/pcre2_chartables.c"
}

# cpp-httplib's header and its licence; the build compiles the header in.
prepare_cpp_httplib() {
  local tree=$1 dest=$2
  mkdir -p "$dest"
  cp "$tree/httplib.h" "$tree/LICENSE" "$dest/"
}

prepare sqlite3
prepare pcre2
prepare cpp-httplib

#!/usr/bin/env bash
# cpp-httplib's single header, for the Windows build: Debian ships the library compiled for Linux
# only, so the Windows build compiles the header of Debian's own source package (the same release,
# with Debian's patches applied). Needs the deb-src entry that scripts/install-deps.sh adds.
#   fetch-httplib-source.sh <folder>   -> <folder>/httplib.h and its LICENSE
set -euo pipefail
dest=${1:?usage: fetch-httplib-source.sh <folder>}
[[ -f $dest/httplib.h ]] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq cpp-httplib >/dev/null 2>&1) || {
  echo "fetch-httplib-source: apt-get source cpp-httplib failed (is the deb-src entry there? run scripts/install-deps.sh)" >&2
  exit 1
}
header=$(find "$work" -mindepth 2 -maxdepth 2 -name httplib.h | head -n 1)
[[ -n $header ]] || { echo "fetch-httplib-source: no httplib.h in the source package" >&2; exit 1; }
mkdir -p "$dest"
cp "$header" "$dest/httplib.h"
cp "$(dirname "$header")/LICENSE" "$dest/LICENSE"

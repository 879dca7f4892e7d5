#!/usr/bin/env bash
# Runs the Win32 layer's tests under wine, in a private prefix that is thrown away afterwards.
# Needs an X server (DISPLAY): run it inside scripts/with-test-session.sh. Arguments go to ctest (-V shows
# every test's output, -R picks tests).
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
# No Mono or Gecko installers, and no debugger that would wait on a crash instead of failing the test.
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineboot --init >/dev/null 2>&1
wineserver -w
ctest --test-dir build/mingw --output-on-failure "$@"

# The whole agent under wine, against the Linux build's stand-in service, in a prefix of its own.
if [[ $# -eq 0 ]]; then
  bash tests/windows/agent_under_wine.sh build/mingw build/ci
fi

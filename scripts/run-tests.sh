#!/usr/bin/env bash
# Installs what is needed, builds everything under ASan + UBSan with warnings as errors,
# cross-builds the Win32 layer, and runs the whole suite against real parts: an X server (Xvfb),
# a private D-Bus session with gnome-keyring as Secret Service, SQLite files and loopback HTTP.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The web client first: the window process embeds web/dist.
(cd web && npm ci --no-audit --no-fund && npm run build)

cmake --preset mingw
cmake --build --preset mingw

# The test build's window shows the small placeholder page that its tests read; the web client
# itself is tested in Chromium below and, in a second window executable built with web/dist, in a real
# WebKitGTK window; the release build and the packages embed web/dist.
cmake --preset ci -DPENDULITE_WEB_ASSETS_DIR="$PWD/platform/linux/window/placeholder"
# Formatting and naming, from the configured build's compile commands, before the long build.
bash scripts/check-style.sh build/ci
cmake --build --preset ci

(cd web && npm test && npm run test:browser)

bash scripts/with-test-session.sh ctest --preset ci

# The Win32 layer on wine, in a throw-away prefix.
bash scripts/with-test-session.sh bash scripts/run-windows-tests.sh

# The release artefacts, built, checked and installed as users get them.
exec bash scripts/with-test-session.sh bash tests/packaging/packaging_test.sh

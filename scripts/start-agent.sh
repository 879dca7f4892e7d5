#!/usr/bin/env bash
# Installs what is needed, builds the agent optimised and starts it in the foreground. Without a desktop
# (no DISPLAY and no WAYLAND_DISPLAY, or an X server that does not answer), or with --demo, it runs the
# whole loop in a private demo session instead (scripts/demo-session.sh; its options follow --demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
(cd web && npm ci --no-audit --no-fund && npm run build)
cmake --preset release >/dev/null
cmake --build --preset release
without_desktop() {
  if [[ -n "${DISPLAY:-}" ]]; then
    if xdpyinfo >/dev/null 2>&1; then return 1; fi
    return 0
  fi
  [[ -z "${WAYLAND_DISPLAY:-}" ]]
}
if [[ "${1:-}" == --demo ]]; then
  shift
  exec bash scripts/demo-session.sh "$@"
fi
if without_desktop; then
  echo "pendulite: no desktop to capture here; running the agent in a private demo session"
  exec bash scripts/demo-session.sh "$@"
fi
exec ./build/release/desktop/pendulite

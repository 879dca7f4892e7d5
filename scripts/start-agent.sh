#!/usr/bin/env bash
# Installs what is needed, builds the agent optimised and starts it in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
(cd web && npm ci --no-audit --no-fund && npm run build)
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/desktop/pendulite

#!/usr/bin/env bash
# Runs a command (the wine test) beside a TLS server on Linux loopback that presents a self-signed
# certificate, and tells the command its port in PENDULITE_TLS_TEST_PORT. Without the openssl command
# the command runs alone and the TLS test skips itself.
set -euo pipefail
if ! command -v openssl >/dev/null 2>&1; then
  exec "$@"
fi
work=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" \
  >/dev/null 2>&1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openssl s_server -quiet -www -accept "127.0.0.1:$port" -key "$work/key.pem" -cert "$work/cert.pem" >/dev/null 2>&1 &
server=$!
# Bounded wait until the server listens; the bound only stops a hang.
for _ in $(seq 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
PENDULITE_TLS_TEST_PORT=$port "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the release executable and starts the
# stdio MCP server in the current folder (arguments go to the executable).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
(
  cd "$root"
  cmake --preset release >/dev/null
  cmake --build --preset release --target quorvelantrix-mcp
) >&2
exec "$root/build/release/src/mcp-server/quorvelantrix-mcp" "$@"

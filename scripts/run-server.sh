#!/usr/bin/env bash
# Installs what building and running need, builds the release executable and
# starts the stdio MCP server in the current folder (arguments go to the
# executable). Standard output belongs to the protocol: everything else goes
# to standard error, and a warm start with nothing to rebuild prints nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh" run
(
  cd "$root"
  if [[ ! -f build/release/build.ninja ]]; then
    cmake --preset release >/dev/null
  fi
  cmake --build --preset release --target quorvelantrix-mcp |
    { grep -v -E '^(ninja: no work to do\.|\[0/[0-9]+\] Re-checking globbed directories\.\.\.)$' || true; }
) >&2
exec "$root/build/release/src/mcp-server/quorvelantrix-mcp" "$@"

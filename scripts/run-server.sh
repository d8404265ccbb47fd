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
  # A compile job of the release tree takes up to 1.64 GiB: no more jobs at
  # once than the memory there is holds at 1.8 GiB each, a margin for
  # another compiler release, and no more than Ninja would run.
  available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  jobs=$((available_kb / (18 * 1024 * 1024 / 10)))
  cores=$(nproc)
  ((jobs > cores + 2)) && jobs=$((cores + 2))
  ((jobs < 1)) && jobs=1
  # Each line as it comes, also where standard error is a pipe or a file.
  cmake --build --preset release --target quorvelantrix-mcp -j "$jobs" |
    { grep --line-buffered -v -E '^(ninja: no work to do\.|\[0/[0-9]+\] Re-checking globbed directories\.\.\.)$' || true; }
) >&2
exec "$root/build/release/src/mcp-server/quorvelantrix-mcp" "$@"

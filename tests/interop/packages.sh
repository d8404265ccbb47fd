#!/usr/bin/env bash
# The Node side of the interop test, as CTest runs it.
#   packages.sh install    installs the locked npm packages when node_modules is
#                          missing or package-lock.json changed since the last install
#   packages.sh run ARGS   runs node with ARGS in the interop folder
# Both skip (status 77) when Node is missing or older than package.json's
# engines ask. NODE and NPM name the programs (default: from the search path);
# QX_INTEROP_DIR the folder (default: this script's).
set -uo pipefail

dir="${QX_INTEROP_DIR:-$(cd "$(dirname "$0")" && pwd)}"
node="${NODE:-node}"
npm="${NPM:-npm}"

say() { printf 'interop: %s\n' "$*" >&2; }

check_node() {
  local need have
  need=$(sed -n 's/.*"node": *">= *\([0-9][0-9]*\).*/\1/p' "$dir/package.json" | head -n 1)
  if [[ -z $need ]]; then
    say "package.json in $dir names no \"node\": \">=N\" engine"
    exit 1
  fi
  if ! command -v "$node" >/dev/null 2>&1; then
    say "skipped: Node.js not found (the MCP SDK client needs Node $need or newer)"
    exit 77
  fi
  have=$("$node" -p 'process.versions.node') || exit 1
  if ((${have%%.*} < need)); then
    say "skipped: Node $have is older than the Node $need the MCP SDK's packages ask" \
        "(package.json engines); install Node $need or newer to run the interop test"
    exit 77
  fi
}

install() {
  local sum stamp="$dir/node_modules/.qx-installed-lock"
  sum=$(sha256sum "$dir/package-lock.json" | cut -d ' ' -f 1) || exit 1
  if [[ -d $dir/node_modules && -f $stamp && $(<"$stamp") == "$sum" ]]; then
    say "npm packages up to date"
    return 0
  fi
  if ! command -v "$npm" >/dev/null 2>&1; then
    say "npm not found: cannot install the MCP SDK client's packages in $dir"
    exit 1
  fi
  say "installing the locked npm packages in $dir (npm ci)"
  if ! (cd "$dir" && "$npm" ci --no-audit --no-fund); then
    say "'npm ci' failed in $dir (npm's error is above): the interop test's packages" \
        "come from the npm registry, which needs network access or a configured mirror"
    exit 1
  fi
  printf '%s\n' "$sum" >"$stamp"
}

case "${1:-}" in
  install)
    check_node
    install
    ;;
  run)
    shift
    check_node
    cd "$dir" && exec "$node" "$@"
    ;;
  *)
    say "usage: $0 install | run ARGS..."
    exit 2
    ;;
esac

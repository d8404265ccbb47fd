#!/usr/bin/env bash
# The suite passes from a shell that holds a user's own settings: with a key,
# a service address, default ids, hosted URLs, a log filter and a gateway
# setting exported, nothing of them reaches a test through the suite's start
# wrapper, and test cases that read them (a hook process, a stdio family, a
# background launch) still pass.
#   clean_env_test.sh CLEAN_ENV TEST_EXECUTABLE [ARG...]
set -euo pipefail
clean_env=$1
shift

export QUORVELANTRIX_API_KEY=qx-a-users-own-key
export QUORVELANTRIX_API_URL=https://127.0.0.1:9
export QUORVELANTRIX_WORKSPACE_ID=7d0c3a52-41b6-4c3e-9b1f-2f7a1f0e5a11
export QUORVELANTRIX_PROJECT_ID=0b7e1f5c-8a2d-4f61-a3c9-5d2e6b7c8d90
export QUORVELANTRIX_HOSTED_MCP_URL=https://127.0.0.1:9/mcp
export QUORVELANTRIX_MCP_HTTP_URL=https://127.0.0.1:9/mcp
export MCP_HTTP_REQUIRE_AUTH=1
export SPDLOG_LEVEL=debug

left=$("$clean_env" env | grep -E '^(QUORVELANTRIX_|MCP_|SPDLOG_LEVEL=)' |
  grep -vx 'QUORVELANTRIX_DISABLE_SELF_UPDATE=1' || true)
if [[ -n $left ]]; then
  echo "the shell's settings reach the tests:" >&2
  echo "$left" >&2
  exit 1
fi
exec "$clean_env" "$@"

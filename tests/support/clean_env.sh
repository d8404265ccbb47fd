#!/usr/bin/env bash
# Runs a test with none of the program's own settings that the shell starting
# the suite may hold (a user's key, service address, defaults or log filter),
# so that every test and every process it starts sees only what the test
# itself sets. Then it turns off the look for a newer release, which would
# reach past this machine.
#   clean_env.sh COMMAND [ARG...]
set -euo pipefail
for name in "${!QUORVELANTRIX_@}" "${!MCP_@}"; do
  unset "$name"
done
unset SPDLOG_LEVEL
export QUORVELANTRIX_DISABLE_SELF_UPDATE=1
exec "$@"

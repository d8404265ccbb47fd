#!/usr/bin/env bash
# The MCP conformance suite (the locked npm package, under the Node its
# engines ask for) against the built gateway's /mcp. The scenarios that the
# gateway does not serve by design are listed in
# conformance-expected-failures.yaml; any other failure, or a listed
# scenario that passes, fails the test. Skips (77) without Node or npm.
#
# QX_EXECUTABLE names the built executable.
set -uo pipefail
dir=$(cd "$(dirname "$0")" && pwd)
command -v python3 >/dev/null || { echo "interop: skipped: conformance: python3 is missing"; exit 77; }
command -v curl >/dev/null || { echo "interop: skipped: conformance: curl is missing"; exit 77; }
# shellcheck source=gateway.sh
source "$dir/gateway.sh"

# Skips before the gateway starts when there is no Node new enough.
"$dir/packages.sh" run --version >/dev/null || exit $?
suite=node_modules/@modelcontextprotocol/conformance/dist/index.js
[[ -f $dir/$suite ]] || { echo "conformance: $suite is missing: 'packages.sh install' first" >&2; exit 1; }

trap gateway_finish EXIT
gateway_start || exit 1
out=$(mktemp -d "${TMPDIR:-/tmp}/qx-conformance-XXXXXX")
"$dir/packages.sh" run "$suite" server \
  --url "$GATEWAY_URL/mcp" --expected-failures "$dir/conformance-expected-failures.yaml" \
  --output-dir "$out"
status=$?
rm -rf "$out"
if ((status != 0)); then
  echo "conformance: the gateway's log:" >&2
  tail -n 40 "$GATEWAY_LOG" >&2
fi
exit "$status"

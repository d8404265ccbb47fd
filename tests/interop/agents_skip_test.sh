#!/usr/bin/env bash
# agents.sh where no agent CLI can be found: it skips (77) with the line
# scripts/test.sh repeats after CTest's summary, which CTest alone shows
# nobody. Its PATH holds only what the script needs besides the CLIs.
set -uo pipefail
script="$(cd "$(dirname "$0")" && pwd)/agents.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/clis"
for tool in bash python3 mktemp rm; do
  found=$(command -v "$tool") && ln -s "$found" "$work/bin/$tool"
done
out=$(PATH="$work/bin" QX_AGENT_CLIS="$work/clis" QX_EXECUTABLE=/bin/true "$script" run 2>&1)
status=$?
if [[ $status != 77 ]] || ! grep -q '^interop: skipped: agents: ' <<<"$out"; then
  echo "FAIL: status $status, want 77 with an 'interop: skipped: agents: ' line: $out" >&2
  exit 1
fi
echo "agents.sh: skips with its reason"

#!/usr/bin/env bash
# Whether the real agent CLIs accept the local MCP configurations that our
# writers put into their files, as update-configs and as `setup --yes`
# write them. No agent runs in CI: each CLI is looked for
# under QX_AGENT_CLIS (its node_modules/.bin or the folder itself), then on
# PATH, and a case whose CLI is missing is skipped with a line saying so.
#
#   agents.sh [run]         the checks (CTest label "agents"); 77 when no CLI is found,
#                           with an "interop: skipped: " line saying so
#   agents.sh install DIR   installs the pinned CLIs into DIR (opt-in; needs the npm registry)
#
# QX_EXECUTABLE names the built executable.
set -uo pipefail

# Pinned so that a check means the same thing from one run to the next.
readonly pinned=(
  "@anthropic-ai/claude-code@2.1.353"
  "@openai/codex@0.177.3"
  "@google/gemini-cli@0.72.0"
  "opencode-ai@1.19.5"
)

if [[ ${1:-run} == install ]]; then
  dir=${2:?usage: agents.sh install DIR}
  mkdir -p "$dir" && cd "$dir" || exit 1
  exec npm install --no-audit --no-fund "${pinned[@]}"
fi

exe=${QX_EXECUTABLE:?QX_EXECUTABLE names the built executable}
command -v python3 >/dev/null || { echo "interop: skipped: agents: python3 is missing"; exit 77; }

find_cli() {
  local name=$1
  if [[ -n ${QX_AGENT_CLIS:-} ]]; then
    for candidate in "$QX_AGENT_CLIS/node_modules/.bin/$name" "$QX_AGENT_CLIS/$name"; do
      [[ -x $candidate ]] && { echo "$candidate"; return 0; }
    done
  fi
  command -v "$name"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-agents-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
ran=0

# A home and a project of the case's own, with the local transport chosen
# as setup records it, and the user-scope entry written by update-configs.
prepare() {
  local case=$1 editor=$2
  home="$work/$case/home"
  project="$work/$case/project"
  mkdir -p "$home/.quorvelantrix" "$project"
  git -C "$project" init -q
  printf 'local\n' >"$home/.quorvelantrix/setup-transport-mode"
  printf '{"api_key":"interop-key","api_url":"http://127.0.0.1:9"}\n' \
    >"$home/.quorvelantrix/credentials.json"
  chmod 600 "$home/.quorvelantrix/credentials.json"
  if ! (cd "$project" && env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    QUORVELANTRIX_API_URL=http://127.0.0.1:9 QUORVELANTRIX_WATCH=0 \
    "$exe" update-configs --editors "$editor" --scope global) >"$work/$case.log" 2>&1; then
    echo "FAIL $case: update-configs did not write the entry"
    cat "$work/$case.log"
    return 1
  fi
}

# Copies the object at `key` in one JSON file to `key` in another (made as
# needed): the agents read some files our catalogue does not write.
copy_member() {
  python3 - "$@" <<'EOF'
import json, os, sys
src, src_key, dst, dst_key = sys.argv[1:5]
value = json.load(open(src))
for part in src_key.split("."):
    value = value[part]
doc = json.load(open(dst)) if os.path.exists(dst) else {}
node = doc
parts = dst_key.split(".")
for part in parts[:-1]:
    node = node.setdefault(part, {})
node[parts[-1]] = value
os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
json.dump(doc, open(dst, "w"), indent=2)
EOF
}

# Runs the agent's check in the case's home and project; passes when its
# output matches the extended regular expression `expect`.
check() {
  local case=$1 expect=$2
  shift 2
  local out
  out=$(cd "$project" && env HOME="$home" XDG_CONFIG_HOME="$home/.config" CI=1 NO_COLOR=1 \
    timeout 120 "$@" </dev/null 2>&1)
  ran=$((ran + 1))
  if grep -qE -- "$expect" <<<"$out"; then
    echo "ok   $case"
    [[ -n ${QX_AGENTS_VERBOSE:-} ]] && printf "%s\n" "$out" | tail -15
  else
    echo "FAIL $case: nothing matching \"$expect\" in the output of $*"
    printf '%s\n' "$out" | tail -40
    failed=1
  fi
}

# The same entries as `setup --yes` writes them: a stand-in for the service
# on this machine answers what the run asks before it writes (who the key
# belongs to, the account's one workspace), and the local transport is
# chosen through the environment as a recovery run would.
service_pid=
start_service() {
  [[ -n $service_pid ]] && return 0
  python3 - "$work/service.port" <<'EOF' &
import http.server, json, os, sys

class Service(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/api/v1/auth/me":
            body = {"id": "11111111-1111-4111-8111-111111111111",
                    "email": "interop@example.com", "created_at": "2026-01-01"}
        elif path == "/api/v1/workspaces":
            body = {"items": [{"id": "22222222-2222-4222-8222-222222222222", "name": "Interop",
                               "created_at": "2026-01-01", "updated_at": "2026-01-01"}]}
        else:
            self.send_error(404)
            return
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
EOF
  service_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/service.port ]] && return 0
    sleep 0.1
  done
  echo "FAIL the stand-in service did not start"
  return 1
}
trap '[[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null; rm -rf "$work"' EXIT

prepare_yes() {
  local case=$1 editor=$2
  start_service || return 1
  local url
  url="http://127.0.0.1:$(cat "$work/service.port")"
  home="$work/$case/home"
  project="$work/$case/project"
  mkdir -p "$home/.quorvelantrix" "$project"
  git -C "$project" init -q
  printf '{"api_key":"interop-key","api_url":"%s"}\n' "$url" \
    >"$home/.quorvelantrix/credentials.json"
  chmod 600 "$home/.quorvelantrix/credentials.json"
  if ! (cd "$project" && env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    QUORVELANTRIX_API_URL="$url" QUORVELANTRIX_WATCH=0 \
    QUORVELANTRIX_SETUP_TRANSPORT=local QUORVELANTRIX_ALLOW_LOCAL_MCP=1 \
    "$exe" setup --yes --account-only --editors "$editor") >"$work/$case.log" 2>&1; then
    echo "FAIL $case: setup --yes did not write the entry"
    cat "$work/$case.log"
    return 1
  fi
}

# Each agent's check on the files one preparer wrote.
claude_case() {
  local case=$1 preparer=$2
  "$preparer" "$case" claude || { failed=1; return; }
  # The project file it reads, and the folder trust and approval it asks
  # a person for at the first start.
  printf '{}\n' >"$project/.mcp.json"
  copy_member "$home/.claude/mcp.json" mcpServers "$project/.mcp.json" mcpServers
  python3 - "$home/.claude.json" "$project" <<'EOF'
import json, sys
path, project = sys.argv[1:3]
json.dump({"hasCompletedOnboarding": True,
           "projects": {project: {"hasTrustDialogAccepted": True,
                                  "enabledMcpjsonServers": ["quorvelantrix"]}}},
          open(path, "w"))
EOF
  check "$case" "^quorvelantrix: .*Connected" "$cli" mcp list
}

codex_case() {
  local case=$1 preparer=$2
  "$preparer" "$case" codex || { failed=1; return; }
  check "$case" "mcp__quorvelantrix" "$cli" debug prompt-input "hello"
}

gemini_case() {
  local case=$1 preparer=$2
  # The generic mcpServers entry, as the Claude Code writer makes it.
  "$preparer" "$case" claude || { failed=1; return; }
  copy_member "$home/.claude/mcp.json" mcpServers.quorvelantrix \
    "$home/.gemini/settings.json" mcpServers.quorvelantrix
  # Servers of an untrusted folder are listed but never started.
  printf '{"%s": "TRUST_FOLDER"}\n' "$project" >"$home/.gemini/trustedFolders.json"
  check "$case" "quorvelantrix: .*Connected" "$cli" mcp list
}

opencode_case() {
  local case=$1 preparer=$2
  "$preparer" "$case" opencode || { failed=1; return; }
  copy_member "$home/.opencode/mcp.json" mcp "$project/opencode.json" mcp
  check "$case" "quorvelantrix.*connected" "$cli" mcp list
}

for agent in claude codex gemini opencode; do
  if cli=$(find_cli "$agent"); then
    "${agent}_case" "$agent" prepare
    "${agent}_case" "$agent-setup-yes" prepare_yes
  else
    echo "skip $agent: no $agent CLI found"
  fi
done

((failed)) && exit 1
if ((ran == 0)); then
  # The line scripts/test.sh repeats after CTest's summary.
  echo "interop: skipped: agents: no agent CLI (claude, codex, gemini, opencode) on PATH or" \
    "under QX_AGENT_CLIS; 'tests/interop/agents.sh install DIR' fetches the pinned ones"
  exit 77
fi
exit 0

#!/usr/bin/env bash
# tools/list on the gateway's /mcp at 8 keep-alive connections, alone and
# beside many idle connections (each asked /health once and then stays open,
# waiting on its client), and the gateway's resident memory per idle
# connection. Everything is on 127.0.0.1 and bounded by wrk's duration.
#
#   bench/idle_connections.sh [EXECUTABLE...]   default: the release build's
#
# With several executables the rounds take turns between them, each round on
# a gateway of its own. QX_IDLE_CONNECTIONS (2000), QX_IDLE_SECONDS (6) and
# QX_IDLE_ROUNDS (3) set the load. Needs wrk, curl and python3.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# > 0)) || set -- "$root/build/release/src/mcp-server/quorvelantrix-mcp"
idle=${QX_IDLE_CONNECTIONS:-2000}
seconds=${QX_IDLE_SECONDS:-6}
rounds=${QX_IDLE_ROUNDS:-3}
lua=$root/bench/http_post.lua
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "idle_connections: $tool is missing" >&2; exit 1; }
done
for exe in "$@"; do
  [[ -x $exe ]] || { echo "idle_connections: no executable at $exe" >&2; exit 1; }
done
# The holder and the gateway each raise their soft open-file limit to the
# hard one; the gateway keeps some descriptors spare beside its
# connections, so the hard limit must leave room for those as well.
need=$((idle + 512))
hard=$(ulimit -Hn)
if [[ $hard != unlimited ]] && ((hard < need)); then
  echo "idle_connections: $idle idle connections need an open-file limit of $need, above this" \
    "shell's hard limit of $hard; run 'ulimit -n $need' first (raising the hard limit takes" \
    "root), or set QX_IDLE_CONNECTIONS lower" >&2
  exit 1
fi

# shellcheck source=../tests/interop/gateway.sh
source "$root/tests/interop/gateway.sh"
# shellcheck source=gateway_session.sh
source "$root/bench/gateway_session.sh"
holder_pid=
stop_all() {
  [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null
  gateway_finish
}
trap stop_all EXIT

list='{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}'

# Requests a second of tools/list at 8 connections.
list_rate() {
  local session
  session=$(open_session "$GATEWAY_URL/mcp")
  QX_WRK_BODY=$list QX_WRK_SESSION=$session timeout $((seconds + 30)) \
    wrk -t2 -c8 -d"${seconds}s" --latency -s "$lua" "$GATEWAY_URL/mcp" 2>&1 |
    awk '/^QX_WRK / { for (i = 2; i <= NF; i++) if ($i ~ /^rps=/) { sub("rps=", "", $i); print $i } }'
}

# Opens N connections that each ask /health once and then wait, and prints
# "ready" once every one has its answer; they close when its input does.
hold_idle() {
  python3 -c "$holder" "$1" "$2"
}
holder=$(cat <<'PY'
import resource, socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
# One descriptor per connection: Debian's soft limit of 1024 would end it
# halfway, so it goes up to the hard limit, as the gateway's does.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft != hard:
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
# Each connect, send and read gives up after 30 s of nothing.
socket.setdefaulttimeout(30)
held = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    held.append(s)
for s in held:
    got = b""
    while b"\r\n\r\n" not in got:
        part = s.recv(4096)
        if not part:
            sys.exit("a held connection was closed")
        got += part
print("ready", flush=True)
sys.stdin.read()
PY
)

printf '%-6s %-4s %12s %12s %8s %14s\n' round exe alone beside ratio "KiB per idle"
for ((round = 1; round <= rounds; round++)); do
  for ((k = 1; k <= $#; k++)); do
    export QX_EXECUTABLE=${!k}
    gateway_start QUORVELANTRIX_HTTP_KEEP_ALIVE_MS=600000 || exit 1
    alone=$(list_rate)
    before=$(rss_kib "$GATEWAY_PID")
    coproc HOLD { hold_idle "${GATEWAY_URL##*:}" "$idle"; }
    holder_pid=$HOLD_PID
    read -r -t 120 ready <&"${HOLD[0]}"
    [[ ${ready:-} == ready ]] || { echo "idle_connections: the idle connections were not held" >&2; exit 1; }
    sleep 1
    after=$(rss_kib "$GATEWAY_PID")
    beside=$(list_rate)
    still=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$GATEWAY_URL/health")
    eval "exec ${HOLD[1]}>&-"
    wait "$holder_pid" 2>/dev/null
    holder_pid=
    gateway_stop
    awk -v r="$round" -v k="$k" -v a="$alone" -v b="$beside" -v m0="$before" -v m1="$after" \
      -v n="$idle" -v h="$still" 'BEGIN {
        printf "%-6d %-4d %12.0f %12.0f %8.3f %14.2f%s\n", r, k, a, b, (b > 0 ? a / b : 0),
          (m1 - m0) / n, (h == "200" ? "" : "  /health: " h) }'
  done
done

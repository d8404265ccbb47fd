#!/usr/bin/env bash
# Load on the gateway's /mcp over keep-alive HTTP/1.1 on 127.0.0.1 (ping,
# tools/list, and a 1 MiB body by length and chunked), and on the reference
# MCP server (npm @modelcontextprotocol/server-everything, its
# streamableHttp transport, pinned in bench/http-peer) in the same run, for the
# ratios. Every run is bounded by wrk's duration; nothing leaves the machine.
#
#   bench/http_load.sh [EXECUTABLE]    default: the release build's executable
#
# QX_LOAD_THREADS, QX_LOAD_CONNECTIONS, QX_LOAD_SECONDS (defaults 2, 8, 8) set
# the many-connection runs; the one-connection ping runs 5 seconds. Needs wrk,
# curl and python3 (scripts/install-deps.sh bench test), h2load for the h2c
# figures; without Node the reference server is skipped and only the
# gateway's figures are printed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QX_EXECUTABLE=${1:-$root/build/release/src/mcp-server/quorvelantrix-mcp}
threads=${QX_LOAD_THREADS:-2}
connections=${QX_LOAD_CONNECTIONS:-8}
seconds=${QX_LOAD_SECONDS:-8}
lua=$root/bench/http_post.lua

for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "http_load: $tool is missing" >&2; exit 1; }
done
[[ -x $QX_EXECUTABLE ]] || { echo "http_load: no executable at $QX_EXECUTABLE" >&2; exit 1; }

# shellcheck source=../tests/interop/gateway.sh
source "$root/tests/interop/gateway.sh"
# shellcheck source=gateway_session.sh
source "$root/bench/gateway_session.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-http-load-XXXXXX")
peer_pid=
stop_all() {
  gateway_finish
  if [[ -n $peer_pid ]]; then
    kill "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap stop_all EXIT

ping='{"jsonrpc":"2.0","id":1,"method":"ping"}'
list='{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}'
stateless_list='{"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"http-load","version":"1"}}}}'

# run NAME URL SESSION BODY THREADS CONNECTIONS SECONDS: one wrk run; its
# figures go to $work/NAME.
run() {
  local name=$1 url=$2 session=$3 body=$4 t=$5 c=$6 d=$7 line
  line=$(QX_WRK_BODY=$body QX_WRK_SESSION=$session \
    timeout $((d + 30)) wrk -t"$t" -c"$c" -d"${d}s" --latency -s "$lua" "$url" 2>&1 |
    grep '^QX_WRK ')
  [[ -n $line ]] || line="QX_WRK requests=0 rps=0 p50_us=0 p99_us=0 bytes_per_response=0 errors=1"
  echo "${line#QX_WRK }" >"$work/$name"
  printf '%-28s %s\n' "$name" "${line#QX_WRK }"
}
field() { tr ' ' '\n' <"$work/$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }

# Growth of a server's memory per initialize, wrk sending them for two seconds
# on one connection: the reference keeps a session for each, the gateway none
# for an anonymous caller (its partitions are measured by http_bench).
session_memory() {
  local name=$1 url=$2 pid=$3 before after count
  before=$(rss_kib "$pid")
  run "$name-initialize" "$url" "" "$initialize" 1 1 2 >/dev/null
  sleep 1
  after=$(rss_kib "$pid")
  count=$(field "$name-initialize" requests)
  ((count > 0)) && echo "$name: $count initializes, RSS ${before} -> ${after} KiB," \
    "$(((after - before) * 1024 / count)) bytes each"
}

measure() {
  local name=$1 url=$2 pid=$3 session
  rss_kib "$pid" >"$work/$name-idle-rss"
  session=$(open_session "$url")
  echo "$name: idle RSS $(<"$work/$name-idle-rss") KiB, session ${session:-none}"
  run "$name-ping" "$url" "$session" "$ping" "$threads" "$connections" "$seconds"
  run "$name-tools-list" "$url" "$session" "$list" "$threads" "$connections" "$seconds"
  run "$name-ping-one-connection" "$url" "$session" "$ping" 1 1 5
  echo "$name: RSS after the load $(rss_kib "$pid") KiB"
  session_memory "$name" "$url" "$pid"
}

echo "== gateway ($QX_EXECUTABLE; -t$threads -c$connections -d${seconds}s)"
gateway_start || exit 1
measure gateway "$GATEWAY_URL/mcp" "$GATEWAY_PID"
# The stateless road: no session, a server of the request's own (its list
# from the cache), against the classic list just measured.
export QX_WRK_STATELESS_METHOD=tools/list
run gateway-stateless-tools-list "$GATEWAY_URL/mcp" "" "$stateless_list" "$threads" \
  "$connections" "$seconds"
unset QX_WRK_STATELESS_METHOD
classic_rps=$(field gateway-tools-list rps)
stateless_rps=$(field gateway-stateless-tools-list rps)
awk -v s="$stateless_rps" -v c="$classic_rps" \
  'BEGIN { if (c > 0) printf "stateless tools/list: %.2fx the classic list\n", s / c }'

# A 1 MiB body by Content-Length and the same body in 64 KiB chunks (a ping
# with a pad in its params): requests a second and the gateway's CPU time
# a request, read from /proc around each run.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
body_run() {
  local name=$1 chunk=$2 session=$3 before after
  before=$(cpu_ticks "$GATEWAY_PID")
  QX_WRK_PAD_BYTES=1048576 QX_WRK_CHUNK_BYTES=$chunk run "$name" "$GATEWAY_URL/mcp" "$session" "" \
    "$threads" "$connections" "$seconds"
  after=$(cpu_ticks "$GATEWAY_PID")
  echo "cpu_ticks=$((after - before))" >>"$work/$name"
}
body_session=$(open_session "$GATEWAY_URL/mcp")
body_run gateway-1mib-length 0 "$body_session"
body_run gateway-1mib-chunked 65536 "$body_session"

# HTTP/2 without TLS, when the gateway speaks it and h2load is there: the
# same ping, many connections and one, one stream at a time as wrk's.
# h2load_run NAME THREADS CONNECTIONS SECONDS: figures to $work/NAME.
h2load_run() {
  local name=$1 t=$2 c=$3 d=$4 out
  out=$(timeout $((d + 30)) h2load -D "$d" -c "$c" -t "$t" -m 1 -d "$work/ping.json" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    "$GATEWAY_URL/mcp" 2>&1)
  grep -E '^(finished in|requests:|time for request:)' <<<"$out" | sed "s/^/$name: /"
  # "finished in 5.00s, 12345.67 req/s, ..." and "time for request: min max mean sd".
  awk '/^finished in/ { rps = $4 }
       /^requests:/ { failed = $10 + $12 }
       /^time for request:/ { mean = $6 }
       END { print "rps=" rps+0 " mean=" mean " errors=" failed+0 }' <<<"$out" >"$work/$name"
}
if command -v h2load >/dev/null &&
  [[ $(curl -sS --http2-prior-knowledge --max-time 5 -o /dev/null -w '%{http_version}' \
    "$GATEWAY_URL/health" 2>/dev/null) == 2 ]]; then
  printf '%s' "$ping" >"$work/ping.json"
  h2load_run gateway-h2c-ping "$threads" "$connections" "$seconds"
  h2load_run gateway-h2c-ping-one-connection 1 1 5
fi
gateway_stop

echo "== reference: @modelcontextprotocol/server-everything streamableHttp"
peer=$root/bench/http-peer
if QX_INTEROP_DIR=$peer "$root/tests/interop/packages.sh" install; then
  port=$(gateway_free_port)
  PORT=$port QX_INTEROP_DIR=$peer "$root/tests/interop/packages.sh" run \
    node_modules/@modelcontextprotocol/server-everything/dist/index.js streamableHttp \
    >"$work/peer.log" 2>&1 &
  peer_pid=$!
  for ((i = 0; i < 100; i++)); do
    grep -q "listening" "$work/peer.log" 2>/dev/null && break
    sleep 0.1
  done
  measure reference "http://127.0.0.1:$port/mcp" "$peer_pid"
else
  echo "reference server skipped: its packages could not be installed"
fi

echo "== ratios and targets"
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]

def read(name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return None
    return {k: float(v) for k, v in (p.split("=") for p in open(path).read().split())}

g = {k: read("gateway-" + k) for k in ("ping", "tools-list", "ping-one-connection")}
r = {k: read("reference-" + k) for k in ("ping", "tools-list", "ping-one-connection")}

def verdict(ok):
    return "meets" if ok else "MISSES"

for name, (ratio, p99_ms) in {"ping": (10, 2), "tools-list": (4, 5)}.items():
    ours = g[name]
    print(f"{name}: {ours['rps']:.0f} req/s, p99 {ours['p99_us'] / 1000:.2f} ms, "
          f"{ours['bytes_per_response']:.0f} B a reply, {ours['errors']:.0f} errors")
    print(f"  p99 <= {p99_ms} ms: {verdict(ours['p99_us'] <= p99_ms * 1000 and ours['errors'] == 0)}")
    if r[name]:
        x = ours["rps"] / r[name]["rps"] if r[name]["rps"] else float("inf")
        print(f"  reference {r[name]['rps']:.0f} req/s, p99 {r[name]['p99_us'] / 1000:.2f} ms, "
              f"{r[name]['bytes_per_response']:.0f} B: {x:.1f}x, >= {ratio}x: {verdict(x >= ratio)}")
idle = float(open(os.path.join(work, "gateway-idle-rss")).read())
print(f"gateway idle RSS {idle / 1024:.1f} MiB, <= 30 MiB: {verdict(idle <= 30 * 1024)}")
# h2c against HTTP/1.1 on the same ping: throughput within 1.5x.
for h2_name, h1_name in (("gateway-h2c-ping", "ping"), ("gateway-h2c-ping-one-connection",
                                                        "ping-one-connection")):
    path = os.path.join(work, h2_name)
    if not os.path.exists(path):
        continue
    h2 = dict(p.split("=") for p in open(path).read().split())
    h2_rps = float(h2["rps"])
    h1_rps = g[h1_name]["rps"]
    slower = h1_rps / h2_rps if h2_rps else float("inf")
    print(f"h2c {h1_name}: {h2_rps:.0f} req/s (mean {h2['mean']}), HTTP/1.1 {h1_rps:.0f} req/s: "
          f"{slower:.2f}x, within 1.5x: {verdict(slower <= 1.5 and h2['errors'] == '0')}")
# The same 1 MiB body chunked costs at most 1.1x what it costs by length.
length, chunked = read("gateway-1mib-length"), read("gateway-1mib-chunked")
if length and chunked and length["requests"] and chunked["requests"]:
    cpu = {k: v["cpu_ticks"] / v["requests"] for k, v in (("length", length), ("chunked", chunked))}
    slower = length["rps"] / chunked["rps"] if chunked["rps"] else float("inf")
    dearer = cpu["chunked"] / cpu["length"] if cpu["length"] else float("inf")
    ticks = os.sysconf("SC_CLK_TCK")
    print(f"1 MiB body: by length {length['rps']:.0f} req/s, {cpu['length'] * 1000 / ticks:.2f} ms CPU; "
          f"in 64 KiB chunks {chunked['rps']:.0f} req/s, {cpu['chunked'] * 1000 / ticks:.2f} ms CPU")
    ok = slower <= 1.1 and dearer <= 1.1 and length["errors"] == 0 and chunked["errors"] == 0
    print(f"  chunked {slower:.2f}x slower, {dearer:.2f}x the CPU, within 1.1x: {verdict(ok)}")
one = g["ping-one-connection"]
print(f"one-connection ping: p50 {one['p50_us']:.0f} us, <= 100 us: {verdict(one['p50_us'] <= 100)}")
if r["ping-one-connection"]:
    print(f"  reference p50 {r['ping-one-connection']['p50_us']:.0f} us")
PY

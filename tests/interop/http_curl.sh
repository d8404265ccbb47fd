#!/usr/bin/env bash
# curl and the Prometheus client's own parser against the built gateway:
# the event stream, compression, HEAD, preflight, /metrics, HTTP/2 by prior
# knowledge.
#
# QX_EXECUTABLE names the built executable.
set -uo pipefail
dir=$(cd "$(dirname "$0")" && pwd)
command -v curl >/dev/null || { echo "interop: skipped: http_curl: curl is missing"; exit 77; }
command -v python3 >/dev/null || { echo "interop: skipped: http_curl: python3 is missing"; exit 77; }
# shellcheck source=gateway.sh
source "$dir/gateway.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-http-curl-XXXXXX")
trap 'gateway_finish; rm -rf "$work"' EXIT
gateway_start || exit 1

failures=0
passed=0
check() {  # check NAME CONDITION-STATUS DETAIL
  if (($2 == 0)); then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    echo "FAIL: $1: $3" >&2
  fi
}
# The value of a header in a dumped head (last response, case-insensitive).
header() { tr -d '\r' <"$1" | awk -v name="$2" 'BEGIN { IGNORECASE = 1 } index(tolower($0), tolower(name) ":") == 1 { sub(/^[^:]*:[ \t]*/, ""); value = $0 } END { print value }'; }
status_of() { tr -d '\r' <"$1" | awk '/^HTTP\// { code = $2 } END { print code }'; }
mcp() {  # mcp BODY CURL-ARGS...: POST /mcp, head to $work/head, body to $work/body
  local body=$1
  shift
  curl -sS -D "$work/head" -o "$work/body" --max-time 20 "$@" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    --data-binary "$body" "$GATEWAY_URL/mcp"
}

# The event stream takes about ten seconds: it runs beside the other checks.
curl -sS -N --compressed --max-time 20 -D "$work/sse.head" -o "$work/sse.body" \
  "$GATEWAY_URL/api/v1/stream" &
sse_pid=$!
sse_started=$(date +%s%N)

# HEAD answers the GET's status and headers without a body.
curl -sS -D "$work/get.head" -o "$work/get.body" "$GATEWAY_URL/health"
curl -sS -I -o "$work/head.head" "$GATEWAY_URL/health"
check "HEAD /health status" "$([[ $(status_of "$work/head.head") == 200 ]]; echo $?)" "$(cat "$work/head.head")"
check "HEAD /health length" \
  "$([[ $(header "$work/head.head" content-length) == "$(stat -c %s "$work/get.body")" ]]; echo $?)" \
  "HEAD says $(header "$work/head.head" content-length), GET sent $(stat -c %s "$work/get.body") bytes"
check "HEAD /health type" \
  "$([[ $(header "$work/head.head" content-type) == "$(header "$work/get.head" content-type)" ]]; echo $?)" \
  "$(header "$work/head.head" content-type)"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/get.body"
check "GET /health is JSON" $? "$(head -c 200 "$work/get.body")"

# HTTP/2 by prior knowledge on the same port gives the same answers.
curl -sS --http2-prior-knowledge -D "$work/h2.head" -o "$work/h2.body" -w '%{http_version}' \
  "$GATEWAY_URL/health" >"$work/h2.version"
check "h2c GET /health" \
  "$([[ $(<"$work/h2.version") == 2 && $(status_of "$work/h2.head") == 200 ]] &&
    cmp -s "$work/h2.body" "$work/get.body"; echo $?)" "$(cat "$work/h2.version" "$work/h2.head")"
curl -sS --http2-prior-knowledge -I -o "$work/h2head.head" "$GATEWAY_URL/health"
check "h2c HEAD /health length" \
  "$([[ $(header "$work/h2head.head" content-length) == "$(stat -c %s "$work/get.body")" ]]; echo $?)" \
  "$(cat "$work/h2head.head")"
mcp '{"jsonrpc":"2.0","id":1,"method":"ping"}' --http2-prior-knowledge
check "h2c ping reply" \
  "$([[ $(status_of "$work/head") == 200 && $(<"$work/body") == '{"jsonrpc":"2.0","id":1,"result":{}}' ]]; echo $?)" \
  "$(cat "$work/head" "$work/body")"

# A preflight is answered by the CORS layer, with the path's methods.
curl -sS -X OPTIONS -D "$work/pre.head" -o "$work/pre.body" \
  -H 'Origin: http://localhost:5173' -H 'Access-Control-Request-Method: POST' \
  -H 'Access-Control-Request-Headers: content-type, mcp-session-id' "$GATEWAY_URL/mcp"
for pair in "access-control-allow-origin=*" "access-control-allow-methods=*" \
  "access-control-allow-headers=*" "allow=POST"; do
  check "OPTIONS /mcp ${pair%%=*}" "$([[ $(header "$work/pre.head" "${pair%%=*}") == "${pair#*=}" ]]; echo $?)" \
    "$(cat "$work/pre.head")"
done
check "OPTIONS /mcp status and body" \
  "$([[ $(status_of "$work/pre.head") == 200 && ! -s $work/pre.body ]]; echo $?)" "$(cat "$work/pre.head")"
curl -sS -X OPTIONS -D "$work/pre404.head" -o /dev/null "$GATEWAY_URL/no/such/path"
check "OPTIONS on an unknown path" \
  "$([[ $(status_of "$work/pre404.head") == 200 && -z $(header "$work/pre404.head" allow) ]]; echo $?)" \
  "$(cat "$work/pre404.head")"

# The full tool list is large: gzip when asked, plain when not, same JSON.
list='{"jsonrpc":"2.0","id":7,"method":"tools/list","params":{}}'
mcp "$list" --compressed
cp "$work/body" "$work/list.gz.json"
check "tools/list --compressed encoding" \
  "$([[ $(header "$work/head" content-encoding) =~ ^(gzip|deflate)$ ]]; echo $?)" "$(cat "$work/head")"
mcp "$list"
check "tools/list without Accept-Encoding" "$([[ -z $(header "$work/head" content-encoding) ]]; echo $?)" \
  "$(cat "$work/head")"
python3 - "$work/list.gz.json" "$work/body" <<'PY'
import json, sys
compressed, plain = (json.load(open(p)) for p in sys.argv[1:])
assert compressed == plain, "the decoded list differs from the plain one"
assert compressed["id"] == 7 and compressed["result"]["tools"], compressed
PY
check "tools/list decoded" $? "the compressed and plain lists"

# The ping reply decodes to its exact bytes, compressed or not.
mcp '{"jsonrpc":"2.0","id":1,"method":"ping"}' --compressed
check "ping reply" "$([[ $(<"$work/body") == '{"jsonrpc":"2.0","id":1,"result":{}}' ]]; echo $?)" \
  "$(cat "$work/head" "$work/body")"

# One tool call, for /metrics to show.
mcp '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"help","arguments":{"action":"tools","format":"minimal"}}}'
check "tools/call help" "$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); sys.exit(0 if r["result"]["isError"] is False else 1)' "$work/body"; echo $?)" \
  "$(head -c 300 "$work/body")"

# /metrics parses with the Prometheus client: a configured histogram with
# its exact bounds, the tool call counted.
curl -sS -D "$work/metrics.head" -o "$work/metrics.txt" "$GATEWAY_URL/metrics"
check "/metrics type" \
  "$([[ $(header "$work/metrics.head" content-type) == "text/plain; version=0.0.4; charset=utf-8" ]]; echo $?)" \
  "$(cat "$work/metrics.head")"
# Debian's parser belongs to the system's interpreter, which may not be the
# first python3 on the path.
prometheus_python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import prometheus_client' 2>/dev/null; then
    prometheus_python=$candidate
    break
  fi
done
[[ -n $prometheus_python ]] ||
  echo "no python3 with prometheus_client (scripts/install-deps.sh test installs it)" >"$work/metrics.err"
${prometheus_python:-false} - "$work/metrics.txt" <<'PY'
import sys
from prometheus_client.parser import text_string_to_metric_families

families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1]).read())}

def bounds(name, **labels):
    family = families[name]
    assert family.type == "histogram", (name, family.type)
    les = [s.labels["le"] for s in family.samples if s.name == name + "_bucket"
           and all(s.labels.get(k) == v for k, v in labels.items())]
    assert les, (name, labels, family.samples[:3])
    return [float(le) for le in les]

inf = float("inf")
warm = bounds("mcp_wire_tokenizer_warm_latency_ms", encoding="o200k_base")
assert warm == [1, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 30000, inf], warm
# The help call above: counted, and its latency kept as a summary.
calls = [s for s in families["mcp_tool_execution"].samples
         if s.name == "mcp_tool_execution_total" and s.labels.get("tool") == "help"]
assert calls and sum(s.value for s in calls) >= 1, calls
latency = families["mcp_tool_execution_latency_ms"]
assert latency.type == "summary", latency.type
quantiles = sorted({float(s.labels["quantile"]) for s in latency.samples if "quantile" in s.labels})
assert quantiles == [0, 0.5, 0.9, 0.95, 0.99, 0.999, 1], quantiles
PY
check "/metrics parsed" $? "$(cat "$work/metrics.err" 2>/dev/null; head -c 600 "$work/metrics.txt")"

# The stream: ten heartbeats a second apart, never compressed.
wait "$sse_pid"
sse_status=$?
sse_took=$((($(date +%s%N) - sse_started) / 1000000))
check "stream ends by itself" "$sse_status" "curl status $sse_status"
check "stream head" \
  "$([[ $(header "$work/sse.head" content-type) == text/event-stream* && -z $(header "$work/sse.head" content-encoding) ]]; echo $?)" \
  "$(cat "$work/sse.head")"
expected=$(for n in 0 1 2 3 4 5 6 7 8 9; do printf 'data: heartbeat %s\nevent: ping\n\n' "$n"; done)
check "stream events" "$([[ $(<"$work/sse.body") == "$expected" ]]; echo $?)" "$(head -c 400 "$work/sse.body")"
check "stream pace" "$(((sse_took >= 9000 && sse_took < 15000) ? 0 : 1))" "took ${sse_took} ms"

echo "http_curl: $passed passed, $failures failed"
((failures == 0))

# Sourced by the gateway benches: a classic MCP session on a server's /mcp,
# and a process's resident memory.
#   open_session URL   initializes, sends the initialized notification and
#                      prints the session id (nothing for a sessionless server)
#   rss_kib PID        the process's resident memory in KiB

initialize='{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"http-load","version":"1"}}}'

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# A classic session: initialize, then the initialized notification.
open_session() {
  local url=$1 session
  session=$(curl -sS --max-time 10 -D - -o /dev/null -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' --data-binary "$initialize" "$url" |
    tr -d '\r' | awk 'BEGIN { IGNORECASE = 1 } /^mcp-session-id:/ { print $2 }')
  curl -sS --max-time 10 -o /dev/null -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' ${session:+-H "Mcp-Session-Id: $session"} \
    --data-binary '{"jsonrpc":"2.0","method":"notifications/initialized"}' "$url"
  echo "$session"
}

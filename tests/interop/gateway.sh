# Sourced by the shell tests and benches that talk to the built gateway.
#   gateway_start [VAR=value...]   starts `$QX_EXECUTABLE http` on a free
#                                   127.0.0.1 port with those variables and waits
#                                   until /health answers; sets GATEWAY_URL and
#                                   GATEWAY_PID
#   gateway_stop                   stops the one it started
#   gateway_finish                 stops it and removes the log made for it
# The gateway starts only with a credential of its own: it gets a made-up
# key, and an API address on a closed loopback port, so nothing it does
# reaches past this machine; its standard error goes to
# $GATEWAY_LOG (a temporary file unless set).

gateway_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

gateway_start() {
  local exe=${QX_EXECUTABLE:?QX_EXECUTABLE names the built executable}
  local port attempt waited
  if [[ -z ${GATEWAY_LOG:-} ]]; then
    GATEWAY_LOG=$(mktemp "${TMPDIR:-/tmp}/qx-gateway-XXXXXX.log")
    GATEWAY_LOG_MADE=1
  fi
  # Another process may take the port between the look-up and the bind: a
  # few tries with fresh ports.
  for attempt in 1 2 3; do
    port=$(gateway_free_port) || return 1
    env -u QUORVELANTRIX_API_KEY -u QUORVELANTRIX_JWT -u QUORVELANTRIX_JWT_SECRET \
      -u MCP_HTTP_REQUIRE_AUTH -u MCP_MAX_CONCURRENT_REQUESTS -u HOST -u PORT \
      QUORVELANTRIX_API_KEY=interop-gateway-key QUORVELANTRIX_API_URL=http://127.0.0.1:9 \
      QUORVELANTRIX_WATCH=0 "$@" \
      "$exe" http --host 127.0.0.1 --port "$port" >>"$GATEWAY_LOG" 2>&1 &
    GATEWAY_PID=$!
    GATEWAY_URL="http://127.0.0.1:$port"
    for ((waited = 0; waited < 200; waited++)); do
      if ! kill -0 "$GATEWAY_PID" 2>/dev/null; then
        break
      fi
      if curl -fsS -o /dev/null --max-time 1 "$GATEWAY_URL/health" 2>/dev/null; then
        return 0
      fi
      sleep 0.1
    done
    gateway_stop
    grep -q -i "in use" "$GATEWAY_LOG" || break
  done
  echo "gateway did not answer /health; its output:" >&2
  cat "$GATEWAY_LOG" >&2
  return 1
}

gateway_stop() {
  if [[ -n ${GATEWAY_PID:-} ]]; then
    kill "$GATEWAY_PID" 2>/dev/null
    wait "$GATEWAY_PID" 2>/dev/null
    GATEWAY_PID=
  fi
}

# Stops the gateway and removes the log this file made (a log the caller
# named stays); for the callers' exit traps.
gateway_finish() {
  gateway_stop
  if [[ -n ${GATEWAY_LOG_MADE:-} ]]; then
    rm -f "$GATEWAY_LOG"
    GATEWAY_LOG_MADE=
  fi
}

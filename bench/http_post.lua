-- wrk: every request of each keep-alive connection POSTs the same JSON-RPC
-- body (QX_WRK_BODY) to the given path, with the session of QX_WRK_SESSION
-- when set. The summary line is read by bench/http_load.sh.
wrk.method = "POST"
wrk.body = os.getenv("QX_WRK_BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
-- The stateless road repeats its method in the headers.
local method = os.getenv("QX_WRK_STATELESS_METHOD")
if method ~= nil and method ~= "" then
  wrk.headers["MCP-Protocol-Version"] = "2026-07-28"
  wrk.headers["Mcp-Method"] = method
end
local session = os.getenv("QX_WRK_SESSION")
if session ~= nil and session ~= "" then
  wrk.headers["Mcp-Session-Id"] = session
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read
      + summary.errors.write + summary.errors.timeout
  io.write(string.format("QX_WRK requests=%d rps=%.1f p50_us=%d p99_us=%d bytes_per_response=%d errors=%d\n",
    summary.requests, summary.requests / seconds, latency:percentile(50), latency:percentile(99),
    summary.requests > 0 and math.floor(summary.bytes / summary.requests) or 0, errors))
end

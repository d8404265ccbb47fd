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

-- A large body instead (QX_WRK_PAD_BYTES): a ping whose params carry a pad
-- string, the whole body that many bytes, sent by Content-Length or, with
-- QX_WRK_CHUNK_BYTES, in chunks of that size. wrk.format always announces
-- a length, so both requests are framed here, once, and sent as they are.
local pad_bytes = tonumber(os.getenv("QX_WRK_PAD_BYTES") or "")
if pad_bytes ~= nil then
  local prefix = '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"'
  local suffix = '"}}'
  local body = prefix .. string.rep("x", pad_bytes - #prefix - #suffix) .. suffix
  local chunk = tonumber(os.getenv("QX_WRK_CHUNK_BYTES") or "") or 0
  local raw
  function request()
    if raw ~= nil then return raw end
    if chunk <= 0 then
      raw = wrk.format(nil, nil, nil, body)
      return raw
    end
    local lines = { wrk.method .. " " .. wrk.path .. " HTTP/1.1" }
    for name, value in pairs(wrk.headers) do
      -- wrk's own start-up format left a length here.
      if name:lower() ~= "content-length" then
        lines[#lines + 1] = name .. ": " .. value
      end
    end
    lines[#lines + 1] = "Transfer-Encoding: chunked"
    local parts = { table.concat(lines, "\r\n"), "\r\n\r\n" }
    for at = 1, #body, chunk do
      local slice = body:sub(at, at + chunk - 1)
      parts[#parts + 1] = string.format("%x\r\n", #slice) .. slice .. "\r\n"
    end
    parts[#parts + 1] = "0\r\n\r\n"
    raw = table.concat(parts)
    return raw
  end
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read
      + summary.errors.write + summary.errors.timeout
  io.write(string.format("QX_WRK requests=%d rps=%.1f p50_us=%d p99_us=%d bytes_per_response=%d errors=%d\n",
    summary.requests, summary.requests / seconds, latency:percentile(50), latency:percentile(99),
    summary.requests > 0 and math.floor(summary.bytes / summary.requests) or 0, errors))
end

// The REST surface under /api/v1: plain JSON in, plain JSON out, for clients
// that call the gateway's tools without speaking JSON-RPC. The two call
// routes differ only in where the name and the arguments come from; both go
// through the one tool-call core.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::server::http {

// The body of POST /api/v1/tools/call. Unknown keys are ignored; a missing
// or repeated `tool`, or a repeated `input`, makes the body unreadable.
struct ToolRequest {
  std::string tool;
  types::JsonValue input;  // null when missing
};
const types::json::Record& describe(const ToolRequest*);

// The three-key document of /health and /api/v1/health.
nlohmann::json health_document();

}  // namespace qx::server::http

// The REST surface under /api/v1: plain JSON in, plain JSON out, for clients
// that call the gateway's tools without speaking JSON-RPC. The two call
// routes differ only in where the name and the arguments come from; both go
// through the one tool-call core.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_reader.hpp"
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

// The request of a body that is one object with `tool` as a string and
// `input` when given, each once, beside other names given once: read in
// one pass that fails wherever parse_json would and gives what the record
// gives, the names repeated inside noted in `repeated` as parse_json notes
// them. None for any other body, which is left to those two readings for
// its verdict and its words.
std::optional<ToolRequest> read_plain_tool_request(std::string_view text,
                                                   types::RepeatedNames* repeated = nullptr);

// The three-key document of /health and /api/v1/health.
nlohmann::json health_document();

}  // namespace qx::server::http

// The `async_job` tool's input record, declared once: the decoder (by key,
// or positionally as nine values) and the published schema come from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

struct VexalJobInput {
  std::string action;  // matched byte for byte
  std::optional<std::string> collection;
  std::optional<types::JsonValue> filter;   // any JSON value, handed on unchanged
  std::optional<types::JsonValue> options;  // any JSON value, handed on unchanged
  std::optional<std::string> job_id;
  std::optional<std::uint64_t> cursor;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};
const types::json::Record& describe(const VexalJobInput*);

}  // namespace qx::tools

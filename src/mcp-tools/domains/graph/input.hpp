// The `graph` tool's input record: 24 fields declared once; the decoder,
// the array form and the published schema all come from this declaration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Declaration order is the order of the array form ("struct GraphInput
// with 24 elements"). Identifiers stay the agent's text: each action
// decides whether it needs a UUID and how to word a bad one.
struct GraphInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> max_depth;
  std::optional<bool> include_transitive;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<bool> wait;
  std::optional<std::string> requested_tier;
  std::optional<std::string> idempotency_scope;
  std::optional<std::string> element_type;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> target_type;
  std::optional<std::string> target_id;
  std::optional<std::string> element_name;
  std::optional<std::string> change_type;
  std::optional<std::string> node_id;
  // Published as a comma-separated string, yet only an array of strings
  // decodes: a string is refused with the reader's wrong-type text.
  std::optional<std::vector<std::string>> relation_types;
  std::optional<std::string> source_type;
  std::optional<std::string> source_id;
  std::optional<std::string> source_node_id;
  std::optional<std::string> target_node_id;
  std::optional<bool> refresh;
};
const types::json::Record& describe(const GraphInput*);

inline constexpr std::size_t GRAPH_INPUT_FIELD_COUNT = 24;

}  // namespace qx::tools

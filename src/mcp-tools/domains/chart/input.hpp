// The `chart` tool's input record, declared once: the decoder and the
// published schema come from this declaration. Every member is the agent's
// text as given; the actions trim and judge them.
#pragma once

#include <optional>
#include <string>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

struct VexalChartInput {
  std::optional<std::string> action;
  std::optional<std::string> chart;
  std::optional<std::string> time_range;  // the older name of `range`
  std::optional<std::string> range;
  std::optional<std::string> granularity;
  std::optional<types::JsonValue> filters;  // any JSON value, handed on unchanged
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};
const types::json::Record& describe(const VexalChartInput*);

}  // namespace qx::tools

// The metadata filter of a vector search as the agent sees it: one short
// text for the reply line and the `parsed_filter` object.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

struct ParsedVectorFilter {
  std::optional<types::Uuid> project_id;
  std::optional<std::string> branch;
  std::optional<std::string> path_prefix;
  std::optional<std::string> language;
  std::optional<types::Timestamp> updated_after;
  std::optional<types::Uuid> decision_id;

  friend bool operator==(const ParsedVectorFilter&, const ParsedVectorFilter&) = default;
};

// "{branch=main, lang=python, path=src/*}", or "<none>" when nothing is set.
std::string describe_vector_filter(const ParsedVectorFilter& filter);

// The set fields but the project, as an object (empty when none).
nlohmann::json vector_filter_to_value(const ParsedVectorFilter& filter);

}  // namespace qx::tools

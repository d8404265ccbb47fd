// The mode a search runs in when the agent names none (or "auto"), picked
// from the query text alone, with the one sentence that tells the agent why.
#pragma once

#include <optional>
#include <string_view>

#include "mcp-tools/domains/search/query/search_mode.hpp"

namespace qx::tools {

struct DetectedIntent {
  SearchMode mode = SearchMode::hybrid;
  std::string_view reason;  // static text
};

// `workspace_default_mode` is the workspace's configured mode word; without
// one the default is hybrid.
DetectedIntent detect_search_intent(std::string_view query,
                                    std::optional<std::string_view> workspace_default_mode);

// A question asking where code lives or how to fix it that names code.
bool is_code_location_question(std::string_view query);

}  // namespace qx::tools

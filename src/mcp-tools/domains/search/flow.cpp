#include "mcp-tools/domains/search/flow.hpp"

namespace qx::tools {

ToolOutcome execute_search(SearchInput, SearchClock::time_point, std::optional<GuidedDeadlines>,
                           const SearchToolContext&, std::stop_token) {
  return err(types::ClientError(types::ClientError::Validation{"search is not built yet"}));
}

}  // namespace qx::tools

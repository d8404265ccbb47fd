// Cleaning the served response: memory hits the caller did not ask for,
// build output, mirror-prefix duplicates and paths this checkout cannot
// resolve. The reported total follows every removal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"

namespace qx::tools {

struct SearchRun;

struct ResultFilterInputs {
  std::string_view query;
  bool include_memory = false;
  std::optional<std::string> output_format;
  std::optional<std::filesystem::path> target_folder;
};

// Runs after the scope checks; needs `state.served`.
void filter_served_results(SearchReplyState& state, const ResultFilterInputs& inputs);

void filter_served_results(SearchRun& run);

}  // namespace qx::tools

// What a search that found nothing says: an invalid scope, documents that
// answer a docs lookup, matching skills, or tips for another attempt.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

struct SearchRun;

struct ZeroResultInputs {
  const client::SearchResponse* response = nullptr;
  std::optional<std::string> probed_file;
  std::optional<std::string> rebind_folder;
  // The docs of the memory-docs fallback, when it returned a list.
  const std::vector<types::JsonValue>* docs = nullptr;
  std::optional<types::Uuid> docs_project;
  std::span<const types::JsonValue> kept_skills;
  SearchMode mode = SearchMode::hybrid;
  std::string_view query;
  bool concise = true;
};
std::string zero_result_reply(const ZeroResultInputs& inputs);

void append_zero_result_reply(SearchRun& run);

}  // namespace qx::tools

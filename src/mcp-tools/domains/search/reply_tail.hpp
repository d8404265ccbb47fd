// The rest of the reply text: result rows within the output budget, memory
// rows, the full results, graph relations, the continuation notice and the
// scope line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/reply_state.hpp"

namespace qx::tools {

struct SearchRun;

// QUORVELANTRIX_SEARCH_MAX_OUTPUT_CHARS, read on each call, 4000..200000,
// 24000 when unset or not a number.
std::size_t search_output_char_budget();
// The rule itself for a value (nullptr: unset).
std::size_t output_char_budget_from(const char* value);

// Snippets in the rows.
bool row_detail_flag(const std::optional<std::string>& output_format,
                     std::optional<bool> include_content);

struct GraphRelation {
  std::string label;
  std::vector<std::string> related;
};

struct ReplyTailInputs {
  const client::SearchResponse* response = nullptr;
  bool no_hits = false;
  bool paths_listing = false;
  std::optional<std::string> output_format;
  std::optional<bool> include_content;
  std::optional<std::int64_t> offset;
  bool memory_included = false;
  const std::vector<GraphRelation>* graph = nullptr;
  bool concise = true;
  bool debug = false;
  std::size_t budget = 24000;
};
// Appends to `text`.
void append_reply_tail(std::string& text, const ReplyTailInputs& inputs);

std::optional<std::string> scope_line(const client::SearchResponse& response, bool debug);

void append_reply_tail(SearchRun& run);

}  // namespace qx::tools

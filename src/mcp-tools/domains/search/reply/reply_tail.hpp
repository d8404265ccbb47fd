// The rest of the reply text: result rows within the output budget, memory
// rows, the full results, graph relations, the continuation notice and the
// scope line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/enrichment/graph_enrichment.hpp"
#include "mcp-tools/domains/search/run_state/reply_state.hpp"

namespace qx::tools {

struct SearchRun;

// Snippets in the rows.
bool row_detail_flag(const std::optional<std::string>& output_format,
                     std::optional<bool> include_content);

struct ReplyTailInputs {
  const client::SearchResponse* response = nullptr;
  bool no_hits = false;
  bool paths_listing = false;
  std::optional<std::string> output_format;
  std::optional<bool> include_content;
  std::optional<std::int64_t> offset;
  bool memory_included = false;
  const std::vector<GraphContextEntry>* graph = nullptr;
  bool concise = true;
  bool debug = false;
  // Asked for the rows and again for the full results.
  std::function<std::size_t()> budget;
};
// Appends to `text`.
void append_reply_tail(std::string& text, const ReplyTailInputs& inputs);

std::optional<std::string> scope_line(const client::SearchResponse& response, bool debug);

void append_reply_tail(SearchRun& run);

}  // namespace qx::tools

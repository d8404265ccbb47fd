/*
 * Looks for memory documents when a code search needs a fallback, asking one project scope after
 * another and stopping at the first that has any. Each reply is searched for its list by
 * `docs_list_of_value`, and the chosen documents are copied into a record with the scope they came
 * from. Failed and empty scopes are treated alike, so none does not tell whether a call failed.
 */
#include "mcp-tools/domains/search/enrichment/docs_fallback.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/memory_docs.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

std::int64_t memory_docs_page_size(std::optional<std::int64_t> limit) {
  if (!limit) return 20;
  // A limit of 0 or less becomes 1 and 200 becomes 50; the result is always positive, which the
  // unsigned cast below relies on.
  return std::clamp<std::int64_t>(*limit, 1, 50);
}

const nlohmann::json* docs_list_of_value(const nlohmann::json& reply) {
  if (!reply.is_object()) return nullptr;
  for (std::string_view key : {"items", "results", "docs", "data"}) {
    auto it = reply.find(key);
    // The first array wins even when empty, so later keys are not tried. The pointer leads into
    // `reply`, which must outlive it.
    if (it != reply.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

std::optional<MemoryDocsRecord> memory_docs_fallback(const std::vector<std::optional<types::Uuid>>& candidates,
                                                     const std::optional<types::Uuid>& workspace_id,
                                                     std::string_view query, std::optional<std::int64_t> limit,
                                                     const client::McpClient& client) {
  const std::int64_t page_size = memory_docs_page_size(limit);
  const std::string trimmed(types::trim_white_space(query));
  std::vector<std::optional<types::Uuid>> asked;
  for (const auto& candidate : candidates) {
    // Two empty candidates compare equal, so the workspace-wide scope is asked only once too.
    if (std::find(asked.begin(), asked.end(), candidate) != asked.end()) continue;
    asked.push_back(candidate);

    client::DocListFilter filter;
    filter.workspace_id = workspace_id;
    filter.project_id = candidate;
    filter.query = trimmed;
    filter.limit = page_size;
    auto reply = client::client_list_docs(client, filter);
    if (!reply) continue;
    const nlohmann::json* docs = docs_list_of_value(reply->get());
    if (docs == nullptr || docs->empty()) continue;
    MemoryDocsRecord record;
    record.project_id = candidate;
    // Caps the copy in case the reply holds more documents than were asked for.
    const auto n = std::min<std::size_t>(docs->size(), static_cast<std::size_t>(page_size));
    record.docs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) record.docs.emplace_back((*docs)[i]);
    return record;
  }
  return std::nullopt;
}

}  // namespace qx::tools

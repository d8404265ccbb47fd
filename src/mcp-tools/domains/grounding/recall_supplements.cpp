/*
 * Searches decisions and documents for a recall and returns the two outcomes side by side, so an
 * error in one does not discard the other. When both searches are wanted and a runtime is
 * installed, the documents run on its blocking pool while the decisions run on the calling thread,
 * and the two are joined before returning. The finder of item arrays lets the document search
 * accept several reply shapes. A separate helper marks a recall whose supplements could not be
 * had.
 */
#include "mcp-tools/domains/grounding/recall_supplements.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-client/calls/memory_docs.hpp"
#include "mcp-client/calls/session_recall.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::uint64_t kSupplementLimitCap = 10;

// A limit of 0 becomes 1 and 50 becomes 10, so no search asks for nothing or for an unbounded
// list.
std::uint64_t clamp_supplement_limit(std::uint64_t limit) {
  return std::clamp<std::uint64_t>(limit, 1, kSupplementLimitCap);
}

}  // namespace

SupplementList search_decision_supplements(std::string_view query, std::uint64_t limit,
                                           const client::McpClient& client,
                                           const std::optional<types::Uuid>& workspace_id,
                                           const std::optional<types::Uuid>& project_id) {
  client::ListDecisionsQuery request;
  request.limit = clamp_supplement_limit(limit);
  request.query = std::string(types::trim_white_space(query));
  request.workspace_id = workspace_id;
  request.project_id = project_id;
  auto reply = client::client_list_decisions(client, request);
  if (!reply) return qx::err(std::move(reply).error());
  std::vector<nlohmann::json> out;
  // A reply without a "results" array gives an empty list, not an error; errors are kept for calls
  // that failed.
  if (reply->is_object()) {
    const auto results = reply->find("results");
    if (results != reply->end() && results->is_array()) out.assign(results->begin(), results->end());
  }
  return out;
}

SupplementList search_doc_supplements(std::string_view query, std::uint64_t limit,
                                      const client::McpClient& client,
                                      const std::optional<types::Uuid>& workspace_id,
                                      const std::optional<types::Uuid>& project_id) {
  client::DocListFilter filter;
  filter.workspace_id = workspace_id;
  filter.project_id = project_id;
  filter.query = std::string(types::trim_white_space(query));
  // The cast to a signed type cannot overflow, because the value has already been clamped to at
  // most 10.
  filter.limit = static_cast<std::int64_t>(clamp_supplement_limit(limit));
  auto reply = client::client_list_docs(client, filter);
  if (!reply) return qx::err(std::move(reply).error());
  std::vector<nlohmann::json> out;
  if (const nlohmann::json* items = find_item_array(reply->get())) {
    out.assign(items->begin(), items->end());
  }
  return out;
}

SupplementResults fetch_recall_supplements(std::string_view query, std::uint64_t decision_limit,
                                           std::uint64_t doc_limit, const client::McpClient& client,
                                           const std::optional<types::Uuid>& workspace_id,
                                           const std::optional<types::Uuid>& project_id,
                                           bool search_decisions, bool search_docs) {
  // The fallback for running on this thread; it may capture by reference because it is called
  // before this function returns.
  const auto docs = [&, text = std::string(query)]() -> SupplementList {
    if (!search_docs) return std::vector<nlohmann::json>{};
    return search_doc_supplements(text, doc_limit, client, workspace_id, project_id);
  };
  types::Task<SupplementList> docs_task;
  types::Runtime* runtime = types::Runtime::current();
  // A pool task pays off only when there are two searches to overlap; with one switched off, the
  // other runs here.
  if (runtime != nullptr && search_docs && search_decisions) {
    docs_task = runtime->spawn_blocking(
        [client, workspace_id, project_id, doc_limit, text = std::string(query)] {
          return search_doc_supplements(text, doc_limit, client, workspace_id, project_id);
        });
  }
  SupplementList decisions =
      search_decisions
          ? search_decision_supplements(query, decision_limit, client, workspace_id, project_id)
          : SupplementList(std::vector<nlohmann::json>{});
  // The task is valid only if it was spawned above. Otherwise the closure searches now, after the
  // decisions, or returns an empty list when documents are switched off.
  SupplementList doc_list = docs_task.valid() ? docs_task.join() : docs();
  return SupplementResults{std::move(decisions), std::move(doc_list)};
}

const nlohmann::json* find_item_array(const nlohmann::json& value) {
  const nlohmann::json* current = &value;
  while (true) {
    if (current->is_array()) return current;
    if (!current->is_object()) return nullptr;
    // Key order decides when several arrays are present. For {"data": {"items": [1]}} no key holds
    // an array at first, so the loop steps into "data" and finds "items" there. Each step goes one
    // level deeper, so the loop ends.
    for (const char* key : {"items", "results", "docs", "data"}) {
      const auto it = current->find(key);
      if (it != current->end() && it->is_array()) return &*it;
    }
    const auto data = current->find("data");
    if (data == current->end()) return nullptr;
    current = &*data;
  }
}

// Overwrites supplements written earlier, but appends to "errors", so marking the same recall
// twice lists the error twice.
void mark_supplements_unavailable(nlohmann::json& recall) {
  if (!recall.is_object()) return;
  recall["supplemental_results"] = nlohmann::json::array();
  recall["supplemental_source_ids"] = nlohmann::json::array();
  recall["supplemental_status"] = "unavailable";
  recall["degraded"] = true;
  auto errors = recall.find("errors");
  if (errors == recall.end()) errors = recall.emplace("errors", nlohmann::json::array()).first;
  if (errors->is_array()) errors->push_back("supplemental_recall_unavailable");
}

}  // namespace qx::tools

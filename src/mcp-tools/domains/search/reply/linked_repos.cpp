/*
 * Looks for matches in linked repositories and folds them into a search reply that has already
 * been built. The lookup runs under a time bound, the item array is taken out of whichever shape
 * came back, and the digest goes to the text while the full list goes to the structured value.
 * Both outputs are touched only once a reply has arrived, so an error reply or a time-out leaves
 * them unchanged.
 */
#include "mcp-tools/domains/search/reply/linked_repos.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/vcs_search.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

constexpr std::size_t kShownItems = 5;

// The first present member of `keys`: its text when it is one, else
// `fallback`; `fallback` when none is present.
std::string first_present_text(const nlohmann::json& item, std::initializer_list<std::string_view> keys,
                               std::string_view fallback) {
  if (!item.is_object()) return std::string(fallback);
  for (auto key : keys) {
    auto it = item.find(key);
    if (it == item.end()) continue;
    // The first key that exists decides: a "title" holding null yields the fallback, even if
    // "path" holds a usable string.
    return it->is_string() ? it->get<std::string>() : std::string(fallback);
  }
  return std::string(fallback);
}

}  // namespace

std::vector<nlohmann::json> vcs_result_items(const nlohmann::json& reply) {
  if (reply.is_array()) return reply.get<std::vector<nlohmann::json>>();
  if (reply.is_object()) {
    for (std::string_view key : {"data", "items", "results"}) {
      auto it = reply.find(key);
      if (it != reply.end() && it->is_array()) return it->get<std::vector<nlohmann::json>>();
    }
  }
  return {};
}

void append_linked_repo_supplement(std::string& text, nlohmann::json& structured,
                                   const std::vector<nlohmann::json>& items) {
  if (items.empty()) return;
  text += "\n[VCS_SEARCH] Also found " + std::to_string(items.size()) + " result(s) in linked repositories.\n";
  // Only the listing is capped. With 8 items the heading says 8, five lines follow, and the
  // structured value still receives all 8.
  for (std::size_t i = 0; i < items.size() && i < kShownItems; ++i) {
    text += "  [" + first_present_text(items[i], {"type", "object_type"}, "result") + "] " +
            first_present_text(items[i], {"title", "path", "name"}, "match") + "\n";
  }
  text += "Use vcs(action=\"search_vcs\"|\"search_code\") for full results.\n";
  if (structured.is_object()) {
    structured["vcs_search_results"] = nlohmann::json{{"count", items.size()}, {"items", items}};
  }
}

void run_linked_repo_supplement(bool include_vcs, const std::optional<types::Uuid>& workspace_id,
                                std::string_view query, const client::McpClient& client, std::string& text,
                                nlohmann::json& structured, std::chrono::milliseconds wait) {
  if (!include_vcs || !workspace_id) return;
  const auto deadline = types::Deadline::after(wait);
  client::RequestOptions options;
  options.timeout = wait;
  // Captures its own copies of the workspace and query, because a search that outlasts the wait is
  // detached and keeps running after this call has returned.
  auto fetch = [client, workspace = *workspace_id, q = std::string(query), options] {
    return client::vcs_search(client, workspace, q, options);
  };
  std::optional<Result<types::JsonValue, types::ClientError>> reply;
  if (types::Runtime* runtime = types::Runtime::current()) {
    try {
      reply = limit_code_host_search(runtime->spawn_blocking(std::move(fetch)), deadline);
    } catch (...) {
      reply.reset();
    }
  } else {
    // With no runtime to spawn on, the call blocks right here, and the request's own timeout is
    // the only bound on it.
    reply = fetch();
  }
  // The outer test covers a time-out or a caught exception, the inner one an error result from the
  // client.
  if (!reply || !*reply) return;
  append_linked_repo_supplement(text, structured, vcs_result_items((*reply)->get()));
}

}  // namespace qx::tools

/*
 * Gathers a workspace's version-control picture in two stages: one repository listing, then a
 * fan-out of requests for the repositories it names plus one for notifications. Every request runs
 * as a blocking task on the runtime and is joined against a deadline. Only the listing is
 * essential; a failed or late request in the second stage just leaves its part out. Replies of
 * differing shape are reduced to plain lists by one shared reader.
 */
#include "mcp-tools/domains/session/session_vcs_workers.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/records/context_nested.hpp"

namespace qx::tools {
namespace {

using VcsReply = Result<types::JsonValue, types::ClientError>;

constexpr std::size_t kVcsExpandedRepos = 5;

VcsReply vcs_get(const client::McpClient& client, const std::string& path) {
  return client.request<types::JsonValue>("GET", path);
}

// The closure owns a copy of the client and the path, because a request that misses its deadline
// may still be running after the caller has returned.
types::Task<VcsReply> spawn_vcs_get(types::Runtime& runtime, const client::McpClient& client,
                                    std::string path) {
  return runtime.spawn_blocking(
      [client, path = std::move(path)] { return vcs_get(client, path); });
}

// The name of a listing entry: `full_name` when the entry has that key at
// all, else `repo_ref`; only a string counts.
const std::string* vcs_repo_name(const nlohmann::json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("full_name");
  if (it == entry.end()) it = entry.find("repo_ref");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// One group of requests in flight at once. Its replies in path order (none
// for a failed one), or nothing at all when the deadline passed first: a
// late group drops what had already arrived. Late requests run on detached.
std::optional<std::vector<std::optional<types::JsonValue>>> join_vcs_group(
    std::vector<types::Task<VcsReply>>& group, types::Deadline deadline) {
  std::vector<std::optional<types::JsonValue>> replies;
  replies.reserve(group.size());
  for (auto& task : group) {
    // Two layers come back: an empty optional means the deadline passed, while a present one holds
    // the request's own success or error. Only the first gives up the group.
    auto outcome = task.join_for(deadline);
    if (!outcome) return std::nullopt;
    if (*outcome) {
      replies.emplace_back(std::move(**outcome));
    } else {
      replies.emplace_back();
    }
  }
  return replies;
}

// Flattens the replies into one list, so items of several repositories follow each other in
// repository order.
void append_vcs_group(std::vector<types::JsonValue>& into,
                  const std::optional<std::vector<std::optional<types::JsonValue>>>& replies) {
  if (!replies) return;
  for (const auto& reply : *replies) {
    if (!reply) continue;
    for (auto& item : extract_json_list(reply->get())) into.push_back(std::move(item));
  }
}

}  // namespace

std::vector<types::JsonValue> extract_json_list(const nlohmann::json& value) {
  const nlohmann::json* list = nullptr;
  if (value.is_array()) {
    list = &value;
  } else if (value.is_object()) {
    for (const char* key : {"data", "items", "results"}) {
      auto it = value.find(key);
      // A key with another type is passed over: {"data": {}, "items": [1]} gives the one item, but
      // {"data": [], "items": [1]} stops at the empty array and gives none.
      if (it != value.end() && it->is_array()) {
        list = &*it;
        break;
      }
    }
  }
  std::vector<types::JsonValue> items;
  if (list == nullptr) return items;
  items.reserve(list->size());
  for (const auto& item : *list) items.emplace_back(item);
  return items;
}

std::optional<client::VcsContext> fetch_vcs_context(types::Runtime& runtime,
                                                    const client::McpClient& client,
                                                    const types::Uuid& workspace_id) {
  const std::string base = "/integrations/workspaces/" + workspace_id.to_string() + "/vcs";

  auto listing_task = spawn_vcs_get(runtime, client, base + "/repos?per_page=10");
  auto listing = listing_task.join_for(types::Deadline::after(kVcsListingLimit));
  // The first test is for lateness, the second for a failed request; both end the work before any
  // further request is sent.
  if (!listing || !*listing) return std::nullopt;

  client::VcsContext vcs;
  vcs.repos = extract_json_list((*listing)->get());
  if (vcs.repos.empty()) return std::nullopt;

  std::vector<std::string> repo_paths;
  for (const auto& entry : vcs.repos) {
    // The cap counts usable names, not entries. If the first two of ten entries have no name,
    // entries three to seven are expanded.
    if (repo_paths.size() == kVcsExpandedRepos) break;
    if (const std::string* name = vcs_repo_name(entry.get())) {
      repo_paths.push_back(base + "/repos/" + client::percent_encode_component(*name));
    }
  }
  // Entries without a usable name are still worth returning, so the listing goes back alone.
  if (repo_paths.empty()) return vcs;

  // One limit for all four branches, taken before the first is started.
  const auto deadline = types::Deadline::after(kVcsBranchLimit);
  std::array<std::vector<types::Task<VcsReply>>, 3> groups;
  constexpr std::array<std::string_view, 3> kSuffixes{
      "/pulls?state=open&per_page=5", "/issues?state=open&per_page=5", "/activity?limit=5"};
  // Everything is started before anything is joined: with five repositories that is 3 x 5
  // requests, and the notifications make 16. The suffix order fixes what each group holds: pulls,
  // issues, activity.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const auto& repo : repo_paths) {
      groups[g].push_back(spawn_vcs_get(runtime, client, repo + std::string(kSuffixes[g])));
    }
  }
  auto notifications_task = spawn_vcs_get(runtime, client, base + "/notifications?per_page=10");

  // The joins run one after another but share one deadline, so together they wait about four
  // seconds at most, not four each. With the listing's three, a call waits about seven.
  append_vcs_group(vcs.open_pulls, join_vcs_group(groups[0], deadline));
  append_vcs_group(vcs.open_issues, join_vcs_group(groups[1], deadline));
  append_vcs_group(vcs.recent_activity, join_vcs_group(groups[2], deadline));
  if (auto notifications = notifications_task.join_for(deadline); notifications && *notifications) {
    vcs.notifications = extract_json_list((*notifications)->get());
  }
  return vcs;
}

}  // namespace qx::tools

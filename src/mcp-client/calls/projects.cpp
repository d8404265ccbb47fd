/*
 * Reads projects from the service, by page, as a whole listing or by id. The full walk calls the
 * single-page reader repeatedly, drops repeated ids and stops on the reply's own paging data, a
 * ceiling or a page without progress. Lookups by id share one fetch that writes to the response
 * cache, while only the cached reader consults it first. Cache keys are built from the caller's
 * scope key, and a caller without one goes to the network each time.
 */
#include "mcp-client/calls/projects.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

constexpr std::int64_t kLargestPageSize = 200;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Hashes the id's 16 bytes as two halves, copied with memcpy so that alignment does not matter.
// Multiplying one half first keeps the result dependent on order; a plain xor would give 0 for any
// id whose halves are equal.
struct ProjectIdHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes.data(), 8);
    std::memcpy(&low, id.bytes.data() + 8, 8);
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
  }
};

// An overflow yields the largest value, which is the right bound only for factors of the same
// sign; the one caller passes two numbers of at least 1.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kInt64Max : out;
}

// Whether the listing goes on after this page, by the first indicator the
// reply carries.
bool more_pages_follow(const ProjectPage& page, std::int64_t current, std::int64_t page_size) {
  // An explicit has_next settles it, even when the totals would say otherwise.
  if (page.has_next) return *page.has_next;
  if (page.total_pages) return current < *page.total_pages;
  if (page.total) {
    // The page length the service reports goes before the one asked for, and is held to at least
    // 1. On page 2 with per_page 50, a total of 101 means more (100 < 101), while a total of 100
    // means the end.
    const std::int64_t length = std::max<std::int64_t>(page.per_page.value_or(page_size), 1);
    return saturating_mul(current, length) < *page.total;
  }
  // With no indicator, a full page counts as a sign of more. A listing of exactly 400 at size 200
  // therefore costs a third request, whose empty page ends the walk.
  return page.items.size() == static_cast<std::size_t>(page_size);
}

std::optional<std::string> project_key_for_caller(const Uuid& project_id) {
  auto scope = request_user_scope_key();
  if (!scope) return std::nullopt;
  return project_cache_key(*scope, project_id);
}

Result<Project, ClientError> fetch_project(const McpClient& client, const Uuid& project_id,
                                           const std::optional<std::string>& key) {
  auto project = client.get<Project>("/projects/" + project_id.to_string());
  if (!project) return project;
  // Reached only on success, so a failed fetch leaves the cache as it was. The key comes from the
  // requested id, not from the id in the reply.
  response_cache_insert(client.cache(), key, project_to_value(*project),
                        cache_kind::PROJECT.lifetime);
  return project;
}

}  // namespace

Result<ProjectPage, ClientError> list_projects_page(const McpClient& client,
                                                    const std::optional<Uuid>& workspace_id,
                                                    std::optional<std::int64_t> page,
                                                    std::optional<std::int64_t> page_size) {
  std::optional<Uuid> workspace = workspace_id;
  if (!workspace) workspace = Uuid::parse_optional(client.config().default_workspace_id);
  std::vector<std::string> params;
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (page) params.push_back("page=" + std::to_string(*page));
  if (page_size) params.push_back("page_size=" + std::to_string(*page_size));
  return client.get<ProjectPage>(path_with_query("/projects", params));
}

Result<std::vector<Project>, ClientError> list_all_projects(const McpClient& client,
                                                            const std::optional<Uuid>& workspace_id,
                                                            std::int64_t page_size,
                                                            std::uint64_t ceiling) {
  const std::int64_t size = std::clamp<std::int64_t>(page_size, 1, kLargestPageSize);
  const std::uint64_t limit = std::max<std::uint64_t>(ceiling, 1);
  std::vector<Project> collected;
  std::unordered_set<Uuid, ProjectIdHash> seen;
  std::int64_t requested = 1;
  for (;;) {
    auto page = list_projects_page(client, workspace_id, requested, size);
    if (!page) return qx::err(std::move(page).error());
    // The walk follows the page number the reply states, falling back to the one requested. If
    // page 2 was asked for and the reply says 3, the next request is for 4.
    const std::int64_t current = std::max<std::int64_t>(page->page.value_or(requested), 1);
    const bool more = more_pages_follow(*page, current, size);

    const std::size_t before = collected.size();
    for (Project& project : page->items) {
      // The id enters `seen` before the project is moved from; the first copy of a repeated
      // project is the one kept.
      if (seen.insert(project.id).second) collected.push_back(std::move(project));
    }
    const auto count = static_cast<std::uint64_t>(collected.size());
    // With a limit of 3, three projects and no further page succeed, but three with more to come
    // fail at once, without fetching a page that could only go over.
    if (count > limit || (count == limit && more)) {
      return qx::err(ClientError::Validation{"Project resolution exceeded " +
                                             std::to_string(limit) +
                                             " projects; pass an explicit project_id."});
    }
    if (!more) return collected;
    // Tested after `more`, so a last page that is empty or holds only repeats still ends the walk
    // normally. Past this point each round has added at least one project, which together with the
    // ceiling bounds the number of requests.
    if (collected.size() == before) {
      return qx::err(ClientError::Validation{
          "Project pagination made no progress; pass an explicit project_id."});
    }
    // Stays at the maximum because adding 1 there would be signed overflow, which is undefined
    // behaviour.
    requested = current == kInt64Max ? kInt64Max : current + 1;
  }
}

Result<Project, ClientError> get_project(const McpClient& client, const Uuid& project_id) {
  return fetch_project(client, project_id, project_key_for_caller(project_id));
}

Result<Project, ClientError> get_project_cached(const McpClient& client, const Uuid& project_id) {
  // One key serves both the read and, on a miss, the store in fetch_project, so the two cannot
  // differ within a call.
  const std::optional<std::string> key = project_key_for_caller(project_id);
  if (auto cached = response_cache_get(client.cache(), key)) {
    auto project = types::json::from_value<Project>(std::move(*cached));
    if (!project) {
      return qx::err(ClientError::Validation{"Failed to parse cached project: " +
                                             project.error().to_string()});
    }
    return std::move(project).value();
  }
  return fetch_project(client, project_id, key);
}

nlohmann::json project_to_value(const Project& project) {
  nlohmann::json out;
  types::json::to_value(project, out);
  return out;
}

}  // namespace qx::client

// The `vcs` tool's fifty actions as one table: each row says how the one
// request of its action is made (method, where the path starts, the path
// template and what fills it, the query keys in sending order, the checks
// in the order they run, the body) and the line the agent reads after
// success. The dispatcher reads nothing else; the action list of the schema
// and of the unknown-action refusal is the rows' names in row order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-tools/domains/vcs/input.hpp"

namespace qx::tools {

using VcsText = std::optional<std::string> VcsInput::*;
using VcsInteger = std::optional<std::int64_t> VcsInput::*;
using VcsFlag = std::optional<bool> VcsInput::*;
using VcsJson = std::optional<types::JsonValue> VcsInput::*;
using VcsList = std::optional<std::vector<std::string>> VcsInput::*;

// Where a path starts.
enum class VcsBase : std::uint8_t {
  workspace,         // "/integrations/workspaces/{ws}/vcs"
  repository,        // that, then "/repos/{repository}"; the repository must be named
  named_repository,  // the repository when `repo_ref` or `owner` is given, else the workspace
};

// What fills one "{}" of a path template.
struct VcsNumberSegment {};  // `number` in decimal
struct VcsTextSegment {      // the trimmed text as one encoded segment
  VcsText member;
  std::string_view field;  // named by the refusal "Invalid {field}"
};
struct VcsCompareSegment {};  // trimmed `base`, "...", trimmed `head`, as one segment
using VcsSegment =
    std::variant<std::monostate, VcsNumberSegment, VcsTextSegment, VcsCompareSegment>;

// Where a query value comes from. A value that is absent or empty sends no
// key.
struct VcsProviderValue {};  // the settled provider filter
struct VcsTrimmedText {
  VcsText member;
};
using VcsQuerySource = std::variant<VcsProviderValue, VcsText, VcsTrimmedText, VcsInteger, VcsFlag>;
struct VcsQueryKey {
  std::string_view key{};  // empty: no key (the rest of the row's list)
  VcsQuerySource source{};
};

// One check, run in row order after the repository is settled. The first
// that fails ends the call with its message and nothing is sent.
struct VcsRequireText {  // present and not blank once trimmed
  VcsText member;
  std::string_view message;
};
struct VcsRequireNumber {};  // "number is required"
struct VcsRequireJson {      // present (null counts as absent)
  VcsJson member;
  std::string_view message;
};
struct VcsProjectCheck {  // `project_id` parsed as given, untrimmed
  bool required;          // absent: "project_id is required"; else absent passes
};
using VcsCheck =
    std::variant<std::monostate, VcsRequireText, VcsRequireNumber, VcsRequireJson, VcsProjectCheck>;

// When a body member is sent.
enum class VcsInclusion : std::uint8_t {
  required,   // checked before: a text goes trimmed, any other value as given
  non_blank,  // a text not blank once trimmed, sent untrimmed; a list with an element
  given,      // whenever present, an empty text too
};
struct VcsProjectUuid {};  // the checked project id, canonical
using VcsBodySource = std::variant<VcsText, VcsFlag, VcsJson, VcsList, VcsProjectUuid>;
struct VcsBodyKey {
  std::string_view key{};  // empty: no member (the rest of the row's list)
  VcsBodySource source{};
  VcsInclusion inclusion = VcsInclusion::given;
};

enum class VcsBodyKind : std::uint8_t {
  none,    // GET and DELETE
  object,  // the members below; `{}` when none is sent
  value,   // the JSON value of `value` itself, unwrapped
};
struct VcsBody {
  VcsBodyKind kind = VcsBodyKind::none;
  std::array<VcsBodyKey, 5> keys{};
  VcsJson value = nullptr;
};

struct VcsActionRow {
  std::string_view name;
  std::string_view method;
  VcsBase base;
  std::string_view path;  // after the base; each "{}" is the next segment
  std::array<VcsSegment, 2> segments{};
  std::array<VcsQueryKey, 5> query{};
  std::array<VcsCheck, 4> checks{};
  VcsBody body{};
  std::string_view summary;  // "{}" is the reply's item count
};

namespace vcs_table {

using I = VcsInput;

inline constexpr VcsQueryKey kProvider{"provider", VcsProviderValue{}};
inline constexpr VcsQueryKey kPage{"page", &I::page};
inline constexpr VcsQueryKey kPerPage{"per_page", &I::per_page};
inline constexpr std::array<VcsQueryKey, 5> kProviderOnly{kProvider};
inline constexpr std::array<VcsQueryKey, 5> kProviderPaged{kProvider, kPage, kPerPage};

inline constexpr std::array<VcsSegment, 2> kNumber{VcsNumberSegment{}};
inline constexpr std::array<VcsSegment, 2> kSha{VcsTextSegment{&I::sha, "sha"}};

inline constexpr VcsCheck kNeedsNumber{VcsRequireNumber{}};
inline constexpr VcsCheck kNeedsSha{VcsRequireText{&I::sha, "sha is required"}};
inline constexpr VcsCheck kNeedsRefName{VcsRequireText{&I::ref_name, "ref_name is required"}};
inline constexpr VcsCheck kNeedsQuery{VcsRequireText{&I::query, "query is required"}};
inline constexpr VcsCheck kNeedsBody{VcsRequireText{&I::body, "body is required"}};
inline constexpr VcsCheck kNeedsAutomationId{
    VcsRequireText{&I::automation_id, "automation_id is required"}};
inline constexpr VcsCheck kNeedsAutomationConfig{
    VcsRequireJson{&I::automation_config, "automation_config is required"}};
inline constexpr std::array<VcsCheck, 4> kNumberOnly{kNeedsNumber};

inline constexpr VcsBody kEmptyBody{.kind = VcsBodyKind::object};
inline constexpr VcsBody kTrimmedBodyText{
    .kind = VcsBodyKind::object, .keys = {VcsBodyKey{"body", &I::body, VcsInclusion::required}}};
inline constexpr VcsBody kAutomationBody{.kind = VcsBodyKind::value,
                                         .value = &I::automation_config};

using B = VcsBase;
using R = VcsInclusion;

inline constexpr VcsActionRow kRows[] = {
    // ---- repositories, project links and ingestion ----
    {.name = "list_repos",
     .method = "GET",
     .base = B::workspace,
     .path = "/repos",
     .query = {kProvider, {"q", &I::query}, kPage, kPerPage},
     .summary = "Found {} repositories."},
    {.name = "get_repo",
     .method = "GET",
     .base = B::repository,
     .path = "",
     .query = kProviderOnly,
     .summary = "Repository retrieved."},
    {.name = "sync_repo",
     .method = "POST",
     .base = B::repository,
     .path = "/sync",
     .query = {kProvider, {"full", &I::full}},
     .body = kEmptyBody,
     .summary = "Repository sync triggered."},
    {.name = "update_repo_settings",
     .method = "PUT",
     .base = B::repository,
     .path = "/settings",
     .query = kProviderOnly,
     .checks = {VcsRequireJson{&I::sync_config,
                               "sync_config is required for update_repo_settings"}},
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"sync_config", &I::sync_config, R::required}}},
     .summary = "Repository settings updated."},
    {.name = "delete_repo",
     .method = "DELETE",
     .base = B::repository,
     .path = "",
     .query = kProviderOnly,
     .summary = "Repository disconnected."},
    {.name = "get_repo_projects",
     .method = "GET",
     .base = B::repository,
     .path = "/project",
     .query = kProviderOnly,
     .summary = "Found {} linked projects."},
    {.name = "link_repo_project",
     .method = "PUT",
     .base = B::repository,
     .path = "/project",
     .query = kProviderOnly,
     .checks = {VcsProjectCheck{true}},
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"project_id", VcsProjectUuid{}, R::required},
                       {"ingest", &I::ingest, R::given}}},
     .summary = "Repository linked to project."},
    {.name = "import_repo_project",
     .method = "POST",
     .base = B::repository,
     .path = "/project",
     .query = kProviderOnly,
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"project_name", &I::project_name, R::non_blank},
                       {"description", &I::description, R::given},
                       {"ingest", &I::ingest, R::given}}},
     .summary = "Project created from repository."},
    {.name = "ingest_repo",
     .method = "POST",
     .base = B::repository,
     .path = "/ingest",
     .query = kProviderOnly,
     .checks = {VcsProjectCheck{false}},
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"project_id", VcsProjectUuid{}, R::given},
                       {"project_name", &I::project_name, R::non_blank},
                       {"description", &I::description, R::given},
                       {"create_project", &I::create_project, R::given}}},
     .summary = "Repository ingestion triggered."},
    {.name = "get_ingest_status",
     .method = "GET",
     .base = B::repository,
     .path = "/ingest/status",
     .query = kProviderOnly,
     .summary = "Repository ingest status retrieved."},

    // ---- pull requests ----
    {.name = "list_pulls",
     .method = "GET",
     .base = B::named_repository,
     .path = "/pulls",
     .query = {kProvider, {"state", &I::state}, kPage, kPerPage},
     .summary = "Found {} pull requests."},
    {.name = "get_pull",
     .method = "GET",
     .base = B::repository,
     .path = "/pulls/{}",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Pull request retrieved."},
    {.name = "get_pull_diff",
     .method = "GET",
     .base = B::repository,
     .path = "/pulls/{}/files",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Retrieved {} changed files."},
    {.name = "get_pull_comments",
     .method = "GET",
     .base = B::repository,
     .path = "/pulls/{}/comments",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Retrieved {} pull request comments."},
    {.name = "get_pull_commits",
     .method = "GET",
     .base = B::repository,
     .path = "/pulls/{}/commits",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Retrieved {} pull request commits."},
    {.name = "get_pull_checks",
     .method = "GET",
     .base = B::repository,
     .path = "/pulls/{}/checks",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Retrieved {} status checks."},
    {.name = "get_pull_summary",
     .method = "GET",
     .base = B::repository,
     .path = "/pulls/{}/summary",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Pull request summary retrieved."},
    {.name = "summarize_pull",
     .method = "POST",
     .base = B::repository,
     .path = "/pulls/{}/summary",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .body = kEmptyBody,
     .summary = "Pull request summary triggered."},
    {.name = "review_pull",
     .method = "POST",
     .base = B::repository,
     .path = "/pulls/{}/review",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"event", &I::event, R::non_blank},
                       {"body", &I::body, R::non_blank},
                       {"comments", &I::comments, R::given}}},
     .summary = "Pull request review submitted."},
    {.name = "comment_pull",
     .method = "POST",
     .base = B::repository,
     .path = "/pulls/{}/comment",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = {kNeedsNumber, kNeedsBody},
     .body = kTrimmedBodyText,
     .summary = "Pull request comment added."},
    {.name = "merge_pull",
     .method = "POST",
     .base = B::repository,
     .path = "/pulls/{}/merge",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"merge_method", &I::merge_method, R::non_blank},
                       {"commit_title", &I::commit_title, R::non_blank},
                       {"commit_message", &I::commit_message, R::non_blank}}},
     .summary = "Pull request merged."},

    // ---- issues ----
    {.name = "list_issues",
     .method = "GET",
     .base = B::named_repository,
     .path = "/issues",
     .query = {kProvider, {"state", &I::state}, kPage, kPerPage},
     .summary = "Found {} issues."},
    {.name = "get_issue",
     .method = "GET",
     .base = B::repository,
     .path = "/issues/{}",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Issue retrieved."},
    {.name = "get_issue_comments",
     .method = "GET",
     .base = B::repository,
     .path = "/issues/{}/comments",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .summary = "Retrieved {} issue comments."},
    {.name = "create_issue",
     .method = "POST",
     .base = B::repository,
     .path = "/issues",
     .query = kProviderOnly,
     .checks = {VcsRequireText{&I::title, "title is required"}},
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"title", &I::title, R::required},
                       {"body", &I::body, R::non_blank},
                       {"labels", &I::labels, R::non_blank},
                       {"assignees", &I::assignees, R::non_blank}}},
     .summary = "Issue created."},
    {.name = "update_issue",
     .method = "PATCH",
     .base = B::repository,
     .path = "/issues/{}",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = kNumberOnly,
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"title", &I::title, R::non_blank},
                       {"body", &I::body, R::non_blank},
                       {"state", &I::state, R::non_blank},
                       {"labels", &I::labels, R::non_blank},
                       {"assignees", &I::assignees, R::non_blank}}},
     .summary = "Issue updated."},
    {.name = "comment_issue",
     .method = "POST",
     .base = B::repository,
     .path = "/issues/{}/comment",
     .segments = kNumber,
     .query = kProviderOnly,
     .checks = {kNeedsNumber, kNeedsBody},
     .body = kTrimmedBodyText,
     .summary = "Issue comment added."},

    // ---- commits, branches, tags, trees, search and activity ----
    {.name = "list_commits",
     .method = "GET",
     .base = B::repository,
     .path = "/commits",
     .query = {kProvider, {"branch", &I::branch}, kPage, kPerPage},
     .summary = "Found {} commits."},
    {.name = "get_commit",
     .method = "GET",
     .base = B::repository,
     .path = "/commits/{}",
     .segments = kSha,
     .query = kProviderOnly,
     .checks = {kNeedsSha},
     .summary = "Commit retrieved."},
    {.name = "get_commit_diff",
     .method = "GET",
     .base = B::repository,
     .path = "/commits/{}/diff",
     .segments = kSha,
     .query = kProviderOnly,
     .checks = {kNeedsSha},
     .summary = "Commit diff retrieved."},
    {.name = "compare_refs",
     .method = "GET",
     .base = B::repository,
     .path = "/compare/{}",
     .segments = {VcsCompareSegment{}},
     .query = kProviderOnly,
     .checks = {VcsRequireText{&I::base, "base is required"},
                VcsRequireText{&I::head, "head is required"}},
     .summary = "Ref comparison retrieved."},
    {.name = "list_branches",
     .method = "GET",
     .base = B::repository,
     .path = "/branches",
     .query = kProviderOnly,
     .summary = "Found {} branches."},
    {.name = "list_tags",
     .method = "GET",
     .base = B::repository,
     .path = "/tags",
     .query = kProviderOnly,
     .summary = "Found {} tags."},
    {.name = "get_tree",
     .method = "GET",
     .base = B::repository,
     .path = "/tree/{}",
     .segments = {VcsTextSegment{&I::ref_name, "ref_name"}},
     .query = kProviderOnly,
     .checks = {kNeedsRefName},
     .summary = "Retrieved {} tree entries."},
    {.name = "get_blob",
     .method = "GET",
     .base = B::repository,
     .path = "/blob/{}/{}",
     .segments = {VcsTextSegment{&I::ref_name, "ref_name"}, VcsTextSegment{&I::path, "path"}},
     .query = kProviderOnly,
     .checks = {kNeedsRefName, VcsRequireText{&I::path, "path is required"}},
     .summary = "File blob retrieved."},
    {.name = "search_code",
     .method = "GET",
     .base = B::repository,
     .path = "/search/code",
     .query = {kProvider, {"q", VcsTrimmedText{&I::query}}, {"limit", &I::limit}},
     .checks = {kNeedsQuery},
     .summary = "Found {} repo code matches."},
    {.name = "get_activity",
     .method = "GET",
     .base = B::named_repository,
     .path = "/activity",
     .query = kProviderPaged,
     .summary = "Found {} activity items."},
    {.name = "search_vcs",
     .method = "GET",
     .base = B::workspace,
     .path = "/search",
     .query = {kProvider, {"q", VcsTrimmedText{&I::query}}, {"scope", &I::scope}, kPage, kPerPage},
     .checks = {kNeedsQuery},
     .summary = "Found {} VCS search results."},

    // ---- notifications, links, automations and webhooks ----
    {.name = "list_notifications",
     .method = "GET",
     .base = B::workspace,
     .path = "/notifications",
     .query = kProviderPaged,
     .summary = "Found {} notifications."},
    {.name = "mark_notification_read",
     .method = "PUT",
     .base = B::workspace,
     .path = "/notifications/{}/read",
     .segments = {VcsTextSegment{&I::notification_id, "notification_id"}},
     .checks = {VcsRequireText{&I::notification_id, "notification_id is required"}},
     .body = kEmptyBody,
     .summary = "Notification marked as read."},
    {.name = "mark_all_notifications_read",
     .method = "PUT",
     .base = B::workspace,
     .path = "/notifications/read-all",
     .body = kEmptyBody,
     .summary = "All notifications marked as read."},
    {.name = "list_links",
     .method = "GET",
     .base = B::workspace,
     .path = "/links",
     .query = kProviderPaged,
     .summary = "Found {} links."},
    {.name = "create_link",
     .method = "POST",
     .base = B::workspace,
     .path = "/links",
     .checks = {VcsRequireText{&I::source_type, "source_type is required"},
                VcsRequireText{&I::source_id, "source_id is required"},
                VcsRequireText{&I::target_type, "target_type is required"},
                VcsRequireText{&I::target_id, "target_id is required"}},
     .body = {.kind = VcsBodyKind::object,
              .keys = {VcsBodyKey{"source_type", &I::source_type, R::required},
                       {"source_id", &I::source_id, R::required},
                       {"target_type", &I::target_type, R::required},
                       {"target_id", &I::target_id, R::required}}},
     .summary = "Link created."},
    {.name = "delete_link",
     .method = "DELETE",
     .base = B::workspace,
     .path = "/links/{}",
     .segments = {VcsTextSegment{&I::link_id, "link_id"}},
     .checks = {VcsRequireText{&I::link_id, "link_id is required"}},
     .summary = "Link deleted."},
    {.name = "list_automations",
     .method = "GET",
     .base = B::workspace,
     .path = "/automations",
     .query = kProviderPaged,
     .summary = "Found {} automations."},
    {.name = "create_automation",
     .method = "POST",
     .base = B::workspace,
     .path = "/automations",
     .checks = {kNeedsAutomationConfig},
     .body = kAutomationBody,
     .summary = "Automation created."},
    {.name = "update_automation",
     .method = "PUT",
     .base = B::workspace,
     .path = "/automations/{}",
     .segments = {VcsTextSegment{&I::automation_id, "automation_id"}},
     .checks = {kNeedsAutomationId, kNeedsAutomationConfig},
     .body = kAutomationBody,
     .summary = "Automation updated."},
    {.name = "delete_automation",
     .method = "DELETE",
     .base = B::workspace,
     .path = "/automations/{}",
     .segments = {VcsTextSegment{&I::automation_id, "automation_id"}},
     .checks = {kNeedsAutomationId},
     .summary = "Automation deleted."},
    {.name = "register_webhook",
     .method = "POST",
     .base = B::repository,
     .path = "/webhooks/register",
     .query = kProviderOnly,
     .body = kEmptyBody,
     .summary = "Webhook registered."},
    {.name = "unregister_webhook",
     .method = "DELETE",
     .base = B::repository,
     .path = "/webhooks",
     .query = kProviderOnly,
     .summary = "Webhook unregistered."},
};

}  // namespace vcs_table

inline constexpr std::span<const VcsActionRow> VCS_ACTION_ROWS{vcs_table::kRows};

// The rows' names in row order: the schema's `action` values and the list
// the unknown-action refusal gives.
inline constexpr std::size_t VCS_ACTION_COUNT = std::size(vcs_table::kRows);
inline constexpr std::array<std::string_view, VCS_ACTION_COUNT> VCS_ACTIONS = [] {
  std::array<std::string_view, VCS_ACTION_COUNT> names{};
  for (std::size_t i = 0; i < VCS_ACTION_COUNT; ++i) names[i] = vcs_table::kRows[i].name;
  return names;
}();
static_assert(VCS_ACTION_COUNT == 50);

}  // namespace qx::tools

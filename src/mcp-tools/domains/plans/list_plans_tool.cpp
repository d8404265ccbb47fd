/*
 * Answers the plan listing request with a readable text and a JSON value built from the same data.
 * The scope is resolved first, then a scoped listing goes through the warm cache, and unless the
 * caller named a project, a second listing for the whole workspace is merged in. From the merged
 * list one plan is chosen to preview, by query or by recency, and its full record is fetched when
 * tasks are wanted. Errors from the scope or the scoped listing end the call; the later requests
 * only enrich the answer, so their failures are dropped.
 */
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/calls/plans.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/plans/plan_records.hpp"
#include "mcp-tools/domains/plans/plan_selection.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::uint64_t kPlanListingCostMs = 150;
// Caps both the plan lines and the previewed plan's task lines in the text. The JSON value carries
// the full list, so with 12 plans the text says "Found 12 plans." and then shows 10.
constexpr std::size_t kPlanListingLines = 10;

// Blank text counts as no filter. A query of "  " therefore takes the path without a query, and
// shares its cache filter with a request that left the query out.
std::optional<std::string> plan_filter(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The listing's own fallbacks: untrimmed texts, "Untitled" for a missing
// title, "Untitled plan" for the service's placeholder titles.
std::string listed_plan_title(const json& plan) {
  const std::string* title = types::json_string_member(plan, "title");
  if (title == nullptr) return "Untitled";
  // The placeholder test is a substring search, so a longer title that merely contains one of
  // these phrases is replaced too.
  if (title->find("No assistant output found") != std::string::npos ||
      title->find("(no title)") != std::string::npos || types::trim_white_space(*title).empty()) {
    return "Untitled plan";
  }
  return *title;
}

// Status is printed as sent, without trimming, and an empty status stays empty; the preview above
// the list uses plan_status_or_default, which trims and falls back to "draft".
std::string listed_plan_line(const json& plan) {
  const std::string* status = types::json_string_member(plan, "status");
  return listed_plan_title(plan) + " [" + (status ? *status : "draft") + "] (" +
         format_plan_progress(plan_progress(plan)) + "%) \u2014 id: " + plan_id_or_unknown(plan);
}

}  // namespace

const ToolDeclaration LIST_PLANS_TOOL{
    .name = "list_plans",
    .title = "List Plans",
    .description = "List all plans in the workspace/project.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<ListPlansInput>,
    .schema_description = "List plans",
};

// Steps depend on each other: scope before cache key, scoped list before merge, merge before
// selection, selection before the detail fetch.
ToolOutcome run_list_plans(const ListPlansInput& input, const PlanToolHandles& handles) {
  auto resolved = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                     input.workspace_id, input.project_id);
  if (!resolved) return err(std::move(resolved).error());
  const ResolvedScope scope = std::move(resolved).value();
  // Everything below dereferences scope.workspace_id, for the cache key and for resolved_scope, so
  // a missing workspace must stop the call here.
  if (!scope.workspace_id) {
    return err(types::ClientError(
        types::ClientError::Validation{std::string(client::PLAN_LIST_WORKSPACE_REQUIRED)}));
  }
  const std::optional<std::string> query = plan_filter(input.query);
  const std::optional<std::string> status = plan_filter(input.status);
  // Every input that changes the listing has to be part of this text, or two different requests
  // would share one cache entry. Query "auth" with limit 5 and no status gives
  // "query=auth;status=;limit=5".
  const std::string filter = "query=" + query.value_or("") + ";status=" + status.value_or("") +
                             ";limit=" + (input.limit ? std::to_string(*input.limit) : "");
  // Looks at the caller's own argument and not at scope.project_id, because only a project the
  // caller named should switch off the workspace-wide listing. A blank project id counts as not
  // named.
  const bool explicit_project = plan_filter(input.project_id).has_value();

  const client::PlanListQuery listing{scope.workspace_id, scope.project_id, query, status,
                                      input.limit};
  const std::optional<std::string> user_scope = user_scope_key_or_default();
  // The fetch lambda borrows the client and the listing by reference, so it must not be kept
  // beyond this call.
  auto scoped_reply = read_through(
      WarmCacheKind::MemoryPlansHot,
      build_hot_list_cache_key(*scope.workspace_id, user_scope, scope.project_id, "plans", filter),
      user_scope, scope.workspace_id, scope.project_id, kPlanListingCostMs, handles.product,
      [&]() -> Result<json, types::ClientError> {
        auto reply = client::list_plans_request(handles.client, listing);
        if (!reply) return err(std::move(reply).error());
        return reply->take();
      });
  if (!scoped_reply) return err(std::move(scoped_reply).error());
  const json scoped = std::move(scoped_reply).value();

  std::optional<json> workspace_plans;
  if (!explicit_project) {
    // This listing goes straight to the client, not through read_through. A failure leaves
    // workspace_plans empty: the answer then holds the scoped plans alone and reports
    // workspace_plan_fallback_used as false.
    if (auto wide = client::list_workspace_plans_request(handles.client, listing)) {
      workspace_plans = wide->take();
    }
  }
  json plans;
  if (workspace_plans) {
    // The scoped reply comes first because merge_unique_plans keeps the first record of each id,
    // so the scoped copy wins over the workspace copy.
    const json* replies[] = {&scoped, &*workspace_plans};
    plans = json(merge_unique_plans(replies));
  } else {
    plans = scoped;
  }

  std::optional<json> selected;
  if (query) {
    const json* replies[] = {&plans};
    // With a query the result can be none although plans exist. Without one, any non-empty list
    // gives a plan, even if every plan in it is finished.
    selected = select_plan_candidate(replies, *query);
  } else {
    selected = pick_latest_actionable(plans);
  }
  std::optional<json> detail;
  // Tasks are wanted unless the caller says false. A missing id, an id that is not a UUID or a
  // failed fetch leaves detail empty, and the preview falls back to the record from the listing.
  if (input.include_tasks.value_or(true) && selected) {
    if (const std::string* id = types::json_string_member(*selected, "id")) {
      if (auto plan_id = types::Uuid::parse(*id)) {
        if (auto fetched = client::get_plan_request(handles.client, *plan_id, true)) {
          detail = fetched->take();
        }
      }
    }
  }
  // Both branches are the same kind of lvalue, so this binds to one of the two locals without
  // copying the record.
  const std::optional<json>& previewed = detail ? detail : selected;

  // Counts the merged list. The limit is passed to each request separately and the merged list is
  // not cut again. A reply that is not an array counts as 0.
  const std::size_t count = plans.is_array() ? plans.size() : 0;
  std::string text = query ? "Found " + std::to_string(count) + " plans matching '" + *query +
                                 "'.\n\n"
                           : "Found " + std::to_string(count) + " plans.\n\n";
  if (previewed) {
    text += "Latest actionable plan:\n- " + plan_title_or_default(*previewed) + " [" +
            plan_status_or_default(*previewed) + "] (" +
            format_plan_progress(plan_progress(*previewed)) + "%) \u2014 id: " +
            plan_id_or_unknown(*previewed) +
            "\nUse `session(action=\"get_plan\", query=\"...\", include_tasks=true)` to open a "
            "named plan, or omit `query` to open this plan automatically.\n\n";
    // Only a fetched detail gets a tasks section; a listing record used as the preview shows none,
    // even if it carries tasks.
    if (detail) {
      if (auto tasks = render_plan_tasks(*detail, kPlanListingLines)) text += *tasks + "\n";
    }
  }
  if (plans.is_array()) {
    text += "Plans:\n";
    for (std::size_t i = 0; i < plans.size() && i < kPlanListingLines; ++i) {
      text += std::to_string(i + 1) + ". " + listed_plan_line(plans[i]) + "\n";
    }
  }

  // Keys without a value are sent as null instead of being left out, so the shape of the object
  // stays the same. Only resolution_hint, added below, comes and goes.
  json value = {
      {"latest_plan", previewed ? *previewed : json(nullptr)},
      {"latest_plan_id",
       previewed && types::json_string_member(*previewed, "id") != nullptr
           ? json(*types::json_string_member(*previewed, "id"))
           : json(nullptr)},
      {"limit", input.limit ? json(*input.limit) : json(nullptr)},
      {"plans", plans},
      {"query", types::json_or_null(query)},
      {"resolved_scope",
       {{"note", types::json_or_null(scope.note)},
        {"project_id", types::json_or_null(scope.project_id)},
        {"workspace_id", scope.workspace_id->to_string()}}},
      {"scoped_plans", scoped},
      {"status", types::json_or_null(status)},
      {"workspace_plan_fallback_used", workspace_plans.has_value()},
      {"workspace_plans", workspace_plans ? *workspace_plans : json(nullptr)},
  };
  if (!previewed) {
    value["resolution_hint"] =
        "Call session(action=\"get_plan\", query=\"Fix Daily Recap On Dashboard\", "
        "include_tasks=true) to open a named plan.";
  }
  // The scope note goes in front of the finished text, so it is the first line a reader sees.
  if (scope.note) text = *scope.note + "\n" + text;
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

std::shared_ptr<BoundTool> make_list_plans_tool(PlanToolHandles handles) {
  return bind_tool<ListPlansInput>(LIST_PLANS_TOOL, ListPlansTool{std::move(handles)});
}

}  // namespace qx::tools

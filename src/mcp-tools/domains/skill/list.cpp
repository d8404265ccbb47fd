/*
 * Builds the skill listing that the list action shows. The action settles the workspace and
 * project first, then gets the listing either straight from the service, when there is no
 * workspace, or through the warm cache, which is given the same fetch as a callback. A fetch makes
 * up to three service calls, and merge_skill_list_items folds each later reply into the first, so
 * the records of the first call stay in front. The finished JSON is turned into text only after
 * the cache step.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/skills.hpp"
#include "mcp-tools/domains/skill/call.hpp"
#include "mcp-tools/domains/skill/text.hpp"
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// What a hit spares: the listing round trip.
constexpr std::uint64_t kSkillListCostMs = 300;
constexpr std::int32_t kSkillListMatchDefault = 10;

// Every filter of the call, spelled out for the cache key.
std::string skill_list_filter_text(const SkillInput& input) {
  // A call with only status "active" and limit 5 gives
  // "scope=;status=active;category=;query=;personal=;limit=5;target=". An unset is_personal leaves
  // its slot blank, which keeps it apart from an explicit false.
  return "scope=" + input.scope.value_or("") + ";status=" + input.status.value_or("") +
         ";category=" + input.category.value_or("") + ";query=" + input.query.value_or("") +
         ";personal=" + (input.is_personal ? (*input.is_personal ? "true" : "false") : "") +
         ";limit=" + std::to_string(input.limit.value_or(0)) +
         ";target=" + input.target_project.value_or("");
}

Result<json, types::ClientError> skill_list_fetch(const SkillCall& call, const SkillInput& input,
                                                  const std::optional<types::Uuid>& workspace,
                                                  const std::optional<types::Uuid>& project) {
  client::SkillListQuery query;
  query.workspace_id = workspace;
  query.scope = input.scope;
  query.status = input.status;
  query.category = input.category;
  query.query = input.query;
  query.is_personal = input.is_personal;
  query.limit = input.limit;
  query.project_id = project;
  auto reply = client::list_skills(call.handles.client, query);
  if (!reply) return err(std::move(reply).error());
  json listing = reply->take();

  // A project without target_project came from project_id; the listing is then widened by a second
  // call without the project. With target_project in the call, this widening is skipped. A failure
  // here fails the whole fetch, as in the first call.
  if (project && !input.target_project) {
    query.project_id.reset();
    auto wide = client::list_skills(call.handles.client, query);
    if (!wide) return err(std::move(wide).error());
    merge_skill_list_items(listing, wide->get(), input);
  }

  const std::string_view search =
      input.query ? types::trim_white_space(*input.query) : std::string_view();
  if (!search.empty() && workspace) {
    // The clamp runs on 64 bits before the narrowing, so a huge limit cannot wrap: 0 becomes 1 and
    // 5000 becomes 100.
    const std::int32_t limit =
        input.limit ? static_cast<std::int32_t>(std::clamp<std::int64_t>(*input.limit, 1, 100))
                    : kSkillListMatchDefault;
    // The matches only add to the listing; their failure costs nothing.
    json matched = json::array();
    if (auto reply_matched = client::match_skills(call.handles.client, search, workspace, limit)) {
      matched = reply_matched->take();
    }
    // Runs even when the match call failed: merging the empty array adds nothing but still applies
    // the call's limit to the listing.
    merge_skill_list_items(listing, matched, input);
  }
  return listing;
}

}  // namespace

ToolOutcome skill_list_action(const SkillCall& call, const SkillInput& input) {
  const std::optional<types::Uuid> workspace = resolve_skill_workspace(call, input.workspace_id);
  auto project = resolve_skill_target_project(call, input);
  if (!project) return err(std::move(project).error());

  // Captures the locals by reference, so it may only be called while this function is running.
  const WarmCachePrimary primary = [&]() { return skill_list_fetch(call, input, workspace, *project); };
  // The cache key needs a workspace id, so without one the fetch is called directly and nothing
  // goes through the cache.
  if (!workspace) {
    auto listing = primary();
    if (!listing) return err(std::move(listing).error());
    return render_skill_list(*listing);
  }
  std::optional<std::string> user_scope = user_scope_key_or_default();
  // The key is built before the next statement moves user_scope away; swapping the two would build
  // it from a moved-from value.
  std::string key = build_hot_list_cache_key(*workspace, user_scope, *project, "skills",
                                             skill_list_filter_text(input));
  auto listing = read_through(WarmCacheKind::SkillsHot, std::move(key), std::move(user_scope),
                              workspace, *project, kSkillListCostMs, call.handles.product_layer,
                              primary);
  if (!listing) return err(std::move(listing).error());
  return render_skill_list(*listing);
}

}  // namespace qx::tools

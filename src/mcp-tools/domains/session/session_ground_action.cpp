#include "mcp-tools/domains/session/session_ground_action.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp-client/calls/coordination.hpp"
#include "mcp-client/calls/feeds.hpp"
#include "mcp-client/calls/lessons.hpp"
#include "mcp-client/calls/media.hpp"
#include "mcp-client/calls/session.hpp"
#include "mcp-client/calls/session_recall.hpp"
#include "mcp-client/calls/skills.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/coordination/coordination_notices.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/grounding/recall_supplements.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/domains/init/team_block.hpp"
#include "mcp-tools/domains/plans/recall_rendering.hpp"
#include "mcp-tools/domains/session/ground_bundle.hpp"
#include "mcp-tools/domains/session/session_vcs_workers.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using types::ClientError;
using JsonOutcome = Result<types::JsonValue, ClientError>;

constexpr std::int64_t kGroundSourceLimit = 5;
constexpr std::size_t kGroundFeedItemsKept = 5;
constexpr auto kGroundFeedDeadline = std::chrono::seconds(2);
constexpr std::string_view kLessonWarningsFallbackDetail =
    "GET /lessons/warnings returned 404; lessons listed from memory events";

std::optional<std::string> ground_anchor_text(const SessionInput& input) {
  const std::optional<std::string>& candidate =
      input.user_message ? input.user_message : input.query;
  if (!candidate) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*candidate);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool ground_lessons_endpoint_missing(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

// What the six lookups of one call hand back, before their failures are
// settled.
struct GroundFanOut {
  Result<json, ClientError> recall = json::object();
  SupplementResults supplements{std::vector<json>{}, std::vector<json>{}};
  JsonOutcome lessons = types::JsonValue(json::object());
  JsonOutcome skills = types::JsonValue(json::object());
  JsonOutcome media = types::JsonValue(json::array());
  std::string team_text;
};

struct GroundBranchArgs {
  client::McpClient client;
  std::string anchor;
  ResolvedScope scope;
  bool search_decisions = true;
  bool search_docs = true;
};

Result<json, ClientError> ground_recall_branch(const GroundBranchArgs& args) {
  client::SessionRecallRequest request;
  request.query = args.anchor;
  request.workspace_id = args.scope.workspace_id;
  request.project_id = args.scope.project_id;
  request.include_related = true;
  request.include_decisions = true;
  return client::client_session_recall(args.client, request);
}

SupplementResults ground_supplement_branch(const GroundBranchArgs& args) {
  return fetch_recall_supplements(args.anchor, kGroundSourceLimit, kGroundSourceLimit, args.client,
                                  args.scope.workspace_id, args.scope.project_id,
                                  args.search_decisions, args.search_docs);
}

JsonOutcome ground_skills_branch(const GroundBranchArgs& args) {
  client::SkillListQuery query;
  query.workspace_id = args.scope.workspace_id;
  query.project_id = args.scope.project_id;
  query.query = args.anchor;
  query.limit = kGroundSourceLimit;
  return client::list_skills(args.client, query);
}

JsonOutcome ground_media_branch(const GroundBranchArgs& args) {
  client::WorkspaceContentQuery query;
  query.workspace_id = args.scope.workspace_id;
  query.project_id = args.scope.project_id;
  query.limit = kGroundSourceLimit;
  return client::list_workspace_content(args.client, query);
}

// The five request branches go to the blocking pool, so their requests are
// in flight together; the team block runs here meanwhile. Without a runtime
// they run in turn.
GroundFanOut run_ground_fan_out(const GroundBranchArgs& args, const SessionToolHandles& handles,
                                const SessionInput& input) {
  const auto team = [&] {
    TeamBlockRequest request;
    request.account_mode = input.account_mode;
    request.topic_query = args.anchor;
    return build_team_context_block(team_block_services_for_process(args.client, handles.sessions),
                                    request);
  };
  GroundFanOut out;
  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    out.recall = ground_recall_branch(args);
    out.supplements = ground_supplement_branch(args);
    out.lessons = fetch_lesson_warnings(args.client, args.anchor, args.scope);
    out.skills = ground_skills_branch(args);
    out.media = ground_media_branch(args);
    out.team_text = team();
    return out;
  }
  auto recall = runtime->spawn_blocking([args] { return ground_recall_branch(args); });
  auto supplements = runtime->spawn_blocking([args] { return ground_supplement_branch(args); });
  auto lessons = runtime->spawn_blocking(
      [args] { return fetch_lesson_warnings(args.client, args.anchor, args.scope); });
  auto skills = runtime->spawn_blocking([args] { return ground_skills_branch(args); });
  auto media = runtime->spawn_blocking([args] { return ground_media_branch(args); });
  out.team_text = team();
  out.recall = recall.join();
  out.supplements = supplements.join();
  out.lessons = lessons.join();
  out.skills = skills.join();
  out.media = media.join();
  return out;
}

std::vector<types::JsonValue> ground_media_items(const json& reply) {
  const json* items = &reply;
  if (reply.is_object()) {
    const auto found = reply.find("items");
    if (found == reply.end()) return {};
    items = &*found;
  }
  if (!items->is_array()) return {};
  return {items->begin(), items->end()};
}

// Failures become empty values, each with its debug line; a failed search
// marks the recall's supplements unavailable once.
void settle_ground_fan_out(GroundFanOut& fan_out, GroundSources& sources,
                           std::vector<json>& decisions, std::vector<json>& docs) {
  if (fan_out.recall) {
    sources.recall = std::move(fan_out.recall).value();
  } else {
    spdlog::debug("session ground: recall failed: {}", types::to_string(fan_out.recall.error()));
    sources.recall = json::object();
  }
  SupplementResults& supplements = fan_out.supplements;
  if (!supplements.decisions || !supplements.docs) mark_supplements_unavailable(*sources.recall);
  if (supplements.decisions) {
    decisions = std::move(supplements.decisions).value();
  } else {
    spdlog::debug("session ground: decision augmentation failed: {}",
                  types::to_string(supplements.decisions.error()));
  }
  if (supplements.docs) {
    docs = std::move(supplements.docs).value();
  } else {
    spdlog::debug("session ground: doc augmentation failed: {}",
                  types::to_string(supplements.docs.error()));
  }
  if (fan_out.lessons) {
    sources.lessons = std::move(fan_out.lessons).value();
  } else {
    spdlog::debug("session ground: lessons failed: {}", types::to_string(fan_out.lessons.error()));
    sources.lessons = json::object();
  }
  if (fan_out.skills) {
    sources.skills = std::move(fan_out.skills).value();
  } else {
    spdlog::debug("session ground: skills list failed: {}",
                  types::to_string(fan_out.skills.error()));
    sources.skills = json::object();
  }
  if (fan_out.media) {
    sources.recent_media = ground_media_items(fan_out.media.value().get());
  } else {
    spdlog::debug("session ground: recent media fetch failed: {}",
                  types::to_string(fan_out.media.error()));
  }
  sources.team_text = std::move(fan_out.team_text);
}

bool supplements_marked_unavailable(const json& recall) {
  const std::string* status = types::json_string_member(recall, "supplemental_status");
  return status != nullptr && *status == "unavailable";
}

std::optional<std::string> ground_session_id(
    const SessionInput& input, const std::optional<session::SessionSnapshot>& snapshot) {
  if (input.session_id) {
    const std::string_view trimmed = types::trim_white_space(*input.session_id);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (snapshot && snapshot->session_id) return snapshot->session_id;
  return std::nullopt;
}

std::string ground_coordination_text(const client::McpClient& client, const ResolvedScope& scope,
                                     const std::optional<std::string>& session_id) {
  client::CoordinationInboxQuery query;
  query.workspace_id = scope.workspace_id;
  query.project_id = scope.project_id;
  query.session_id = session_id;
  query.limit = kGroundSourceLimit;
  auto reply = client::coordination_inbox(client, query);
  if (!reply) return {};
  return render_coordination_notices(reply->get(), scope.project_id);
}

// `data` must be an object holding `items` when the reply has it; otherwise
// the reply's own `items`. The first five of that array.
std::vector<types::JsonValue> ground_feed_items(const json& reply) {
  if (!reply.is_object()) return {};
  const json* holder = &reply;
  if (const auto data = reply.find("data"); data != reply.end()) {
    if (!data->is_object()) return {};
    holder = &*data;
  }
  const auto items = holder->find("items");
  if (items == holder->end() || !items->is_array()) return {};
  std::vector<types::JsonValue> out;
  for (const json& item : *items) {
    if (out.size() == kGroundFeedItemsKept) break;
    out.emplace_back(item);
  }
  return out;
}

// A reply later than the deadline is dropped; its request runs to its end.
std::vector<types::JsonValue> ground_feed_list(const client::McpClient& client,
                                               const ResolvedScope& scope,
                                               const std::string& anchor) {
  if (!scope.workspace_id) return {};
  const auto request = [client, workspace = *scope.workspace_id, project = scope.project_id,
                        anchor] {
    return client::ground_feeds(client, workspace, project, anchor,
                                static_cast<std::uint16_t>(kGroundSourceLimit));
  };
  std::optional<JsonOutcome> reply;
  if (types::Runtime* runtime = types::Runtime::current()) {
    reply = runtime->spawn_blocking(request).join_for(types::Deadline::after(kGroundFeedDeadline));
  } else {
    reply = request();
  }
  if (!reply || !*reply) return {};
  return ground_feed_items((*reply)->get());
}

}  // namespace

Result<types::JsonValue, ClientError> fetch_lesson_warnings(const client::McpClient& client,
                                                            std::string_view anchor_text,
                                                            const ResolvedScope& scope) {
  const auto [workspace, project] =
      client::body_scope(scope.workspace_id, scope.project_id, client.effective_config());
  std::vector<std::string> params;
  client::push_query_param(params, "user_message", std::string(anchor_text));
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (project) params.push_back("project_id=" + project->to_string());
  params.push_back("limit=" + std::to_string(kGroundSourceLimit));
  const std::string path = client::path_with_query("/lessons/warnings", params);

  auto reply = client.get<types::JsonValue>(path);
  if (reply) {
    if (reply->get().is_object()) reply->get()["source"] = "lessons_warnings";
    return reply;
  }
  if (!ground_lessons_endpoint_missing(reply.error())) return reply;
  auto listed = client::search_lessons_with_fallback(
      client, std::string(anchor_text), kGroundSourceLimit, scope.workspace_id, scope.project_id);
  if (!listed) return listed;
  if (json& value = listed->get(); value.is_object()) {
    value["source"] = "memory_events";
    value["degraded"] = json::array(
        {json{{"source", "lessons_warnings"}, {"detail", kLessonWarningsFallbackDetail}}});
  }
  return listed;
}

ToolOutcome session_ground(const SessionToolHandles& handles, const SessionInput& input) {
  const std::optional<std::string> anchor = ground_anchor_text(input);
  if (!anchor) return err(ClientError(ClientError::Validation{std::string(kGroundAnchorRequired)}));
  auto resolved = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                     input.workspace_id, input.project_id);
  if (!resolved) return err(std::move(resolved).error());
  const ResolvedScope& scope = *resolved;
  const std::optional<std::string> user_scope = user_scope_key_or_default();

  const GroundBranchArgs args{handles.client, *anchor, scope, input.include_decisions != false,
                              input.include_related != false};
  GroundFanOut fan_out = run_ground_fan_out(args, handles, input);
  GroundSources sources;
  std::vector<json> decisions;
  std::vector<json> docs;
  settle_ground_fan_out(fan_out, sources, decisions, docs);

  json& recall = *sources.recall;
  const bool supplements_unavailable = supplements_marked_unavailable(recall);
  fetch_recall_evidence_supplements(*anchor, decisions, docs, handles.client, recall,
                                    scope.workspace_id, scope.project_id);
  if (supplements_unavailable) mark_supplements_unavailable(recall);

  SupplementalMatches matches = split_supplemental_matches(recall);
  sources.decision_matches.assign(matches.decisions.begin(), matches.decisions.end());
  sources.doc_matches.assign(matches.docs.begin(), matches.docs.end());

  std::optional<session::SessionSnapshot> snapshot;
  if (handles.sessions) snapshot = handles.sessions->snapshot_state();
  std::optional<std::string> folder;
  if (snapshot) folder = folder_on_this_disk(snapshot->folder_path);
  if (folder) sources.git_text = git_recent_changes(*folder);

  const std::optional<std::string> session_id = ground_session_id(input, snapshot);
  // A copy: the bundle shows the recall as the service sent it.
  sources.selection = select_grounding_evidence(
      json(recall), session_id,
      grounding_selection_mode(user_scope, scope.workspace_id, scope.project_id));

  sources.coordination_text = ground_coordination_text(handles.client, scope, session_id);
  sources.feed_items = ground_feed_list(handles.client, scope, *anchor);

  types::ToolResult reply = assemble_ground_bundle(std::move(sources));
  if (folder) session::clear_grounding_unread(*folder);
  return reply;
}

}  // namespace qx::tools

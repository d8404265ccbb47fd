/*
 * Builds the text of a context pack piece by piece and then the JSON object that goes with it. The
 * text is appended in reading order, so the order of the steps is the layout the caller sees. The
 * response is changed on the way, when a VCS context arrives, and both the local store and the
 * JSON object are made from it after that. Along the way the side tasks are joined, and the
 * grounding state of the folder is saved.
 */
#include "mcp-tools/domains/context/context_pack.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/records/context_nested.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/context/context_reply_cache.hpp"
#include "mcp-tools/domains/context/context_sections.hpp"
#include "mcp-tools/domains/context/context_team.hpp"
#include "mcp-tools/domains/context/context_vcs_section.hpp"
#include "mcp-tools/domains/init/agent_reminders.hpp"
#include "mcp-tools/domains/init/restore_render.hpp"
#include "mcp-tools/domains/init/scope_block.hpp"
#include "mcp-tools/domains/init/team_block.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;

}  // namespace

std::string context_pressure_line(const client::ContextPressure& pressure, bool compact) {
  // A missing number is written as a word, so the line keeps its shape: level "high" with 90000
  // tokens and no threshold reads "level=high tokens=90000 threshold=default".
  const std::string tokens = pressure.tokens ? std::to_string(*pressure.tokens) : "unknown";
  const std::string threshold =
      pressure.threshold ? std::to_string(*pressure.threshold) : "default";
  const std::string head =
      "[CONTEXT_PRESSURE] level=" + pressure.level + " tokens=" + tokens + " threshold=" + threshold;
  if (compact) {
    return "\n" + head +
           ". Save a session_snapshot before compaction. After compaction call init(..., "
           "is_post_compact=true) or session(action=\"restore_context\", "
           "trigger=\"manual_post_compact\").";
  }
  return "\n\n" + head +
         "\nSave a `session_snapshot` before compaction. If hooks are unavailable after "
         "compaction, call `init(folder_path=\"...\", is_post_compact=true)` or "
         "`session(action=\"restore_context\", trigger=\"manual_post_compact\")` to restore from "
         "snapshots/transcripts.\n";
}

ContextReply render_context_pack(const ContextHandles& h, const ContextTurnState& turn,
                                 PackInputs in, ContextSubtasks& tasks) {
  const types::ClientConfig config = h.client.effective_config();
  // Every output format other than Full gets the compact wording.
  const bool compact = config.output_format != types::OutputFormat::Full;
  client::ContextResponse& response = in.response;

  std::string grounding_text = render_grounding_block(in.grounding.hits, compact);
  // The notice follows the rendered block and does not replace it, so hits that did arrive are
  // still shown.
  if (in.grounding.status == "unavailable") grounding_text += GROUNDING_UNAVAILABLE_NOTICE;

  // Opening.
  std::string pack;
  if (in.served_from_cache) pack += warm_cache_line(in.cache_age_ms);
  if (!in.checkout_confirmed) pack += PACK_CHECKOUT_SCOPE_WARNING;
  if (in.restore) {
    // A restore reply that renders to nothing adds no text here, yet it is still put into the
    // structured object at the end.
    if (auto restored = render_post_compaction_restore(in.restore->get(), false)) {
      pack += *restored;
      pack += "\n";
    }
  }

  // Sections, with the team block made before them.
  TeamBlockRequest team_request;
  team_request.account_mode = turn.input.account_mode;
  team_request.topic_query = turn.input.user_message;
  team_request.concise = turn.concise_text;
  const std::string team_block = build_team_context_block(h.services->team, team_request);
  const ContextSectionsInput sections{
      .response = response,
      .user_message = turn.input.user_message,
      .project_confirmed = turn.scope.project_confirmed,
      .workspace_id = turn.scope.workspace_id,
      .project_id = turn.scope.project_id,
      .request_folder = turn.scope.folder,
      .folder_path = turn.input.folder_path,
      .concise_text = turn.concise_text,
      .codex_like_client = turn.client_kind == ClientKind::CodexLike,
      .agentic_tool_surface =
          config.tool_surface_profile == types::ToolSurfaceProfile::AdaptiveAgentic,
      .include_structured_content = types::current_settings().include_structured_content,
      .grounding_text = grounding_text,
      .team_block = team_block,
  };
  append_context_sections(pack, sections, compact);

  // Closing.
  if (response.pressure && is_high_pressure_level(response.pressure->level)) {
    // Pressure below a high level adds no text; it stays in the response from which the structured
    // object is made.
    pack += context_pressure_line(*response.pressure, compact);
  }
  if (auto changes = join_git_recent_changes_task(tasks, in.subtask_wait)) pack += *changes;
  // Decided from the response before the VCS context is put into it, and handed to the join
  // whether true or false, so the join is called either way.
  const bool want_vcs =
      vcs_fan_out_wanted(response, turn.scope.workspace_id, turn.scope.project_id);
  // The join keeps only a context with entries.
  if (auto vcs = join_vcs_context_task(tasks, in.subtask_wait, want_vcs)) {
    pack += render_vcs_context_section(*vcs, compact);
    // Moved only after the section has been rendered from it. The response has to hold it before
    // the store and the structured object below, or both would miss what the text shows.
    response.vcs_context = std::move(*vcs);
  }
  // The reminders go out while the session snapshot counts 0 or 1 context calls and stop at 2;
  // concise text never gets them.
  if (!turn.concise_text && turn.scope.snapshot.context_calls < 2) {
    pack += "\n\n";
    pack += SEARCH_FIRST_REMINDER;
    if (turn.client_kind == ClientKind::Windsurf) {
      pack += "\n\n";
      pack += WINDSURF_REMINDER;
    }
  }
  // All three conditions are needed: a pack whose checkout was not confirmed, or whose caller has
  // no identity, is not stored. The identity is dereferenced below, so its test must stay.
  if (turn.cache_eligible && in.checkout_confirmed && turn.caller_identity) {
    store_local_context_pack(turn.scope.workspace_id, turn.scope.project_id,
                             *turn.caller_identity, in.first_base_identity,
                             turn.input.user_message, response, pack);
    // The base identity can differ from the first one once the reply has brought a grounding
    // handle. The pack is then stored under both, so a lookup by either can find it; when they are
    // equal, one store is enough.
    if (turn.base_request_identity != in.first_base_identity) {
      store_local_context_pack(turn.scope.workspace_id, turn.scope.project_id,
                               *turn.caller_identity, turn.base_request_identity,
                               turn.input.user_message, response, pack);
    }
  }
  // Added after the store, so the stored pack does not carry these notices and they appear only in
  // this reply.
  if (!in.coordination_notices.empty()) append_coordination_notices(pack, in.coordination_notices);

  // The grounding state of the folder; a remote caller's folder is only a
  // name it gave, not a folder of this disk to record anything for.
  const std::optional<std::string> bound =
      folder_on_this_disk(h.sessions->snapshot_state().folder_path);
  const std::optional<std::string> folder = bound ? bound : turn.scope.folder;
  // The folder bound to the session comes first, and the turn's own folder is the fallback. With
  // neither, or with an empty path, nothing is saved.
  if (folder && !folder->empty()) {
    GroundingSummary summary;
    // With grounding switched off the state is still saved, with a default-constructed summary in
    // place of one made from the hits.
    if (grounding_enabled()) summary = summarize_grounding_hits(in.grounding.hits);
    h.services->save_grounding_state(*folder, summary);
  }

  // The structured object.
  Json structured = client::context_response_to_value(response);
  insert_resolved_scope(structured, turn.scope.workspace_id, turn.scope.project_id);
  // Setting a key by name on a JSON array or plain value throws in nlohmann::json, so the extra
  // fields are added only to an object.
  if (structured.is_object()) {
    structured["grounding_retrieval"] = grounding_shadow_summary_json(in.grounding);
    structured["grounding_freshness"] =
        grounding_summary_json(summarize_grounding_hits(in.grounding.hits));
    structured["grounding_hits"] = grounding_hits_to_json(in.grounding.hits);
    // This key and the next exist only when the turn has such a reply; the three grounding keys
    // are set for every object.
    if (in.coordination_reply) structured["coordination_inbox"] = in.coordination_reply->get();
    if (in.restore) structured["post_compact_restore"] = in.restore->get();
  }
  return ContextReply{std::move(pack), std::move(structured)};
}

}  // namespace qx::tools

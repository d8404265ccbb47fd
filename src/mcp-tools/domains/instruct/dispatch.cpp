#include "mcp-tools/domains/instruct/dispatch.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-client/calls/flash.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/instruct/results.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using types::ClientError;
using types::Uuid;

ClientError instruct_refusal(std::string message) {
  return ClientError(ClientError::Validation{std::move(message)});
}

// A non-negative JSON integer member of an object reply; 0 for anything
// else, so a reply short of what is read is not an error.
std::uint64_t instruct_count(const nlohmann::json& reply, const char* member) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find(member);
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return 0;
}

// NOT_FOUND and VALIDATION_ERROR mean the service holds nothing for the
// session yet.
bool instruct_empty_cache_error(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && (http->code == types::ApiErrorCode::NotFound ||
                             http->code == types::ApiErrorCode::ValidationError);
}

std::string instruct_action_list() {
  std::string out;
  for (std::string_view action : INSTRUCT_ACTIONS) {
    if (!out.empty()) out += ", ";
    out += action;
  }
  return out;
}

ToolOutcome instruct_reply(std::string text, types::JsonValue&& reply) {
  return tool_result_from_text_and_json(std::move(text), std::move(reply.get()));
}

ToolOutcome run_instruct_get(const InstructCall& call) {
  const InstructScope& scope = call.scope;
  if (!scope.workspace) return instruct_empty_entries_result(call.session_id, {}, {});
  client::FlashGetBody body{.workspace_id = instruct_request_workspace(call),
                            .project_id = scope.project,
                            .session_id = call.session_id,
                            .limit = call.input.limit};
  auto reply = client::flash_get(call.handles.client, body);
  if (!reply) {
    const ClientError& error = reply.error();
    if (instruct_empty_cache_error(error)) {
      return instruct_empty_entries_result(call.session_id, scope.workspace, scope.project);
    }
    if (is_access_drift_error(error)) {
      return instruct_drift_entries_result(call.session_id, scope.workspace, scope.project);
    }
    return err(std::move(reply).error());
  }
  nlohmann::json& value = reply->get();
  std::size_t count = 0;
  if (value.is_object()) {
    const auto entries = value.find("entries");
    if (entries != value.end() && entries->is_array()) count = entries->size();
  }
  if (scope.project) {
    return instruct_reply("Loaded " + std::to_string(count) + " instruction entries.",
                          std::move(*reply));
  }
  if (value.is_object()) {
    value["scope_status"] = "workspace_only";
    value["scope_hint"] = INSTRUCT_WORKSPACE_ONLY_SCOPE_HINT;
  }
  return instruct_reply("Loaded " + std::to_string(count) +
                            " workspace/global instruction entries. Project-scoped entries were "
                            "intentionally withheld because project_id was omitted.",
                        std::move(*reply));
}

client::FlashSessionBody instruct_session_body(const InstructCall& call) {
  return {.workspace_id = instruct_request_workspace(call), .session_id = call.session_id};
}

ToolOutcome run_instruct_bootstrap(const InstructCall& call) {
  auto reply = client::flash_bootstrap(call.handles.client, instruct_session_body(call));
  if (!reply) return err(std::move(reply).error());
  const std::uint64_t version = instruct_count(reply->get(), "version");
  return instruct_reply("Session bootstrapped (version " + std::to_string(version) + ").",
                        std::move(*reply));
}

ToolOutcome run_instruct_push(const InstructCall& call) {
  client::FlashPushBody body{.workspace_id = instruct_request_workspace(call),
                             .session_id = call.session_id,
                             .entries = call.input.entries.value_or(std::vector<FlashEntryInput>{}),
                             .increment_turn = call.input.increment_turn,
                             .force_version_bump = call.input.force_version_bump};
  auto reply = client::flash_push(call.handles.client, body);
  if (!reply) return err(std::move(reply).error());
  const std::uint64_t accepted = instruct_count(reply->get(), "accepted");
  const std::uint64_t suppressed = instruct_count(reply->get(), "suppressed");
  return instruct_reply("Pushed instruction entries (accepted " + std::to_string(accepted) +
                            ", suppressed " + std::to_string(suppressed) + ").",
                        std::move(*reply));
}

ToolOutcome run_instruct_ack(const InstructCall& call) {
  client::FlashAckBody body{.workspace_id = instruct_request_workspace(call),
                            .session_id = call.session_id,
                            .ids = call.input.ids.value_or(std::vector<std::string>{})};
  auto reply = client::flash_ack(call.handles.client, body);
  if (!reply) return err(std::move(reply).error());
  const std::uint64_t acked = instruct_count(reply->get(), "acked");
  return instruct_reply("Acknowledged " + std::to_string(acked) + " instruction entries.",
                        std::move(*reply));
}

ToolOutcome run_instruct_clear(const InstructCall& call) {
  auto reply = client::flash_clear(call.handles.client, instruct_session_body(call));
  if (!reply) return err(std::move(reply).error());
  return instruct_reply("Cleared session instruction state.", std::move(*reply));
}

ToolOutcome run_instruct_stats(const InstructCall& call) {
  auto reply = client::flash_stats(call.handles.client, instruct_session_body(call));
  if (!reply) {
    const ClientError& error = reply.error();
    if (instruct_empty_cache_error(error)) {
      return instruct_empty_stats_result(call.session_id, call.scope.workspace);
    }
    if (is_access_drift_error(error)) {
      return instruct_drift_stats_result(call.session_id, call.scope.workspace);
    }
    return err(std::move(reply).error());
  }
  const std::uint64_t version = instruct_count(reply->get(), "version");
  const std::uint64_t instructions = instruct_count(reply->get(), "instruction_count");
  return instruct_reply("Session stats loaded (version " + std::to_string(version) +
                            ", instructions " + std::to_string(instructions) + ").",
                        std::move(*reply));
}

ToolOutcome run_instruct_checkpoint(const InstructCall& call) {
  auto reply = client::flash_checkpoint(call.handles.client, instruct_session_body(call));
  if (!reply) return err(std::move(reply).error());
  const std::uint64_t version = instruct_count(reply->get(), "version");
  return instruct_reply("Checkpoint saved (version " + std::to_string(version) + ").",
                        std::move(*reply));
}

ToolOutcome run_instruct_verify(const InstructCall& call) {
  client::FlashVerifyBody body{.workspace_id = instruct_request_workspace(call),
                               .session_id = call.session_id,
                               .expected_version = call.input.expected_version};
  auto reply = client::flash_verify(call.handles.client, body);
  if (!reply) return err(std::move(reply).error());
  const nlohmann::json& value = reply->get();
  bool verified = false;
  std::string source = "unknown";
  if (value.is_object()) {
    const auto v = value.find("verified");
    if (v != value.end() && v->is_boolean()) verified = v->get<bool>();
    const auto s = value.find("source");
    if (s != value.end() && s->is_string()) source = s->get<std::string>();
  }
  return instruct_reply(std::string("Checkpoint verification: ") +
                            (verified ? "passed" : "failed") + " (source: " + source + ").",
                        std::move(*reply));
}

using InstructAction = ToolOutcome (*)(const InstructCall&);

// Indexed as INSTRUCT_ACTIONS.
constexpr InstructAction kInstructActionRuns[] = {
    run_instruct_bootstrap, run_instruct_get,   run_instruct_push,       run_instruct_ack,
    run_instruct_clear,     run_instruct_stats, run_instruct_checkpoint, run_instruct_verify,
};
static_assert(std::size(kInstructActionRuns) == std::size(INSTRUCT_ACTIONS));

Result<std::optional<Uuid>, ClientError> instruct_optional_uuid(
    const std::optional<std::string>& text, std::string_view refusal) {
  if (!text) return std::optional<Uuid>();
  auto parsed = Uuid::parse(*text);
  if (!parsed) return err(instruct_refusal(std::string(refusal)));
  return std::optional<Uuid>(*parsed);
}

}  // namespace

InstructScope resolve_instruct_scope(const InstructScopeFacts& facts) {
  const session::SessionSnapshot& session = facts.session;
  const bool inherit = !facts.request_has_credential && session.session_id &&
                       *session.session_id == facts.session_id;
  if (!inherit) return InstructScope{facts.workspace_id, facts.project_id};

  const std::optional<Uuid> default_workspace =
      Uuid::parse_optional(facts.config.default_workspace_id);
  const std::optional<Uuid> default_project = Uuid::parse_optional(facts.config.default_project_id);

  InstructScope scope;
  scope.workspace = facts.workspace_id ? facts.workspace_id
                    : session.workspace_id ? session.workspace_id
                                           : default_workspace;
  if (facts.project_id) {
    scope.project = facts.project_id;
  } else if (facts.workspace_id) {
    // A project is carried over only with the workspace it belongs to.
    if (session.workspace_id) {
      if (*session.workspace_id == *facts.workspace_id) scope.project = session.project_id;
    } else if (default_workspace && *default_workspace == *facts.workspace_id) {
      scope.project = default_project;
    }
  } else if (session.workspace_id || session.project_id) {
    scope.project = session.project_id;
  } else {
    scope.project = default_project;
  }
  return scope;
}

std::optional<Uuid> instruct_request_workspace(const InstructCall& call) {
  if (call.scope.workspace) return call.scope.workspace;
  const types::ClientConfig stored = call.handles.client.config();
  if (stored.gateway_mode) return std::nullopt;
  return Uuid::parse_optional(stored.default_workspace_id);
}

ToolOutcome dispatch_instruct_action(const InstructToolHandles& handles, const FlashInput& input) {
  const std::string action = types::unicode_lowercase(input.action);
  auto workspace_id = instruct_optional_uuid(input.workspace_id, "Invalid workspace_id");
  if (!workspace_id) return err(std::move(workspace_id).error());
  auto project_id = instruct_optional_uuid(input.project_id, "Invalid project_id");
  if (!project_id) return err(std::move(project_id).error());
  const std::string session_id(
      input.session_id ? types::trim_white_space(*input.session_id) : std::string_view());
  if (session_id.empty()) return err(instruct_refusal("session_id is required"));

  const session::SessionSnapshot snapshot =
      handles.sessions ? handles.sessions->snapshot_state() : session::SessionSnapshot{};
  const types::ClientConfig config = handles.client.effective_config();
  const auto auth = client::current_request_auth();
  const bool has_credential = auth && auth->credential.has_value();

  InstructCall call{.handles = handles,
                    .input = input,
                    .session_id = session_id,
                    .scope = resolve_instruct_scope({.workspace_id = *workspace_id,
                                                     .project_id = *project_id,
                                                     .session_id = session_id,
                                                     .session = snapshot,
                                                     .config = config,
                                                     .request_has_credential = has_credential})};

  const auto* found = std::find(std::begin(INSTRUCT_ACTIONS), std::end(INSTRUCT_ACTIONS), action);
  if (found == std::end(INSTRUCT_ACTIONS)) {
    return err(instruct_refusal("Unknown action: " + action +
                                ". Available actions: " + instruct_action_list()));
  }
  return kInstructActionRuns[found - std::begin(INSTRUCT_ACTIONS)](call);
}

}  // namespace qx::tools

#include "mcp-tools/domains/instruct/results.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kInstructMissingHint =
    "No workspace scope is initialized. Run init(folder_path=\"...\") to enable instruction "
    "delivery for this session.";
constexpr std::string_view kInstructEmptyEntriesHint =
    "Session has no instruction entries yet. They appear here after init/context populates the "
    "cache.";
constexpr std::string_view kInstructEmptyStatsHint = "Session has no instruction state yet.";

// The listings' drift hint ends with "to rebind this session."; the
// entries reply says on that instruct does nothing until the agent does.
std::string instruct_entries_drift_hint(const std::optional<types::Uuid>& workspace) {
  std::string hint = workspace_drift_hint(workspace);
  if (!hint.empty() && hint.back() == '.') hint.pop_back();
  hint += " \u2014 instruct stays inert until then.";
  return hint;
}

types::ToolResult instruct_entries_reply(std::string text_head, std::string_view session_id,
                                         const std::optional<types::Uuid>& workspace,
                                         const std::optional<types::Uuid>& project,
                                         std::string_view scope_status, std::string hint) {
  json value = {{"entries", json::array()},
                {"session_id", session_id},
                {"workspace_id", types::json_or_null(workspace)},
                {"project_id", types::json_or_null(project)},
                {"scope_status", scope_status},
                {"bootstrapped", false},
                {"hint", hint}};
  return tool_result_from_text_and_json(std::move(text_head) + " " + hint, std::move(value));
}

types::ToolResult instruct_stats_reply(std::string text_head, std::string_view session_id,
                                       const std::optional<types::Uuid>& workspace,
                                       std::string_view scope_status, std::string hint) {
  json value = {{"version", 0},
                {"instruction_count", 0},
                {"session_id", session_id},
                {"workspace_id", types::json_or_null(workspace)},
                {"scope_status", scope_status},
                {"bootstrapped", false},
                {"hint", hint}};
  return tool_result_from_text_and_json(std::move(text_head) + " " + hint, std::move(value));
}

}  // namespace

types::ToolResult instruct_empty_entries_result(std::string_view session_id,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<types::Uuid>& project) {
  std::string_view status = "missing";
  std::string hint(kInstructMissingHint);
  if (workspace && project) {
    status = "empty";
    hint = kInstructEmptyEntriesHint;
  } else if (workspace) {
    status = "workspace_only";
    hint = "No workspace/global instruction entries are available. " +
           std::string(INSTRUCT_WORKSPACE_ONLY_SCOPE_HINT);
  }
  return instruct_entries_reply("Loaded 0 instruction entries.", session_id, workspace, project,
                                status, std::move(hint));
}

types::ToolResult instruct_drift_entries_result(std::string_view session_id,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<types::Uuid>& project) {
  return instruct_entries_reply("Loaded 0 instruction entries (workspace access drift).",
                                session_id, workspace, project, "drift",
                                instruct_entries_drift_hint(workspace));
}

types::ToolResult instruct_empty_stats_result(std::string_view session_id,
                                              const std::optional<types::Uuid>& workspace) {
  return instruct_stats_reply("Session stats loaded (version 0, instructions 0).", session_id,
                              workspace, workspace ? "empty" : "missing",
                              std::string(workspace ? kInstructEmptyStatsHint
                                                    : kInstructMissingHint));
}

types::ToolResult instruct_drift_stats_result(std::string_view session_id,
                                              const std::optional<types::Uuid>& workspace) {
  return instruct_stats_reply("Session stats unavailable (workspace access drift).", session_id,
                              workspace, "drift", workspace_drift_hint(workspace));
}

}  // namespace qx::tools

/*
 * Reads a project's indexing history from the service and reports how many entries came back. The
 * project is resolved first; its id and the input's filters then form the request path, and a
 * failure of either step is returned as the outcome. The count is taken from the reply itself, so
 * it covers the entries in this reply and is not a total over further pages.
 */
#include "mcp-tools/domains/project/history_actions.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

// Clamps from below only: a page of 0 or -3 goes out as `page=1`, while 50 stays `page=50`.
void history_push_count(std::vector<std::string>& params, std::string_view name,
                        std::optional<std::int64_t> value) {
  if (!value) return;
  params.push_back(std::string(name) + "=" + std::to_string(std::max<std::int64_t>(*value, 1)));
}

}  // namespace

std::string index_history_path(const types::Uuid& project_id, const ProjectInput& input) {
  std::vector<std::string> params;
  history_push_count(params, "page", input.page);
  history_push_count(params, "limit", input.page_size);
  client::push_encoded_param(params, "since", input.since);
  client::push_encoded_param(params, "until", input.until);
  client::push_encoded_param(params, "machine_id", input.machine_id);
  client::push_encoded_param(params, "branch", input.branch);
  return client::path_with_query("/projects/" + project_id.to_string() + "/index/history", params);
}

std::size_t index_history_entry_count(const nlohmann::json& reply) {
  if (reply.is_array()) return reply.size();
  if (!reply.is_object()) return 0;
  // A key holding something other than an array is passed over, so {"entries": null, "history":
  // [a, b]} counts 2.
  for (const std::string_view key : {"entries", "history"}) {
    const nlohmann::json* list = types::json_member(reply, key);
    if (list != nullptr && list->is_array()) return list->size();
  }
  return 0;
}

ToolOutcome run_project_index_history(const ProjectCall& call) {
  auto project = resolve_read_only_project_scope(
      call.handles, "index_history", call.scope.effective_folder_path,
      call.scope.effective_workspace, call.scope.explicit_project, call.scope.effective_project);
  if (!project) return err(std::move(project).error());
  auto reply =
      call.handles.client.get<types::JsonValue>(index_history_path(project->id, call.input));
  if (!reply) return err(std::move(reply).error());
  nlohmann::json value = std::move(reply).value().take();
  const std::size_t count = index_history_entry_count(value);
  // Only an object can take the extra key, and an `entries_count` already present is overwritten;
  // a bare array goes back as received.
  if (value.is_object()) value["entries_count"] = count;
  return tool_result_from_text_and_json(
      "Found " + std::to_string(count) + " index history entries.", std::move(value));
}

}  // namespace qx::tools

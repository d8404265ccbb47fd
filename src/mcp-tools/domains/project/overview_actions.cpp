#include "mcp-tools/domains/project/overview_actions.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/local_freshness.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-types/json_value.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kOverviewLoadedText = "Project overview loaded.";
constexpr std::string_view kStatisticsLoadedText = "Project statistics loaded.";
constexpr std::string_view kFilesNotConfirmedNote =
    " The hosted service did not confirm this exact checkout; this may be the canonical project "
    "file list rather than the active worktree overlay.";

Result<types::Uuid, types::ClientError> views_project_id(const ProjectCall& call,
                                                         std::string_view action) {
  auto project = resolve_read_only_project_scope(
      call.handles, action, call.scope.effective_folder_path, call.scope.effective_workspace,
      call.scope.explicit_project, call.scope.effective_project);
  if (!project) return err(std::move(project).error());
  return project->id;
}

std::optional<std::uint64_t> views_at_least_one(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 1));
}

std::size_t views_array_length(const json& reply, std::string_view key) {
  const json* member = types::json_member(reply, key);
  return member != nullptr && member->is_array() ? member->size() : 0;
}

}  // namespace

std::string project_files_request_path(const types::Uuid& project_id, const ProjectInput& input,
                                       const std::optional<client::CheckoutStatusScope>& checkout) {
  std::optional<client::RequestCheckoutScope> scope;
  if (checkout)
    scope = client::RequestCheckoutScope{checkout->checkout_locator, checkout->installation_id};
  const auto text = [](const std::optional<std::string>& value) {
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
  };
  return client::project_files_query_path(
      project_id, views_at_least_one(input.page), views_at_least_one(input.page_size),
      text(input.path_pattern), text(input.sort_by), text(input.sort_order), scope);
}

std::string files_reply_text(const json& reply) {
  std::size_t count = 0;
  const json* total = nullptr;
  if (reply.is_object()) {
    const json* files = types::json_member(reply, "files");
    count =
        files != nullptr && files->is_array() ? files->size() : views_array_length(reply, "paths");
    total = types::json_member(reply, "total");
    if (total != nullptr && !total->is_number_integer()) total = nullptr;
  }
  bool total_differs = false;
  if (total != nullptr) {
    total_differs = total->is_number_unsigned()
                        ? total->get<std::uint64_t>() != count
                        : total->get<std::int64_t>() < 0 ||
                              static_cast<std::uint64_t>(total->get<std::int64_t>()) != count;
  }
  std::string text;
  if (total_differs) {
    text = "Found " + std::to_string(count) + " indexed files on this page (" + total->dump() +
           " total indexed).";
  } else {
    text = "Found " + std::to_string(count) + " indexed files.";
  }
  if (checkout_scope_requested(reply) && !checkout_scope_matched(reply)) {
    text += kFilesNotConfirmedNote;
  }
  return text;
}

ToolOutcome run_project_overview(const ProjectCall& call) {
  auto project = views_project_id(call, "overview");
  if (!project) return err(std::move(project).error());
  const std::optional<std::string> scope_key = client::request_user_scope_key();
  std::optional<std::string> key;
  if (scope_key) key = client::project_overview_cache_key(*scope_key, *project);
  client::ResponseCache& cache = call.handles.client.cache();
  if (auto cached = client::response_cache_get(cache, key)) {
    return tool_result_from_text_and_json(std::string(kOverviewLoadedText), std::move(*cached));
  }
  auto reply =
      call.handles.client.get<types::JsonValue>("/projects/" + project->to_string() + "/overview");
  if (!reply) return err(std::move(reply).error());
  json value = std::move(reply).value().take();
  if (key) client::response_cache_insert(cache, key, value, kProjectOverviewLifetime);
  return tool_result_from_text_and_json(std::string(kOverviewLoadedText), std::move(value));
}

ToolOutcome run_project_statistics(const ProjectCall& call) {
  auto project = views_project_id(call, "statistics");
  if (!project) return err(std::move(project).error());
  auto reply = call.handles.client.get<types::JsonValue>("/projects/" + project->to_string() +
                                                         "/statistics");
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json(std::string(kStatisticsLoadedText),
                                        std::move(reply).value().take());
}

ToolOutcome run_project_files(const ProjectCall& call) {
  auto project = views_project_id(call, "files");
  if (!project) return err(std::move(project).error());
  const std::optional<std::string>& folder = call.scope.effective_folder_path;
  std::optional<client::CheckoutStatusScope> checkout;
  if (folder) {
    checkout = client::checkout_status_scope(client::CheckoutScopeSources::for_process(), *folder);
  }
  auto reply = call.handles.client.get<types::JsonValue>(
      project_files_request_path(*project, call.input, checkout));
  if (!reply) return err(std::move(reply).error());
  types::JsonValue annotated = std::move(reply).value();
  if (checkout) {
    annotated = client::checkout_scope_from_response(std::move(annotated), *checkout);
  } else if (folder) {
    annotated = client::with_unavailable_checkout_scope(std::move(annotated));
  }
  json value = annotated.take();
  std::string text = files_reply_text(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools

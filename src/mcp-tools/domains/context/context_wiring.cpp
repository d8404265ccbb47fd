// The process's side of the context tool: the binding files, the index
// registry, the process's folder, the checkout locator, the session model
// cache, the grounding state store, and the starters that init owns (the
// throttled update check and the session's coordination check-in). The
// index keeper's refresh is wired where the keeper is made.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-session/model_cache.hpp"
#include "mcp-tools/domains/context/context_services.hpp"
#include "mcp-tools/domains/init/background_tasks.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/domains/init/scope_block.hpp"
#include "mcp-tools/domains/init/self_update.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The names the folder's own config.json holds, which the refresh writes
// back unchanged: the turn knows no names of its own, and a blank one would
// overwrite what setup stored.
void refresh_folder_association(std::string_view folder, const types::Uuid& workspace,
                                const std::optional<types::Uuid>& project) {
  using client::BindingMember;
  auto path = session::checkout_local_config_path(fs::path(folder), false);
  if (!path) return;
  const auto config =
      client::read_checkout_binding_file(*path, {.links = client::BindingLinks::NotTheFile});
  if (!config) return;
  const std::string* workspace_name = config->string_member(BindingMember::WorkspaceName);
  if (workspace_name == nullptr || types::trim_white_space(*workspace_name).empty()) return;
  const std::string* project_name = config->string_member(BindingMember::ProjectName);
  session::persist_folder_association(
      folder, workspace, *workspace_name, project,
      project_name ? std::optional<std::string>(*project_name) : std::nullopt);
}

std::optional<types::Uuid> indexed_project_id_for_folder(std::string_view folder) {
  const HomeLookup home = [] { return client::user_home_folder(); };
  const auto entry = read_index_registry_entry(home, folder);
  if (!entry || !entry->get().is_object()) return std::nullopt;
  return types::Uuid::parse_optional(string_member(entry->get(), "project_id"));
}

std::optional<std::string> process_current_directory() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  std::string text = cwd.string();
  if (text.empty() || !types::valid_utf8(text)) return std::nullopt;
  if (!fs::is_directory(cwd, ec)) return std::nullopt;
  return text;
}

std::optional<CheckoutLocator> canonical_checkout_locator(std::string_view folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(folder), ec);
  if (ec) return std::nullopt;
  return client::checkout_locator_for_path(canonical.string());
}

}  // namespace

ContextServices context_services_for_process(const client::McpClient& client,
                                             const std::shared_ptr<session::SessionManager>& sessions) {
  ContextServices s;
  s.team = team_block_services_for_process(client, sessions);
  s.folder_binding = [](std::string_view folder) { return session::auto_init_checkout(folder); };
  s.persist_folder_association = refresh_folder_association;
  s.indexed_project = indexed_project_id_for_folder;
  s.current_directory = process_current_directory;
  s.checkout_locator = canonical_checkout_locator;
  s.cached_session_model = [](std::string_view session_id) {
    return session::lookup_cached_session_model(session_id);
  };
  s.spawn_index_refresh_tasks = [] {};
  // The same throttled look as init's: at most once per half hour per
  // process, and never where a launcher manages updates.
  s.maybe_start_update_check = [] { spawn_latest_version_check(); };
  s.save_grounding_state = [](std::string_view folder, session::GroundingSummary summary) {
    session::record_grounding_summary(folder, std::move(summary));
  };
  // The turn's session task is init's coordination check-in, summarised from
  // the user's message instead of the context hint.
  s.start_turn_session_task = [client, background = session_background_for_process(
                                           types::Runtime::current())](
                                  const types::Uuid& workspace,
                                  const std::optional<types::Uuid>& project,
                                  const std::string& session_id, const std::string& message) {
    spawn_coordination_check_in(
        background, client,
        CheckInRequest{session_id, workspace, project, summarize_task_hint(message)});
  };
  return s;
}

}  // namespace qx::tools

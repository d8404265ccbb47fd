/*
 * Decides which child processes to start once a tool call has been tied to a folder, and tells the
 * hook whether to go on. launch_after_binding is the way in: it starts the git hooks install for
 * `init`, then weighs transport, tool and action, and hands over to start_local_background_index
 * when an index is due. That function vets the folder as an index root and passes ids and
 * credentials to the child through its environment. A child that fails to start is only logged at
 * debug level and does not alter the returned flow.
 */
#include "mcp-server/hook_handlers/background_launch.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>

#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/guarded_file.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

namespace fs = std::filesystem;

// A week: an older index is refreshed after `init`.
constexpr std::int64_t kReindexAfterHours = 168;
constexpr std::size_t kTransportModeLimit = 4096;
constexpr std::string_view kProgramName = "quorvelantrix-mcp";

bool is_folder(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(fs::path(std::string(path)), ec);
}

std::string program_of(const LaunchParts& parts) {
  if (parts.program) return *parts.program;
  // The bare name is the last resort, for when /proc/self/exe gives no usable path.
  return current_executable_text().value_or(std::string(kProgramName));
}

void start_git_hooks_install(const std::string& folder, const LaunchParts& parts) {
  types::Command command(program_of(parts));
  command.args({"git-hooks", "--path", folder})
      .stdout_mode(types::OutputMode::Null)
      .stderr_mode(types::OutputMode::Null);
  if (auto started = types::spawn_detached(command); !started) {
    spdlog::debug("failed to start local git-hooks install for {}: {}", folder,
                  started.error().message);
  }
}

}  // namespace

std::optional<std::string> current_executable_text() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string text = types::utf8_lossy(exe.string());
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix to the link's target once the running file has been unlinked, as
  // happens when an upgrade replaces it. Cutting it turns "/opt/x (deleted)" into "/opt/x", which
  // may name the replacement; the path is given only if something exists there.
  if (text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
    if (!fs::exists(fs::path(text), ec)) return std::nullopt;
  }
  return text;
}

bool setup_transport_is_remote() {
  const auto home = client::user_home_folder();
  if (!home) return false;
  auto content = session::read_guarded_file(*home / ".quorvelantrix" / "setup-transport-mode",
                                            kTransportModeLimit);
  if (!content) return false;
  // Case and surrounding white space do not matter, so " Remote" followed by a newline counts too.
  return types::ascii_lowercase(types::trim_white_space(*content)) == "remote";
}

bool should_index_after_init(const nlohmann::json& tool_input, std::string_view folder) {
  if (!is_folder(folder)) return false;
  // Only a JSON true settles the matter here. Any other value, false included, leaves the choice
  // to the registry.
  if (const nlohmann::json* wanted = types::json_member(tool_input, "auto_index");
      wanted != nullptr && wanted->is_boolean() && wanted->get<bool>()) {
    return true;
  }
  const tools::RegistryInitIndexState registry([] { return client::user_home_folder(); },
                                               [] { return std::chrono::system_clock::now(); },
                                               nullptr);
  const tools::InitIndexEntry entry = registry.entry(folder);
  if (!entry.has_stats) return true;
  // An entry with stats but no index time is not due. Whole hours are compared, so an index 167
  // hours and 59 minutes old is left alone and one of 168 hours is refreshed.
  return entry.indexed_at && tools::whole_hours_between(*entry.indexed_at,
                                                        std::chrono::system_clock::now()) >=
                                 kReindexAfterHours;
}

void start_local_background_index(const session::ToolCallBinding& binding,
                                  std::string_view /*cwd*/, const LaunchParts& parts) {
  const std::string& folder = binding.folder;
  if (!is_folder(folder)) return;
  const auto verdict =
      client::check_broad_ingest_root(fs::path(folder), client::broad_ingest_allowed());
  // Returning on a refusal is what lets the std::get below take the accepted alternative, which
  // would throw on a refusal.
  if (const auto* refusal = std::get_if<client::BroadIngestRefusal>(&verdict)) {
    spdlog::debug("skipping local background index: {}",
                  client::describe_broad_ingest_refusal(*refusal));
    return;
  }
  for (const std::string& warning : std::get<client::BroadIngestAccepted>(verdict).warnings) {
    spdlog::warn("local background index root warning for {}: {}", folder, warning);
  }
  // A captured binding always names its project, so the project scope is
  // never missing here.
  const HookApiConfig config = resolve_hook_context_config(fs::path(folder));

  types::Command command(program_of(parts));
  command.args({"index", "--path", folder, "--background"})
      .cwd(folder)
      .stdout_mode(types::OutputMode::Null)
      .stderr_mode(types::OutputMode::Null);
  // The key travels in the environment because an argument would show up in process listings.
  // Empty settings are not set, so the child is never handed a blank key or URL.
  if (!config.api_key.empty()) command.env("QUORVELANTRIX_API_KEY", config.api_key);
  if (!config.api_url.empty()) command.env("QUORVELANTRIX_API_URL", config.api_url);
  // The ids come from the captured binding, not from the configuration resolved above, so the
  // child indexes into the project the tool call was matched to.
  command.env("QUORVELANTRIX_WORKSPACE_ID", binding.workspace_id.to_string());
  command.env("QUORVELANTRIX_PROJECT_ID", binding.project_id.to_string());
  if (auto started = types::spawn_detached(command); !started) {
    spdlog::debug("failed to start local background index bridge for {}: {}", folder,
                  started.error().message);
  }
}

HookFlow launch_after_binding(const session::ToolCallBinding& binding, std::string_view tool,
                              std::string_view action, const nlohmann::json& tool_input,
                              std::string_view cwd, const LaunchParts& parts) {
  // This runs before the transport is looked at, so `init` gets its git hooks under either
  // transport.
  if (tool == "init" && !types::trim_white_space(binding.folder).empty()) {
    start_git_hooks_install(binding.folder, parts);
  }
  const bool indexing_call = action == "ingest_local" || action == "index";
  // The transport is tested first, so an `init` without the remote transport never consults the
  // index registry. Finished is returned even when start_local_background_index declines the
  // folder.
  if (setup_transport_is_remote() &&
      ((tool == "init" && should_index_after_init(tool_input, binding.folder)) || indexing_call)) {
    start_local_background_index(binding, cwd, parts);
    return HookFlow::Finished;
  }
  // Reached by a `project` indexing call only when the transport is not remote: no child is
  // started, yet the hook still ends here. An `init` that needs no index goes on instead.
  if (tool == "project" && indexing_call) return HookFlow::Finished;
  return HookFlow::Continue;
}

}  // namespace qx::server::hooks

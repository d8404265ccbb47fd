/*
 * Assembles three kinds of server: a full one, a dedicated one with its own registry over a full
 * one's shared parts, and a limited one without client or sessions. The layers go into a registry
 * before its tools, because register_server_tools asks them whether the chart and async_job tools
 * apply. Saved bundles are loaded for progressive mode only, and a problem with their file never
 * stops the build. tool_banner sums up a finished registry for the console.
 */
#include "mcp-server/server/build.hpp"

#include <spdlog/spdlog.h>

#include <cassert>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/search_changed_files.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/help/help.hpp"
#include "mcp-tools/layer_status.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/shared_tool_state.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace {

// Decoded form of the bundle state file.
struct BundleState {
  std::vector<std::string> enabled_bundles;
};

// A list of a few bundle names; a larger file is not one.
constexpr std::size_t kBundleStateLimit = std::size_t{1} << 20;

const types::json::Record& describe(const BundleState*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&BundleState::enabled_bundles>("enabled_bundles"),
  };
  static constexpr types::json::Record record{"BundleState", fields};
  return record;
}

}  // namespace

// Prefers HOME and falls back to USERPROFILE. With neither usable, `home` stays empty and the
// result is the relative path ".claude/bundle_state.json".
std::string bundle_state_path(const types::Environment& env) {
  // An empty value or one that is not valid UTF-8 counts as unset, so an empty HOME still lets
  // USERPROFILE be used.
  auto usable = [](const std::optional<std::string>& v) {
    return v && !v->empty() && types::valid_utf8(*v);
  };
  std::filesystem::path home;
  if (auto h = env("HOME"); usable(h)) {
    home = *h;
  } else if (auto p = env("USERPROFILE"); usable(p)) {
    home = *p;
  }
  return (home / ".claude" / "bundle_state.json").string();
}

// Has three outcomes: no value when the file does not exist, a list (possibly empty) when it was
// read, and an error text when reading or decoding failed.
Result<std::optional<std::vector<std::string>>, std::string> load_bundle_state(
    const std::string& path) {
  std::error_code ec;
  // With an error_code the check returns false on failure instead of throwing, so a path that
  // cannot be examined is treated as having no saved state.
  if (!std::filesystem::exists(path, ec)) return std::optional<std::vector<std::string>>();
  // Read without blocking: a FIFO there must not hold the server's start.
  auto text = types::read_guarded(path, {.limit = kBundleStateLimit});
  if (!text) {
    const types::GuardedReadError& e = text.error();
    // The system's own message is preferred; the guard's description serves for refusals that have
    // no system error behind them.
    return err(e.source ? e.source.message() : types::describe(e, kBundleStateLimit));
  }
  auto decoded = types::json::from_text<BundleState>(*text);
  if (!decoded) return err(decoded.error().to_string());
  return std::optional<std::vector<std::string>>(std::move(decoded->enabled_bundles));
}

namespace {

std::shared_ptr<tools::ToolRegistry> new_registry(const types::ClientConfig& config) {
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  registry->set_product_layer(tools::new_noop_layer<tools::NoopProductLayer>());
  spdlog::debug(
      "vexal product layer constructed vexal_layer=\"noop (premium provider "
      "implementation not included)\"");
  auto acceleration = tools::new_noop_layer<tools::NoopAccelerationLayer>();
  // Must be read here, since the next statement moves the layer into the registry.
  const std::string state = tools::layer_status_label(*acceleration);
  registry->set_acceleration_layer(std::move(acceleration));
  spdlog::debug("acceleration layer constructed acceleration_layer=\"{}\"", state);
  return registry;
}

// Failure only reaches the debug log, and the registry is left without saved bundles.
void load_enabled_bundles(tools::ToolRegistry& registry) {
  auto loaded = load_bundle_state(bundle_state_path(types::process_environment()));
  if (!loaded) {
    spdlog::debug("Failed to load bundle state: {}", loaded.error());
    return;
  }
  if (!*loaded) return;
  for (auto& name : **loaded) registry.add_enabled_bundle(std::move(name));
  // Read back from the registry, so the log shows what it now holds rather than what the file
  // listed. Two names a and b are logged as "a", "b", each in quotes.
  const auto names = registry.enabled_bundle_names();
  if (names.empty()) return;
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
  spdlog::debug("Loaded {} enabled bundles: [{}]", names.size(), list);
}

// Asked afresh for each tool that depends on it: the acceleration layer only
// when the product layer says no.
bool layers_configured(const tools::ToolRegistry& registry) {
  return registry.product_layer()->is_configured() ||
         registry.acceleration_layer()->is_configured();
}

}  // namespace

// Expects a registry whose two layers are already set, since layers_configured dereferences both.
// It also installs two process-wide helpers along the way, the changed-file reader just before the
// search tools and the editor places just before the media tool.
void register_server_tools(tools::ToolRegistry& registry, const types::ClientConfig& config,
                           const client::McpClient& client,
                           const std::shared_ptr<session::SessionManager>& sessions,
                           const std::shared_ptr<tools::SharedToolState>& state) {
  tools::register_session_tools(registry, client, sessions, state);
  tools::register_instruct_tool(registry, client, sessions);
  // The search preflight and repairs read changed files by the hooks' rules.
  tools::install_changed_file_reader(std::make_shared<hooks::HookChangedFileReader>());
  tools::register_search_tools(registry, client, sessions, state);
  tools::register_answer_tool(registry, client);
  tools::register_memory_tools(registry, client, sessions);
  tools::register_graph_tools(registry, client, sessions);
  tools::register_workspace_tools(registry, client);
  tools::register_project_tools(registry, client, sessions);
  tools::register_integration_tool(registry, client, sessions);
  tools::register_vcs_tool(registry, client);
  tools::register_reminder_tool(registry, client);
  tools::register_coordination_tool(registry, client);
  tools::register_feed_tool(registry, client, sessions);
  tools::register_entity_tool(registry, client, sessions);
  // What no upload reads and what an import reads beside the project,
  // computed when a tool first asks.
  types::install_editor_places(&setup::editor_upload_places);
  tools::register_media_tool(registry, client, sessions);
  tools::register_help_tool(registry, client);
  // When switched off, the tool is not registered at all, rather than registered and refusing
  // calls.
  if (config.capsule_enabled) tools::register_capsule_tool(registry, client);
  tools::register_qa_tool(registry, client);
  tools::register_skill_tool(registry, client, sessions);

  // Each under its second name too.
  if (layers_configured(registry)) {
    tools::register_chart_tool(registry, sessions);
  } else {
    spdlog::debug(
        "chart: skipping registration (no acceleration analytics or legacy charts "
        "connection)");
  }
  if (layers_configured(registry)) {
    tools::register_async_job_tool(registry, sessions);
  } else {
    spdlog::debug(
        "async_job: skipping registration (no acceleration or legacy premium "
        "connection)");
  }
}

McpServer build_mcp_server(const types::ClientConfig& config,
                           std::shared_ptr<client::McpClient> client,
                           std::shared_ptr<session::SessionManager> sessions) {
  // A null client is a caller's error: the pointer is dereferenced below, and the assert checks it
  // only in builds without NDEBUG.
  assert(client && "a full server needs the API client");
  auto registry = new_registry(config);
  registry->set_session_manager(sessions);
  registry->set_client(client);
  if (config.progressive_mode) load_enabled_bundles(*registry);
  // Takes the layers from the registry, so it has to follow new_registry, which puts them there.
  auto state = std::make_shared<tools::SharedToolState>(
      *client, sessions, registry->acceleration_layer(), registry->product_layer());
  register_server_tools(*registry, config, *client, sessions, state);
  register_meta_tools(*registry);
  // The moves come last because the steps above still use all three pointers. Telemetry is not
  // given here and keeps its default.
  return McpServer{std::move(registry), std::move(client), std::move(sessions)};
}

// Builds a separate registry under its own config, so mode and bundles can differ from the shared
// server's. Layers, session manager, client and index keeper are taken over from the base
// registry, and the telemetry state is shared as well.
McpServer build_dedicated_server(const McpServer& shared, const types::ClientConfig& config) {
  assert(shared.registry && shared.client && "a dedicated server shares a full one");
  const tools::ToolRegistry& base = *shared.registry;
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  registry->set_product_layer(base.product_layer());
  registry->set_acceleration_layer(base.acceleration_layer());
  registry->set_session_manager(base.session_manager());
  registry->set_client(base.client());
  registry->set_index_keeper(base.index_keeper());
  if (config.progressive_mode) load_enabled_bundles(*registry);
  // Comes after the layers and handles are in place; the tools are drawn from the base instead of
  // going through register_server_tools again.
  registry->register_shared_tools(base);
  return McpServer{std::move(registry), shared.client, shared.sessions, shared.telemetry};
}

// Offers help and the meta tools only. With no session manager, auto_initialize returns at once
// for this server.
McpServer build_limited_server(const types::ClientConfig& config) {
  auto registry = new_registry(config);
  registry->register_tool("help", tools::make_help_tool());
  register_meta_tools(*registry);
  return McpServer{std::move(registry), nullptr, nullptr};
}

// Gives one line with the counts, plus a bundle line in progressive mode when any bundle is
// enabled.
std::string tool_banner(const tools::ToolRegistry& registry) {
  const std::size_t tools = registry.list_tool_definitions().size();
  const std::size_t operations = registry.tool_entries(tools::ToolMap::Operations).size();
  // The first mode that holds names the registry: consolidated goes before router, and router
  // before progressive.
  std::string label = registry.consolidated()  ? "consolidated"
                      : registry.router()      ? "router"
                      : registry.progressive() ? "progressive"
                                               : "standard";
  const std::string done = glyph_then(Glyph::Check, " ");
  std::string out;
  // Tests router() again instead of the label, so the operations count appears whenever it holds.
  // A router with 5 tools and 40 operations gives "5 tools, 40 operations (router)" after the
  // check mark.
  if (registry.router()) {
    out = done + std::to_string(tools) + " tools, " + std::to_string(operations) + " operations (" +
          label + ")\n";
  } else {
    out = done + std::to_string(tools) + " tools registered (" + label + ")\n";
  }
  if (registry.progressive()) {
    const auto bundles = registry.enabled_bundle_names();
    if (!bundles.empty()) {
      std::string joined;
      for (const auto& b : bundles) joined += (joined.empty() ? "" : ", ") + b;
      out += done + "bundles: " + joined + "\n";
    }
  }
  return out;
}

}  // namespace qx::server

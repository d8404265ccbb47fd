#include "mcp-server/server/build.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mcp-client/client.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/help.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/json_record.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server {

namespace {

struct BundleState {
  std::vector<std::string> enabled_bundles;
};

const types::json::Record& describe(const BundleState*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&BundleState::enabled_bundles>("enabled_bundles"),
  };
  static constexpr types::json::Record record{"BundleState", fields};
  return record;
}

}  // namespace

std::string bundle_state_path(const types::Environment& env) {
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

Result<std::optional<std::vector<std::string>>, std::string> load_bundle_state(
    const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<std::vector<std::string>>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(std::string(std::strerror(errno)));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return err(std::string("read error"));
  auto decoded = types::json::from_text<BundleState>(text.str());
  if (!decoded) return err(decoded.error().to_string());
  return std::optional<std::vector<std::string>>(std::move(decoded->enabled_bundles));
}

namespace {

std::shared_ptr<tools::ToolRegistry> new_registry(const types::ClientConfig& config) {
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  registry->set_product_layer(std::make_shared<tools::NoopProductLayer>());
  spdlog::debug(
      "vexal product layer constructed vexal_layer=\"noop (premium provider "
      "implementation not included)\"");
  auto acceleration = std::make_shared<tools::NoopAccelerationLayer>();
  const char* state = acceleration->is_enabled()      ? "enabled"
                      : acceleration->is_configured() ? "configured but disabled"
                                                      : "noop";
  registry->set_acceleration_layer(std::move(acceleration));
  spdlog::debug("acceleration layer constructed acceleration_layer=\"{}\"", state);
  return registry;
}

// The help tool's calls through the shared client.
class ClientHelpService final : public tools::HelpService {
 public:
  explicit ClientHelpService(client::McpClient client) : client_(std::move(client)) {}

  Result<nlohmann::json, types::ClientError> get_json(const std::string& path,
                                                      types::Deadline deadline) override {
    client::RequestOptions options;
    if (!deadline.is_never()) {
      options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining());
      options.max_retries = 0;
    }
    auto value = client_.request<types::JsonValue>("GET", path, nullptr, options);
    if (!value) return err(std::move(value).error());
    return value->take();
  }
  std::optional<types::Uuid> default_workspace_id() override {
    auto id = client_.config().default_workspace_id;
    if (!id) return std::nullopt;
    auto parsed = types::Uuid::parse(*id);
    if (!parsed) return std::nullopt;
    return *parsed;
  }

 private:
  client::McpClient client_;
};

void load_enabled_bundles(tools::ToolRegistry& registry) {
  auto loaded = load_bundle_state(bundle_state_path(types::process_environment()));
  if (!loaded) {
    spdlog::debug("Failed to load bundle state: {}", loaded.error());
    return;
  }
  if (!*loaded) return;
  for (auto& name : **loaded) registry.add_enabled_bundle(std::move(name));
  const auto names = registry.enabled_bundle_names();
  if (names.empty()) return;
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
  spdlog::debug("Loaded {} enabled bundles: [{}]", names.size(), list);
}

}  // namespace

McpServer build_mcp_server(const types::ClientConfig& config,
                           std::shared_ptr<client::McpClient> client,
                           std::shared_ptr<session::SessionManager> sessions) {
  auto registry = new_registry(config);
  registry->set_session_manager(sessions);
  registry->set_client(client);
  if (config.progressive_mode) load_enabled_bundles(*registry);
  // The tool families join here as their domains are built; help is the
  // first.
  std::shared_ptr<tools::HelpService> help_service;
  if (client) help_service = std::make_shared<ClientHelpService>(*client);
  registry->register_tool("help", std::make_shared<tools::HelpTool>(std::move(help_service)));
  spdlog::debug(
      "chart: skipping registration (no acceleration analytics or legacy charts "
      "connection)");
  spdlog::debug(
      "async_job: skipping registration (no acceleration or legacy premium "
      "connection)");
  return McpServer{std::move(registry), std::move(client), std::move(sessions)};
}

McpServer build_limited_server(const types::ClientConfig& config) {
  auto registry = new_registry(config);
  registry->register_tool("help", std::make_shared<tools::HelpTool>());
  return McpServer{std::move(registry), nullptr, nullptr};
}

std::string tool_banner(const tools::ToolRegistry& registry) {
  const std::size_t tools = registry.list_tool_definitions().size();
  const std::size_t operations = registry.tool_entries(tools::ToolMap::Operations).size();
  std::string label = registry.consolidated()  ? "consolidated"
                      : registry.router()      ? "router"
                      : registry.progressive() ? "progressive"
                                               : "standard";
  std::string out;
  if (registry.router()) {
    out = "\u2713 " + std::to_string(tools) + " tools, " + std::to_string(operations) +
          " operations (" + label + ")\n";
  } else {
    out = "\u2713 " + std::to_string(tools) + " tools registered (" + label + ")\n";
  }
  if (registry.progressive()) {
    const auto bundles = registry.enabled_bundle_names();
    if (!bundles.empty()) {
      std::string joined;
      for (const auto& b : bundles) joined += (joined.empty() ? "" : ", ") + b;
      out += "\u2713 bundles: " + joined + "\n";
    }
  }
  return out;
}

}  // namespace qx::server

#include "mcp-server/server/build.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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

std::string tool_banner(const tools::ToolRegistry& registry) {
  const std::size_t tools = registry.list_tool_definitions().size();
  const std::size_t operations = registry.tool_entries(tools::ToolMap::Operations).size();
  std::string label = registry.consolidated() ? "consolidated"
                      : registry.router()     ? "router"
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

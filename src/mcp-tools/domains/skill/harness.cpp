#include "mcp-tools/domains/skill/harness.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "mcp-tools/domains/skill/probes.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {

namespace {

struct HarnessCandidate {
  std::string_view name;
  bool runtime;
  bool package_manager;
};

// Runtimes first, then tools, each in the order the service expects.
constexpr std::array<HarnessCandidate, 10> kHarnessCandidates{{
    {"bash", true, false},
    {"python3", true, false},
    {"python", true, false},
    {"node", true, false},
    {"git", false, false},
    {"cargo", false, false},
    {"pip", false, true},
    {"pip3", false, true},
    {"npm", false, true},
    {"pnpm", false, true},
}};

constexpr std::array<std::string_view, 3> kHarnessBrowserOpeners{"xdg-open", "open", "start"};

bool harness_has_display() {
#if defined(__APPLE__)
  return true;
#else
  const types::Settings& settings = types::current_settings();
  return settings.display.has_value() || settings.wayland_display.has_value();
#endif
}

bool harness_has_browser() {
  for (std::string_view opener : kHarnessBrowserOpeners) {
    if (is_command_on_path(opener)) return true;
  }
  return false;
}

}  // namespace

nlohmann::json detect_harness_capabilities() {
  std::array<std::optional<std::filesystem::path>, kHarnessCandidates.size()> found;
  std::array<std::optional<std::string>, kHarnessCandidates.size()> versions;
  {
    // Each probe mostly waits on its child, so one thread per candidate
    // keeps the whole detection near the slowest probe.
    std::vector<std::jthread> probes;
    probes.reserve(kHarnessCandidates.size());
    for (std::size_t i = 0; i < kHarnessCandidates.size(); ++i) {
      found[i] = locate_command(kHarnessCandidates[i].name);
      if (!found[i]) continue;
      try {
        probes.emplace_back(
            [&found, &versions, i] { versions[i] = probe_program_version(*found[i]); });
      } catch (const std::system_error&) {
        versions[i] = probe_program_version(*found[i]);  // no thread to spare: probe here
      }
    }
  }

  nlohmann::json runtimes = nlohmann::json::array();
  nlohmann::json tools = nlohmann::json::array();
  std::vector<std::string> package_managers;
  for (std::size_t i = 0; i < kHarnessCandidates.size(); ++i) {
    if (!found[i]) continue;
    const HarnessCandidate& candidate = kHarnessCandidates[i];
    nlohmann::json entry = {{"name", candidate.name}, {"version", nullptr}};
    if (versions[i]) entry["version"] = *versions[i];
    (candidate.runtime ? runtimes : tools).push_back(std::move(entry));
    if (candidate.package_manager) package_managers.emplace_back(candidate.name);
  }

  return nlohmann::json{
      {"runtimes", std::move(runtimes)},
      {"tools", std::move(tools)},
      {"filesystem", {{"read", true}, {"write", true}}},
      {"network", {{"enabled", true}, {"unrestricted", true}, {"domains", nlohmann::json::array()}}},
      {"ui", {{"browser", harness_has_browser()}, {"display", harness_has_display()}}},
      {"repair",
       {{"package_managers", types::json_array_of_strings(package_managers)},
        {"directory_creation", true}}},
  };
}

}  // namespace qx::tools

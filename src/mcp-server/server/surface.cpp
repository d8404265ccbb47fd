/*
 * Reads a client's wish for a tool surface out of request params and builds the result objects for
 * initialize and server/discover. The override is optional: an empty return leaves the choice to
 * the caller. Both result builders announce the tools capability with listChanged false;
 * initialize also draws on the registry for its count, discovery on the current settings for its
 * teaching text.
 */
#include "mcp-server/server/surface.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;

std::optional<types::ToolSurfaceProfile> detect_tool_surface_override(const json& params) {
  if (!params.is_object()) return std::nullopt;
  // A profile that is not a string or does not parse is no error; the client's names are tried
  // next.
  if (auto it = params.find("tool_surface_profile"); it != params.end() && it->is_string()) {
    if (auto profile = types::parse_tool_surface_profile(it->get_ref<const std::string&>())) {
      return profile;
    }
  }
  std::string joined;
  // The space keeps a hint from forming across two fields: "Open" and "AI" join as "open ai",
  // which does not match "openai".
  auto gather = [&](const json* v) {
    if (v == nullptr || !v->is_string()) return;
    if (!joined.empty()) joined += ' ';
    joined += v->get_ref<const std::string&>();
  };
  auto member = [](const json& obj, const char* key) -> const json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  gather(member(params, "client_name"));
  gather(member(params, "provider"));
  if (const json* info = member(params, "clientInfo"); info != nullptr && info->is_object()) {
    gather(member(*info, "name"));
  }
  const std::string lower = types::ascii_lowercase(joined);
  // Substrings match, so a clientInfo name of "ChatGPT-Desktop" becomes "chatgpt-desktop" and
  // selects AdaptiveAgentic.
  for (std::string_view hint : {"chatgpt", "openai", "responses"}) {
    if (lower.find(hint) != std::string::npos) return types::ToolSurfaceProfile::AdaptiveAgentic;
  }
  return std::nullopt;
}

json initialize_result(const tools::ToolRegistry& registry, std::string_view protocol_version) {
  json result = json::object();
  result["protocolVersion"] = protocol_version;
  result["capabilities"] = {{"tools", {{"listChanged", false}}}};
  result["serverInfo"] = {{"name", types::kServerName}, {"version", types::kServerVersion}};
  // Sums the same two groups that build_tools_list lists without a filter.
  result["toolCount"] = registry.count_visible_tools() + registry.listed_meta_tools().size();
  return result;
}

json discover_result() {
  json result = json::object();
  result["supportedVersions"] = json::array({types::kStatelessProtocolVersion});
  result["capabilities"] = {{"tools", {{"listChanged", false}}}};
  result = types::decorate_cacheable_result(std::move(result), 300000);
  if (types::current_settings().harness_teaching_protocol) {
    const auto teaching =
        types::workflow_teaching_text(std::nullopt, types::TeachingDelivery::stateless_discovery);
    // The key is left out, not sent empty, when there is no guidance.
    if (!teaching.rendered_guidance.empty()) result["instructions"] = teaching.rendered_guidance;
  }
  return result;
}

}  // namespace qx::server

#include "mcp-tools/degraded_notes.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

std::string render_degraded_notes(const nlohmann::json& reply) {
  if (!reply.is_object()) return {};
  auto list = reply.find("degraded");
  if (list == reply.end() || !list->is_array()) return {};

  std::string out;
  for (const auto& element : *list) {
    std::string_view source = "server";
    std::string_view detail = "degraded";
    if (element.is_object()) {
      if (const auto* s = types::json_string_member(element, "source")) source = *s;
      if (const auto* d = types::json_string_member(element, "detail")) {
        detail = *d;
      } else if (const auto* r = types::json_string_member(element, "reason")) {
        detail = *r;
      }
    }
    out += "[PARTIAL] ";
    out += source;
    out += ": ";
    out += detail;
    out += '\n';
  }
  return out;
}

}  // namespace qx::tools

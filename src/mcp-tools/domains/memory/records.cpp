#include "mcp-tools/domains/memory/records.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

const nlohmann::json& unwrap_record_object(const nlohmann::json& reply,
                                           std::initializer_list<std::string_view>) {
  return reply;
}
std::optional<std::string> record_or_metadata_string(const nlohmann::json&, const nlohmann::json*,
                                                     std::string_view) {
  return std::nullopt;
}
std::string render_memory_event(const nlohmann::json&) { return {}; }
std::string render_task(const nlohmann::json&) { return {}; }
std::string render_todo(const nlohmann::json&) { return {}; }

}  // namespace qx::tools

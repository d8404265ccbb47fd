#include "mcp-tools/domains/memory/listing.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

const nlohmann::json* unwrap_list_envelope(const nlohmann::json&) { return nullptr; }
std::string render_item_listing(std::string_view, const nlohmann::json&) { return {}; }

}  // namespace qx::tools

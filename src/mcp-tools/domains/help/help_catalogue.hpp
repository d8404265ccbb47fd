// The fixed catalogue of consolidated tools that the help tool lists, the two
// small JSON readers its actions share, and the text layouts of the listing.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qx::tools {

// {"category": the category as given or null, "format": the format as given
// or "grouped", "tools": the entries whose category equals the trimmed
// category (all of them when that is absent or blank), in catalogue order}.
nlohmann::json build_tool_catalog(const std::optional<std::string>& category,
                                  const std::optional<std::string>& format);

// The trimmed, non-empty string items of an array; anything else (null
// pointer included) gives an empty list. A text is never split.
std::vector<std::string> trimmed_string_items(const nlohmann::json* value);

// Appends every trimmed non-empty text of the value, depth first: array items
// in order, object values in key order; keys, numbers, flags and null add
// nothing.
void collect_string_leaves(const nlohmann::json& value, std::vector<std::string>& out);

// The listing of the `tools` action for a catalogue object: "No tools matched
// the requested category." when it has no entries, else the grouped, full or
// minimal layout chosen by the exact format text.
std::string render_tool_catalog(const nlohmann::json& catalog,
                                const std::optional<std::string>& format);

}  // namespace qx::tools

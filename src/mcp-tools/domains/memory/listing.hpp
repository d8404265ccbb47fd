// Listings of the memory tool: finding the list in whatever envelope the
// service chose, and the numbered text every list action answers with.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qx::tools {

// The array inside a list reply: the reply itself when it is an array, else
// the first array member among items, results, todos, tasks, events, nodes,
// diagrams, docs, transcripts, else the same search in `data` (any depth).
// A pointer into `reply`; null when there is no list.
const nlohmann::json* unwrap_list_envelope(const nlohmann::json& reply);

// "Found {n} {label}:\n\n" and one line "{i}. **{title}** (id: {id})" per
// item with its kind in brackets and its status after a dash; "No {label}
// found." with the label's creation hint when there is nothing to list.
std::string render_item_listing(std::string_view label, const nlohmann::json& reply);

}  // namespace qx::tools

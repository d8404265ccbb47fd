// The shape the smart-search renderer reads: top-level `results` and
// `total`, and a `title` and a `type` on every hit, whether the reply came
// from the smart-search endpoint or was put together from a memory search
// (`memory_results`, `memory_total`). Also the trimmed-text member reader.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::client {

// Fills only what is missing: `results` from `memory_results`, `total`
// from `memory_total` or the length of `results`; per object hit a title
// (title, name, summary, content_preview, else the first 80 characters of
// the trimmed content) and a type (type, node_type, event_type,
// result_type). Nothing is removed. Non-objects come back unchanged.
nlohmann::json normalize_smart_search_response(nlohmann::json value);

// The member trimmed, when it is a string that is not blank.
std::optional<std::string> json_trimmed_string_field(const nlohmann::json& object,
                                                     std::string_view name);

}  // namespace qx::client

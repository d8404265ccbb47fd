// The structural and knowledge queries of the `graph` tool: call paths,
// knowledge paths, decisions and contradictions of a node, knowledge-code
// drift and usages. Their entry points are declared in call.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// The call-path part of the warm key: both identifiers percent-encoded so
// that no two different pairs meet on one key ("a->b" + "c" against "a" +
// "b->c"); "_any" stands for no target.
std::string call_path_cache_key_part(std::string_view source_id,
                                     const std::optional<std::string>& target_id);

// "Found {n} usages of {type} \"{id}\".\n\n", the first 20 entries, and
// "\n... and {} more usages\n" past them.
std::string render_usages_text(const nlohmann::json& reply, std::string_view target_type,
                               std::string_view target_id);

}  // namespace qx::tools

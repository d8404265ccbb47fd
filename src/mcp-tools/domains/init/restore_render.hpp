// The text an agent is shown for a session restore reply, shared by the
// restore tool, init and the context pack.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace qx::tools {

// The "[POST_COMPACTION_RESTORE]" block with the restored source, summary
// and next step when the reply (its "data" member when it has one) restored
// something; otherwise the hint to recall instead when `include_hint`, else
// none.
std::optional<std::string> render_post_compaction_restore(const nlohmann::json& reply,
                                                          bool include_hint);

}  // namespace qx::tools

// Reply texts of the capsule tool's open, create and list actions, and the
// structured content of the create reply with the outcome of its automatic
// share. Nothing here fails: a missing member has a fixed stand-in text.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcp-client/calls/capsule.hpp"

namespace qx::tools {

// "✓ opened · id=… · scope=… · expires … · {n} sections ready".
std::string render_capsule_opened(const client::SablecrateResponse& capsule);
// The heading, links, expiry, redaction, bootstrap summary and first
// actions, one line per section, the deep-dive links and the next steps.
std::string render_capsule_detail(const client::SablecrateResponse& capsule);
// The created line, the detail block and, when given, the share text under
// its own heading or the note (the share is nullptr when there is none).
std::string render_capsule_created(const client::SablecrateResponse& capsule,
                                   const client::SablecrateShareResponse* share,
                                   const std::optional<std::string>& note);
std::string render_capsule_list(std::span<const client::SablecrateResponse> capsules);

nlohmann::json capsules_to_value(std::vector<client::SablecrateResponse>&& capsules);
// The written capsule with `auto_shared`, `share` (when given) and
// `auto_share_error` (when given) among its members.
nlohmann::json capsule_created_to_value(const client::SablecrateResponse& capsule, bool auto_shared,
                                        const client::SablecrateShareResponse* share,
                                        const std::optional<std::string>& error);

}  // namespace qx::tools

// The one rendering of pending coordination notices, so that the inbox, the
// context pack and the ground action show them alike: one "[COORDINATION]"
// line per notice, at most five, and a line counting the rest.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

inline constexpr std::size_t kCoordinationNoticesShown = 5;

// What every coordination reply is read from: its "data" member when it is
// an object that has one (whatever that member holds), else the reply.
const nlohmann::json& coordination_reply_payload(const nlohmann::json& reply);

// Reads the notices of an inbox reply (under its "data" member when the
// reply has one); `current_project`, when given, marks notices of other
// projects. Empty when there are no notices; otherwise lines each ended by
// a line feed.
std::string render_coordination_notices(const nlohmann::json& reply,
                                        const std::optional<types::Uuid>& current_project);

}  // namespace qx::tools

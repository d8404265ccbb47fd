// The text of a minted share (the share action's reply, and the tail of a
// session capsule's create reply), and who a new session capsule is shared
// with by itself. Links and keys are shown exactly as the service sent them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/capsule.hpp"

namespace qx::tools {

// Lines joined by line feeds, no line feed at the end; the layout follows
// the audience ("team", "external_agent", anything else).
std::string render_share_result(std::string_view capsule_id,
                                const client::SablecrateShareResponse& share);

// Nothing unless `scope` is exactly "session"; else the trimmed audience
// (default "external_agent") with A-Z lower-cased, nothing for "self".
std::optional<std::string> session_auto_share_audience_of(
    const std::optional<std::string>& scope, const std::optional<std::string>& audience);
// The same read from the capsule tool's input record.
template <class Input>
std::optional<std::string> session_auto_share_audience(const Input& input) {
  return session_auto_share_audience_of(input.scope, input.audience);
}

}  // namespace qx::tools

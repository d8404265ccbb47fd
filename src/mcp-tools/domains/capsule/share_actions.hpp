// The sharing actions of the `capsule` tool: share (one share minted with
// the audience's defaults), list_shares, revoke_share and ack. Their entry
// points are declared with the other actions in call.hpp.
#pragma once

#include "mcp-client/calls/capsule.hpp"
#include "mcp-tools/domains/capsule/input.hpp"

namespace qx::tools {

// The share request the input asks for, before the audience's defaults:
// every policy member copied as given, no absolute expiry.
client::SablecrateShareRequest share_request_from_input(const CapsuleInput& input);

}  // namespace qx::tools

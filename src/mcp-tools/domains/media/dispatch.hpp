// One call of the `media` tool after decoding: the action lower-cased, the
// scope settled from the arguments and the session, the content-type
// filters normalised, the session's related projects gathered, then the
// route by action.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/media/call.hpp"

namespace qx::tools {

using MediaAction = ToolOutcome (*)(const MediaCall& call);

// The action serving a word already lower-cased; none for any other word.
std::optional<MediaAction> media_action_of(std::string_view action);

// The explicit ids win (a bad one is refused); otherwise the session's. A
// target_project names a child of the session's multi-project parent.
Result<MediaScope, types::ClientError> resolve_media_scope(const MediaToolHandles& handles,
                                                           const MediaInput& input);

// Every step in order, then the action; its outcome unchanged.
ToolOutcome run_media_call(const MediaToolHandles& handles, const MediaInput& input);

}  // namespace qx::tools

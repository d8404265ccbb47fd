// The post-tool-use hook (also run for `post-write`): after a successful
// `init` or project indexing call it records the folder binding the call
// confirmed and starts the folder's local follow-up work; after some of our
// own tools it reminds the agent of their conventions; after a file edit it
// hands the file to the post-write ingest. Everything else gets `{}`.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// The call as the agents' payload shapes describe it, read once.
struct PostToolUseCall {
  PostToolUseCall() = default;
  PostToolUseCall(PostToolUseCall&&) = default;
  PostToolUseCall& operator=(PostToolUseCall&&) = default;
  // A copy would see the response inside the original's payload.
  PostToolUseCall(const PostToolUseCall&) = delete;
  PostToolUseCall& operator=(const PostToolUseCall&) = delete;

  types::JsonValue payload;
  types::JsonValue tool_input;  // whatever type the agent sent
  // Inside `payload`, which may be large, or an empty object when absent.
  const nlohmann::json* tool_response = nullptr;
  std::string tool_name;           // as the agent gave it ("Write" for a post_write_code event)
  std::string server_name;         // empty when not given
  std::string tool;                // without our prefix, trimmed, lower-cased
  std::string cwd;
};

// The call a payload describes (a payload that is no object describes a
// call of no tool).
PostToolUseCall normalize_post_tool_use_call(nlohmann::json payload);

// The reminder for a successful call of one of our own tools, if any;
// `tool`, `action` and `kind` as normalised (trimmed, lower-cased).
std::optional<std::string_view> own_tool_reminder(std::string_view tool, std::string_view action,
                                                  std::string_view kind);

Result<void, std::string> handle_post_tool_use();

}  // namespace qx::server::hooks

// One call of the `feed` tool: what every action receives once the
// dispatcher has decoded the input, matched the action and settled the
// scope, and the action entry points, split by theme.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/feed/input.hpp"
#include "mcp-tools/domains/feed/scope.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

struct FeedToolHandles {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
};

struct FeedCall {
  const FeedToolHandles& handles;
  const FeedInput& input;
  FeedScope scope;
};

// The text, and the value as structured content while the switch is on.
types::ToolResult feed_reply(std::string text, nlohmann::json value);

// Feed management.
ToolOutcome feed_list(const FeedCall& call);
ToolOutcome feed_ensure(const FeedCall& call);
ToolOutcome feed_get(const FeedCall& call);
ToolOutcome feed_update(const FeedCall& call);
ToolOutcome feed_archive(const FeedCall& call);

// Items, posts, reading, curation and ground.
ToolOutcome feed_items(const FeedCall& call);
ToolOutcome feed_post(const FeedCall& call);
ToolOutcome feed_read(const FeedCall& call);
ToolOutcome feed_feedback(const FeedCall& call);
ToolOutcome feed_curate(const FeedCall& call);
ToolOutcome feed_runs(const FeedCall& call);
ToolOutcome feed_ground(const FeedCall& call);

// Follows, shares and sources.
ToolOutcome feed_follow(const FeedCall& call);
ToolOutcome feed_unfollow(const FeedCall& call);
ToolOutcome feed_share(const FeedCall& call);
ToolOutcome feed_unshare(const FeedCall& call);
ToolOutcome feed_sources(const FeedCall& call);

}  // namespace qx::tools

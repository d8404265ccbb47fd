/*
 * Routes a `feed` call by position: the action word is looked up in FEED_ACTIONS, and its index
 * picks the function from a parallel table. The scope is resolved between the two steps, so an
 * unknown action is reported before a bad scope id.
 */
#include "mcp-tools/domains/feed/dispatch.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using FeedAction = ToolOutcome (*)(const FeedCall&);

// In FEED_ACTIONS order.
constexpr FeedAction kFeedDispatchActions[] = {
    &feed_list,   &feed_ensure,  &feed_get,     &feed_update,  &feed_archive,  &feed_items,
    &feed_post,   &feed_follow,  &feed_unfollow, &feed_read,   &feed_share,    &feed_unshare,
    &feed_feedback, &feed_curate, &feed_runs,   &feed_sources, &feed_ground,
};
// Guards the length only. Two entries swapped in the table would still compile and run the wrong
// action.
static_assert(std::size(kFeedDispatchActions) == FEED_ACTIONS.size());

std::string feed_dispatch_actions_joined() {
  std::string out;
  for (std::string_view action : FEED_ACTIONS) {
    if (!out.empty()) out.append(", ");
    out.append(action);
  }
  return out;
}

}  // namespace

types::ToolResult feed_reply(std::string text, nlohmann::json value) {
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome dispatch_feed_action(const FeedToolHandles& handles, const FeedInput& input) {
  const std::string action = types::ascii_lowercase(types::trim_white_space(input.action));
  const auto* found = std::find(FEED_ACTIONS.begin(), FEED_ACTIONS.end(), action);
  if (found == FEED_ACTIONS.end()) {
    // Quotes the action as the caller wrote it, before trimming and lower-casing.
    return qx::err(feed_refusal("Unknown action: " + input.action +
                                ". Available: " + feed_dispatch_actions_joined()));
  }
  auto scope = resolve_feed_scope(handles.sessions, input);
  if (!scope) return qx::err(std::move(scope).error());
  // Holds references to the handles and the input, so an action must not keep the call after it
  // returns.
  const FeedCall call{handles, input, *scope};
  // For example, " Share " becomes "share", which stands at index 10 and runs feed_share.
  return kFeedDispatchActions[static_cast<std::size_t>(found - FEED_ACTIONS.begin())](call);
}

}  // namespace qx::tools

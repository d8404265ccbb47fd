#include "mcp-tools/domains/feed/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/feed/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kFeedToolBundles[] = {"feeds"};

constexpr ActionTitle kFeedToolActions[] = {
    {"list", "Listing Quorvelantrix feeds"},
    {"ensure", "Preparing Quorvelantrix feed"},
    {"get", "Loading Quorvelantrix feed"},
    {"update", "Updating Quorvelantrix feed"},
    {"archive", "Archiving Quorvelantrix feed"},
    {"items", "Reading Quorvelantrix feed"},
    {"post", "Posting to Quorvelantrix feed"},
    {"follow", "Following Quorvelantrix feed"},
    {"unfollow", "Unfollowing Quorvelantrix feed"},
    {"read", "Marking Quorvelantrix feed read"},
    {"share", "Sharing Quorvelantrix feed"},
    {"unshare", "Revoking Quorvelantrix feed share"},
    {"feedback", "Rating Quorvelantrix feed item"},
    {"curate", "Curating Quorvelantrix feed"},
    {"runs", "Listing Quorvelantrix feed runs"},
    {"sources", "Updating Quorvelantrix feed sources"},
    {"ground", "Grounding from Quorvelantrix feeds"},
};
constexpr DisplayTitles kFeedToolTitles{"Updating Quorvelantrix feed", "Quorvelantrix feed updated",
                                        kFeedToolActions};

constexpr std::string_view kFeedToolAliases[] = {"context feed",     "context feeds",  "activity feed",
                                                 "what changed",     "workspace digest",
                                                 "project digest",   "post to feed"};
constexpr std::string_view kFeedToolTags[] = {"feed",     "digest",    "activity",
                                              "curation", "grounding", "share"};
constexpr std::string_view kFeedToolExamples[] = {
    "what changed in this project this week", "show unread items in the engineering feed",
    "post these findings to the workspace feed", "share this feed with the platform workspace"};
constexpr SearchCard kFeedToolCard{
    "fast",
    false,
    false,
    "Read curated workspace/project/topic activity (what changed and why it matters), post "
    "agent findings, follow or share feeds, tune sources, and trigger curation.",
    "Do not use for durable notes or docs (memory), live agent notices (coordination), or "
    "ownership transfer (entity handoff).",
    kFeedToolAliases,
    kFeedToolTags,
    kFeedToolExamples};

constexpr std::string_view kFeedToolDescription =
    "Curated workspace, project, and topic activity streams (Context Feeds). Read what changed and "
    "why it matters, post agent findings, follow feeds, mark them read, share them across "
    "workspaces, tune sources, and trigger curation. Actions: list, ensure (get-or-create the "
    "canonical workspace/project feed, or create a topic feed), get, update, archive, items "
    "(view=latest|unread|posts|top), post, follow, unfollow, read, share, unshare, feedback, "
    "curate, runs, sources, ground (top items for a task). Feeds are curated summaries with "
    "citations \u2014 distinct from memory (durable notes), coordination (live agent notices), "
    "and entity handoffs. When [FEED] lines appear in grounding, open the feed with "
    "feed(action=\"items\", feed_id=\"...\") before re-deriving the same context.";

}  // namespace

constexpr ToolDeclaration FEED_TOOL{
    .name = "feed",
    .title = "Context Feeds",
    .description = kFeedToolDescription,
    .category = ToolCategory::Memory,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard,
                           .consolidated = true,
                           .bundles = kFeedToolBundles},
              .titles = &kFeedToolTitles,
              .card = &kFeedToolCard},
    .input = &types::json::record_of<FeedInput>,
    .schema_description = "Read, follow, post to, share, and curate Context Feeds.",
};

const ToolDefinition& feed_definition() {
  static const ToolDefinition definition = definition_of(FEED_TOOL);
  return definition;
}

nlohmann::json feed_input_schema() {
  return input_schema_of(types::json::record_of<FeedInput>(), FEED_TOOL.schema_description);
}

ToolOutcome FeedTool::operator()(const FeedInput& input, ToolContext&) const {
  return dispatch_feed_action(handles, input);
}

std::shared_ptr<BoundTool> make_feed_tool(FeedToolHandles handles) {
  return bind_tool<FeedInput>(FEED_TOOL, FeedTool{std::move(handles)});
}

}  // namespace qx::tools

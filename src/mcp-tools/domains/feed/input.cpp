/*
 * Describes FeedInput field by field as constant data: each entry ties a struct member to its JSON
 * name and adds facts such as a description, a format or a list of allowed words. The table only
 * describes. Trimming, parsing and refusing happen later, in the dispatcher and the feed checks,
 * so a rule changed there has to be reworded here by hand where a description states it.
 */
#include "mcp-tools/domains/feed/input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

// The unnamed pointer is a tag that selects this overload by type. It is never read, so its value
// does not matter, and no FeedInput has to exist to obtain the description.
const types::json::Record& describe(const FeedInput*) {
  namespace j = types::json;
  using F = FeedInput;
  // Some entries depend on code elsewhere. The word lists for action, audience and origin are the
  // same constants the handlers match against, so those cannot drift. The page sizes are plain
  // prose: 1-100 with 20, and 1-10 with 5 for ground, restate feed_page_limit and
  // feed_ground_limit. The default promised for feed_id leaves out unfollow, share, unshare and
  // sources, which refuse a call without it. source_key has no uuid format because it joins two
  // parts with a colon, and digest_frequency has no word list because its values are only
  // examples.
  static constexpr j::Field fields[] = {
      j::field<&F::action>("action").facts({.description = "Action to perform", .words = FEED_ACTIONS}),
      j::field<&F::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Defaults to the active session scope.", .format = "uuid"}),
      j::field<&F::project_id>("project_id")
          .facts({.description = "Project ID. Defaults to the active session scope.", .format = "uuid"}),
      j::field<&F::feed_id>("feed_id").facts(
          {.description = "Feed ID. For items/post/follow/read/curate/runs/get it defaults to the "
                          "canonical feed of the active scope.",
           .format = "uuid"}),
      j::field<&F::kind>("kind").facts(
          {.description = "Feed kind for ensure: workspace or project (canonical, get-or-create) or "
                          "topic (creates a named feed).",
           .words = FEED_KINDS}),
      j::field<&F::name>("name").facts({.description = "Feed name (ensure kind=topic, update)."}),
      j::field<&F::description>("description")
          .facts({.description = "Feed description (ensure kind=topic, update)."}),
      j::field<&F::topic_spec>("topic_spec")
          .facts({.description =
                      "Topic feed definition (keywords, scopes) for ensure kind=topic / update.",
                  .type = j::SchemaType::object,
                  .open = true}),
      j::field<&F::curation_settings>("curation_settings")
          .facts({.description = "Curation settings override for ensure kind=topic / update.",
                  .type = j::SchemaType::object,
                  .open = true}),
      j::field<&F::include>("include").facts(
          {.description = "Which feeds to list: owned, shared, or all (default all).",
           .words = FEED_INCLUDES}),
      j::field<&F::include_archived>("include_archived")
          .facts({.description = "Include archived feeds in list."}),
      j::field<&F::view>("view").facts(
          {.description = "Item view for items: latest (default), unread, posts, or top.",
           .words = FEED_VIEWS}),
      j::field<&F::cursor>("cursor").facts(
          {.description = "Offset cursor from a previous page's next_cursor."}),
      j::field<&F::limit>("limit").facts(
          {.description = "Page size (1-100; ground 1-10). Defaults to 20 (ground 5)."}),
      j::field<&F::since>("since").facts(
          {.description = "RFC 3339 lower bound on item occurred_at (items)."}),
      j::field<&F::item_id>("item_id").facts(
          {.description = "Feed item ID (feedback; get with feed_id returns detail).", .format = "uuid"}),
      j::field<&F::title>("title").facts({.description = "Post title (post)."}),
      j::field<&F::content>("content").facts({.description = "Post body, markdown allowed (post)."}),
      j::field<&F::tags>("tags").facts({.description = "Post tags (post)."}),
      j::field<&F::author_kind>("author_kind")
          .facts({.description = "Who authored the post: agent (default) or human.",
                  .words = FEED_AUTHOR_KINDS}),
      j::field<&F::feedback_type>("feedback_type")
          .facts({.description = "Relevance signal for feedback: positive, dismiss, hard_ignore, or "
                                 "not_relevant.",
                  .words = FEED_FEEDBACK_TYPES}),
      j::field<&F::pinned_to_sidebar>("pinned_to_sidebar")
          .facts({.description = "Pin the feed when following."}),
      j::field<&F::muted_until>("muted_until")
          .facts({.description = "RFC 3339 timestamp until which the feed is muted (follow)."}),
      j::field<&F::digest_frequency>("digest_frequency")
          .facts({.description = "Digest cadence when following, e.g. realtime or daily."}),
      j::field<&F::last_read_sequence>("last_read_sequence")
          .facts({.description =
                      "Sequence to mark as read (read). Defaults to the feed's latest sequence."}),
      j::field<&F::target_workspace_id>("target_workspace_id")
          .facts({.description = "Workspace to share the feed with (share).", .format = "uuid"}),
      j::field<&F::target_project_id>("target_project_id")
          .facts({.description = "Project to share the feed with (share).", .format = "uuid"}),
      j::field<&F::audience>("audience").facts(
          {.description = "Share audience: agents (default) or everyone.", .words = FEED_AUDIENCES}),
      j::field<&F::share_id>("share_id").facts(
          {.description = "Share grant to revoke (unshare).", .format = "uuid"}),
      j::field<&F::source_workspace_id>("source_workspace_id")
          .facts({.description = "Source workspace to add (sources).", .format = "uuid"}),
      j::field<&F::source_project_id>("source_project_id")
          .facts({.description = "Source project to add (sources).", .format = "uuid"}),
      j::field<&F::origin>("origin").facts(
          {.description = "Source origin when adding: explicit (default) or excluded.",
           .words = FEED_ORIGINS}),
      j::field<&F::source_key>("source_key")
          .facts({.description =
                      "Source to remove (sources): \"<workspace_uuid>:<project_uuid or ->\"."}),
      j::field<&F::query>("query").facts({.description = "Natural-language task anchor for ground."}),
      j::field<&F::expected_revision>("expected_revision")
          .facts({.description = "Current feed revision, required for update and archive."}),
      j::field<&F::idempotency_key>("idempotency_key")
          .facts({.description = "Idempotency key for writes. Generated when omitted."}),
  };
  // Stops the build when the table and FEED_INPUT_FIELD_COUNT disagree, for instance after an
  // entry is removed here alone. It compares counts and nothing else: a misspelt JSON name, or one
  // member listed twice in place of another, still compiles.
  static_assert(std::size(fields) == FEED_INPUT_FIELD_COUNT);
  // Static like the table above, because the function returns a reference to it. Both are
  // constant-initialized, so calls from several threads need no locking and all receive the same
  // object.
  static constexpr j::Record record{"FeedInput", fields};
  return record;
}

}  // namespace qx::tools

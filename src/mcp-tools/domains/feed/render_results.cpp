/*
 * Turns the service's JSON replies about posting, following, sharing, feedback, curation runs and
 * sources into "[FEED]" text. Each function that takes a whole reply first steps into its `data`
 * member if there is one, then reads members through the shared feed readers, so a gap shows as a
 * default such as "?" instead of failing. The share and source line renderers take one bare entry,
 * and the list renderers call them for each entry shown. No state is kept between calls.
 */
#include "mcp-tools/domains/feed/render_results.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "mcp-tools/domains/feed/render.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Limits the lines shown, not the count in the header: with 40 shares the header says 40 and 25
// lines follow.
constexpr std::size_t kFeedResultListCap = 25;

std::string_view feed_result_flag_text(bool flag) { return flag ? "true" : "false"; }

// The member's array, or none for anything else.
const json* feed_result_array(const json& value, std::string_view key) {
  // Null stands for both a missing member and one of another type, so callers treat either as an
  // empty list.
  const json* member = types::json_member(value, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

// `name` when given, else `id` when given, else `fallback`.
std::string feed_result_name_or_id(const json& value, std::string_view name, std::string_view id,
                                   std::string_view fallback) {
  std::string text = feed_text_field(value, name);
  // A blank name reads as empty, so the id gets its turn; the fallback belongs to this second read
  // only, or it would hide an id that is present.
  if (text.empty()) text = feed_text_field(value, id, fallback);
  return text;
}

// Appends " / {name}" or " / {id}" for the project half of a label.
void feed_result_append_project(std::string& out, const json& value, std::string_view name,
                                std::string_view id) {
  // The empty fallback makes "neither given" detectable, and the label then stays the workspace
  // alone. With name "Web" a label "Ops" becomes "Ops / Web".
  if (const std::string project = feed_result_name_or_id(value, name, id, {}); !project.empty()) {
    out.append(" / ").append(project);
  }
}

}  // namespace

std::string render_post_result(const json& reply) {
  const json& v = unwrap_data_envelope(reply);
  // The caller passes no feed id here, so the reply's own one serves both the sentence and the
  // follow-up call.
  const std::string feed = feed_text_field(v, "feed_id", "?");
  std::string out("[FEED] Posted \"");
  // Joining the words keeps a title with line breaks on one line; a title over 120 characters ends
  // as its first 119 and "…".
  out.append(feed_one_line(feed_text_field(v, "title", "Untitled"), 120))
      .append("\" to feed ")
      .append(feed)
      .append(" (item_id=")
      .append(feed_text_field(v, "id", "?"))
      .append(", sequence=")
      .append(std::to_string(feed_int_field(v, "sequence")))
      .append(").\nfeed(action=\"items\", feed_id=\"")
      .append(feed)
      .append("\")");
  return out;
}

// The feed id comes from the caller and is shown whatever the reply holds. A flag that is missing
// or not the JSON value true prints as false.
std::string render_follow_state(const json& reply, const types::Uuid& feed_id,
                                std::string_view headline) {
  const json& v = unwrap_data_envelope(reply);
  std::string out("[FEED] ");
  out.append(headline)
      .append(" feed ")
      .append(feed_id.to_string())
      .append(": following=")
      .append(feed_result_flag_text(feed_flag_field(v, "following")))
      .append(" pinned=")
      .append(feed_result_flag_text(feed_flag_field(v, "pinned_to_sidebar")))
      .append(" digest=")
      .append(feed_text_field(v, "digest_frequency", "realtime"))
      .append(" last_read_sequence=")
      .append(std::to_string(feed_int_field(v, "last_read_sequence")));
  if (const std::string muted = feed_text_field(v, "muted_until"); !muted.empty()) {
    out.append(" muted_until=").append(muted);
  }
  return out;
}

std::string render_share_summary(const json& share) {
  std::string target =
      feed_result_name_or_id(share, "target_workspace_name", "target_workspace_id", "?");
  // Extends `target` in place, so the workspace half must be built first.
  feed_result_append_project(target, share, "target_project_name", "target_project_id");
  std::string out("[FEED] share ");
  out.append(feed_text_field(share, "id", "?"))
      .append(" \u2192 ")
      .append(target)
      .append(" (audience=")
      .append(feed_text_field(share, "audience", "agents"));
  // Non-blank text alone marks the share revoked; the time is neither parsed nor shown. A JSON
  // null reads as empty and leaves the mark out.
  if (!feed_text_field(share, "revoked_at").empty()) out.append(", revoked");
  out.append(")");
  return out;
}

std::string render_feed_shares(const json& reply, const types::Uuid& feed_id) {
  const json& v = unwrap_data_envelope(reply);
  const json* shares = feed_result_array(v, "shares");
  // A missing array counts as 0, which also keeps the loop below from dereferencing the null
  // pointer.
  const std::size_t n = shares == nullptr ? 0 : shares->size();
  const std::string id = feed_id.to_string();
  std::string out("[FEED] ");
  out.append(std::to_string(n)).append(" share(s) on feed ").append(id).append(".");
  for (std::size_t i = 0; i < std::min(n, kFeedResultListCap); ++i) {
    out.append("\n").append(render_share_summary((*shares)[i]));
  }
  out.append("\nGrant: feed(action=\"share\", feed_id=\"")
      .append(id)
      .append("\", target_workspace_id=\"<uuid>\", audience=\"agents|everyone\")");
  return out;
}

std::string render_feedback_result(const json& reply, const types::Uuid& feed_id) {
  const json& v = unwrap_data_envelope(reply);
  const json* recorded = types::json_member(v, "recorded");
  // Defaults to true, unlike feed_flag_field: only an explicit JSON false prints recorded=false,
  // and a missing member or a string counts as recorded. The type test must precede get<bool>(),
  // which throws on other types.
  const bool was_recorded = recorded == nullptr || !recorded->is_boolean() || recorded->get<bool>();
  std::string out("[FEED] Feedback ");
  out.append(feed_text_field(v, "feedback_type", "?"))
      .append(" on item ")
      .append(feed_text_field(v, "item_id", "?"))
      .append(" in feed ")
      .append(feed_id.to_string())
      .append(" (recorded=")
      .append(feed_result_flag_text(was_recorded))
      .append("). Curation ranking learns from this.");
  return out;
}

// The closing call names the runs action, whose run lines carry the same id and status members to
// look for.
std::string render_curation_started(const json& reply, const types::Uuid& feed_id) {
  const json& v = unwrap_data_envelope(reply);
  const std::string id = feed_id.to_string();
  std::string out("[FEED] Curation run ");
  out.append(feed_text_field(v, "run_id", "?"))
      .append(" ")
      .append(feed_text_field(v, "status", "queued"))
      .append(" for feed ")
      .append(id)
      .append(". Check: feed(action=\"runs\", feed_id=\"")
      .append(id)
      .append("\")");
  return out;
}

std::string render_curation_runs(const json& reply, const types::Uuid& feed_id,
                                 const types::Timestamp& now) {
  const json& v = unwrap_data_envelope(reply);
  const json* runs = feed_result_array(v, "runs");
  const std::size_t n = runs == nullptr ? 0 : runs->size();
  std::string out("[FEED] ");
  out.append(std::to_string(n))
      .append(" curation run(s) for feed ")
      .append(feed_id.to_string())
      .append(".");
  for (std::size_t i = 0; i < std::min(n, kFeedResultListCap); ++i) {
    const json& run = (*runs)[i];
    // Stays empty when the run has no usable time, which relative_age shows as "unknown age".
    std::optional<std::string> when;
    // The latest stage wins: a finished run is aged from its finish, a running one from its start,
    // a waiting one from its creation. Presence decides, not readability, so an unreadable
    // finished_at is still chosen over a good started_at and gives "unknown age".
    for (const std::string_view key : {"finished_at", "started_at", "created_at"}) {
      if (std::string text = feed_text_field(run, key); !text.empty()) {
        when = std::move(text);
        break;
      }
    }
    out.append("\n[FEED] run ")
        .append(feed_text_field(run, "id", "?"))
        .append(": ")
        .append(feed_text_field(run, "status", "?"))
        .append(" (")
        .append(feed_text_field(run, "trigger", "scheduled"))
        .append(") \u2014 ")
        .append(std::to_string(feed_int_field(run, "items_written")))
        .append(" written / ")
        .append(std::to_string(feed_int_field(run, "candidates_seen")))
        .append(" seen [")
        .append(relative_age(when, now))
        .append("]");
    // Added only when the run carries an error code, whatever its status says.
    if (const std::string error = feed_text_field(run, "error_code"); !error.empty()) {
      out.append(" error=").append(error);
    }
  }
  return out;
}

std::string render_source_summary(const json& source) {
  // The id keys carry a "source_" prefix and the name keys do not, so the pairs passed here differ
  // from those of a share.
  std::string label = feed_result_name_or_id(source, "workspace_name", "source_workspace_id", "?");
  feed_result_append_project(label, source, "project_name", "source_project_id");
  std::string out("[FEED] source ");
  out.append(label)
      .append(" (origin=")
      .append(feed_text_field(source, "origin", "explicit"))
      .append(", relevance=")
      .append(std::to_string(feed_int_field(source, "relevance_basis_points")))
      .append("bp) \u00b7 source_key=")
      .append(feed_text_field(source, "source_key", "?"));
  return out;
}

std::string render_feed_sources(const json& reply, const types::Uuid& feed_id) {
  const json& v = unwrap_data_envelope(reply);
  const json* sources = feed_result_array(v, "sources");
  const std::size_t n = sources == nullptr ? 0 : sources->size();
  const std::string id = feed_id.to_string();
  std::string out("[FEED] ");
  out.append(std::to_string(n)).append(" source scope(s) on feed ").append(id).append(".");
  for (std::size_t i = 0; i < std::min(n, kFeedResultListCap); ++i) {
    out.append("\n").append(render_source_summary((*sources)[i]));
  }
  // Adding and removing use the same action and differ only in the extra argument. The key for a
  // removal is the source_key that ends each line above.
  out.append("\nAdd: feed(action=\"sources\", feed_id=\"")
      .append(id)
      .append(
          "\", source_workspace_id=\"<uuid>\") \u00b7 Remove: feed(action=\"sources\", feed_id=\"")
      .append(id)
      .append("\", source_key=\"<key>\")");
  return out;
}

}  // namespace qx::tools

/*
 * Words a single hit for display: a headline with status marks, a relevance note and a
 * ready-to-paste tool call that opens the item or searches for it. The call is chosen by an
 * ordered chain of tests on the identifier's field name and the hit's kind, where the first match
 * wins, so moving a branch changes results. The functions read the hit without changing it, and
 * the grounding block renders both its forms from them.
 */
#include "mcp-tools/domains/grounding/context_recall_hints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

// A title that follows marks is cut shorter, at 100 characters against 120, to leave room for the
// bracketed prefix.
constexpr std::size_t kHeadlineTitleWithMarks = 100;
constexpr std::size_t kHeadlineTitleAlone = 120;

// Compared whole, not as substrings. The list matters for hits whose identifier field is the bare
// "id", where the kind must show that it names a memory event.
constexpr std::array<std::string_view, 32> kMemoryEventKinds = {
    "bug",
    "note",
    "task",
    "plan",
    "event",
    "insight",
    "general",
    "feature",
    "warning",
    "standup",
    "question",
    "approval",
    "feedback",
    "operation",
    "discovery",
    "preference",
    "correction",
    "jira_issue",
    "figma_file",
    "manual_note",
    "frustration",
    "achievement",
    "memory_event",
    "conversation",
    "linear_issue",
    "uncategorized",
    "status_update",
    "figma_comment",
    "implementation",
    "file_operation",
    "session_snapshot",
    "command_execution",
};

constexpr std::string_view kGroundFallbackHint =
    "session(action=\"ground\", user_message=\"<same as current task>\")";
constexpr std::string_view kSnapshotListHint =
    "memory(action=\"list_events\", event_type=\"session_snapshot\")";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The hit's title as the search text, unless it names nothing a search could
// find; quotes become apostrophes so the call stays pasteable.
std::string query_text(const GroundingHit& hit, std::string_view search_keywords) {
  const bool title_unusable = is_placeholder_title(hit.title) || hit.title.starts_with("Memory ");
  // Copied into a string because the quote replacement edits it in place; the hit's own title
  // stays as it was.
  std::string query(title_unusable ? search_keywords : std::string_view(hit.title));
  std::replace(query.begin(), query.end(), '"', '\'');
  return query;
}

std::string transcript_hint(std::string_view id) {
  return fmt::format("memory(action=\"get_transcript\", transcript_id=\"{}\")", id);
}
std::string event_hint(std::string_view id) {
  return fmt::format("memory(action=\"get_event\", event_id=\"{}\")", id);
}
std::string doc_hint(std::string_view id) {
  return fmt::format("memory(action=\"get_doc\", doc_id=\"{}\")", id);
}

std::string age_mark(std::int64_t days) {
  if (days == 0) return "today";
  if (days == 1) return "1d old";
  return fmt::format("{}d old", days);
}

}  // namespace

// Used in two places: it keeps event identifiers out of the transcript branch and later sends them
// to the event fetch.
bool is_event_id_field(std::string_view field) {
  return field == "memory_event_id" || field == "event_id";
}

bool is_memory_event_kind(std::string_view kind) {
  return std::find(kMemoryEventKinds.begin(), kMemoryEventKinds.end(), kind) !=
         kMemoryEventKinds.end();
}

// Example: kind "conversation" with event_id "e7" skips the transcript branch because the field
// names an event, matches none of the kind tests after it, and ends as a get_event call for "e7".
std::string grounding_hit_follow_up(const GroundingHit& hit, std::string_view search_keywords) {
  const std::string_view kind = hit.kind;
  const std::string_view field = hit.id_field ? std::string_view(*hit.id_field) : "";
  // A plain view and flag: GCC's -O2 flow analysis misreads an optional view
  // through fmt's argument packing.
  const std::string_view id = hit.id_hint ? std::string_view(*hit.id_hint) : std::string_view();
  // An empty identifier counts as none, so no fetch call is written with an empty argument.
  const bool has_id = !id.empty();
  // A lambda, so the search text is built just in the branches that use it.
  const auto query = [&] { return query_text(hit, search_keywords); };

  // Comes first because the later kind tests look for substrings: "feed_doc" would otherwise be
  // taken for a document.
  if (kind.starts_with("feed_")) {
    if (field == "feed_id" && has_id) return fmt::format("feed(action=\"items\", feed_id=\"{}\")", id);
    return fmt::format("feed(action=\"ground\", query=\"{}\")", query());
  }
  // A named identifier decides the fetch whatever the kind says.
  if (has_id && (field == "transcript_id" || field == "session_transcript_id")) {
    return transcript_hint(id);
  }
  if (has_id && field == "node_id")
    return fmt::format("memory(action=\"get_node\", node_id=\"{}\")", id);
  if (has_id && field == "doc_id") return doc_hint(id);
  // An event identifier must not go into a transcript fetch, so such hits pass on to the later
  // branches.
  if ((contains(kind, "transcript") || contains(kind, "conversation") || kind == "session") &&
      !is_event_id_field(field)) {
    if (has_id) return transcript_hint(id);
    return fmt::format("memory(action=\"search_transcripts\", query=\"{}\")", query());
  }
  if (contains(kind, "snapshot")) return has_id ? event_hint(id) : std::string(kSnapshotListHint);
  // Decisions and lessons are searched by text even when an identifier is present, unless one of
  // the named fields above has already settled the call.
  if (contains(kind, "decision")) {
    return fmt::format("memory(action=\"decisions\", query=\"{}\")", query());
  }
  if (contains(kind, "lesson")) {
    return fmt::format("session(action=\"get_lessons\", query=\"{}\")", query());
  }
  if (contains(kind, "doc")) {
    if (has_id) return doc_hint(id);
    return fmt::format("memory(action=\"list_docs\", query=\"{}\")", query());
  }
  // Also catches "linear_issue" and "jira_issue", which are in kMemoryEventKinds: testing
  // providers first turns them into an integration search before the event branch is reached. The
  // same holds for the figma kinds below.
  for (const std::string_view provider : {"linear", "jira"}) {
    if (contains(kind, provider)) {
      return fmt::format("integration(provider=\"{}\", action=\"issues\", query=\"{}\")", provider,
                         query());
    }
  }
  if (contains(kind, "figma")) {
    return fmt::format("integration(provider=\"figma\", action=\"files\", query=\"{}\")", query());
  }
  // A field that names an event is enough for any kind that gets this far; a bare "id" says
  // nothing about its target, so the kind has to confirm it.
  if (has_id && (is_event_id_field(field) || (field == "id" && is_memory_event_kind(kind)))) {
    return event_hint(id);
  }
  // Checked again because query_text may have fallen back to keywords that are no better, and
  // because it lets "Item " titles through. Such text would make a useless recall query.
  const std::string q = query();
  if (is_placeholder_title(q) || q.starts_with("Memory ") || q.starts_with("Item ")) {
    return std::string(kGroundFallbackHint);
  }
  return fmt::format("session(action=\"recall\", query=\"{}\")", q);
}

std::string grounding_hit_headline(const GroundingHit& hit) {
  std::vector<std::string> marks;
  if (!hit.kind.empty() && hit.kind != "hit") {
    std::string kind = hit.kind;
    std::replace(kind.begin(), kind.end(), '_', ' ');
    marks.push_back(std::move(kind));
  }
  // One time mark at most, the ready-made age before the date and the date before the raw
  // timestamp.
  if (hit.age_days) {
    marks.push_back(age_mark(*hit.age_days));
  } else if (hit.date) {
    marks.push_back(*hit.date);
  } else if (hit.source_timestamp) {
    marks.push_back(hit.source_timestamp->to_rfc3339());
  }
  // These marks add up, unlike the single status warning in the block. A "manual_note" one day old
  // and stale reads "[manual note · 1d old · stale-check] title".
  if (hit.stale) marks.emplace_back("stale-check");
  if (hit.stale_reason && *hit.stale_reason == "superseded") marks.emplace_back("superseded");
  if (hit.historical_status_claim) marks.emplace_back("historical-status");
  if (hit.conflict_note) marks.emplace_back("conflict-check");
  if (marks.empty()) return types::take_first_chars(hit.title, kHeadlineTitleAlone);
  return fmt::format("[{}] {}", fmt::join(marks, " \u00b7 "),
                     types::take_first_chars(hit.title, kHeadlineTitleWithMarks));
}

// Under "rank_decay" the rank stands in for the score; without a usable rank the text just says
// "ranked".
std::string grounding_hit_relevance(const GroundingHit& hit) {
  if (hit.retrieval_provenance) {
    const nlohmann::json& provenance = **hit.retrieval_provenance;
    const std::string* score_kind = types::json_string_member(provenance, "score_kind");
    if (score_kind && *score_kind == "rank_decay") {
      const nlohmann::json* rank = types::json_member(provenance, "rank");
      // Rejects negative ranks before the unsigned read, where -1 would wrap to a huge number. The
      // unsigned test goes first so that a large unsigned rank is not misread as negative.
      if (rank && rank->is_number_integer() &&
          (rank->is_number_unsigned() || rank->get<std::int64_t>() >= 0)) {
        return fmt::format("rank {}; relevance uncalibrated", rank->get<std::uint64_t>());
      }
      return "ranked; relevance uncalibrated";
    }
  }
  // Handled apart from the numeric format, which gives two decimals: 0.876 shows as "score 0.88".
  if (std::isnan(hit.score)) return "score NaN; relevance uncalibrated";
  return fmt::format("score {:.2f}; relevance uncalibrated", hit.score);
}

}  // namespace qx::tools

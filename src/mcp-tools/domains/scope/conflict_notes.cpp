/*
 * Condenses the possible conflicts in a reply into one warning line. Each usable element becomes a
 * label of quoted summary, relation and age; the first two labels are named and the rest counted.
 * The one-argument form reads the clock once, so the ages in a line share the same `now`. Missing
 * or misshapen data yields no line instead of an error.
 */
#include "mcp-tools/domains/scope/conflict_notes.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The rendering below writes out labels[0] and labels[1] by hand, so changing this number means
// changing those lines too.
constexpr std::size_t kConflictsNamed = 2;
constexpr std::size_t kConflictSummaryChars = 100;
constexpr std::int64_t kConflictDaySeconds = 86400;

std::string conflict_age(const types::Timestamp& captured, const types::Timestamp& now) {
  std::int64_t seconds = now.seconds - captured.seconds;
  // Borrows a second when the fractional part has not caught up: from 0.5 s to 86400.2 s is 86399
  // whole seconds, hence "today" and not "1d old". A capture time after `now` is clamped to zero
  // days.
  if (now.nanos < captured.nanos) --seconds;
  const std::int64_t days = seconds < 0 ? 0 : seconds / kConflictDaySeconds;
  if (days == 0) return "today";
  if (days == 1) return "1d old";
  return std::to_string(days) + "d old";
}

std::optional<std::string> conflict_label(const nlohmann::json& element,
                                          const types::Timestamp& now) {
  const std::string* summary = types::json_string_member(element, "summary");
  if (summary == nullptr) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*summary);
  if (trimmed.empty()) return std::nullopt;

  const std::string* relation = types::json_string_member(element, "relation");
  std::string detail = relation != nullptr && !types::trim_white_space(*relation).empty()
                           ? *relation
                           : std::string("earlier");
  // A missing or unparsable time only leaves out the age; the label is kept.
  if (const std::string* at = types::json_string_member(element, "captured_at")) {
    if (auto captured = types::Timestamp::parse_rfc3339(*at)) {
      detail += ", " + conflict_age(captured.value(), now);
    }
  }
  return "\"" + types::take_first_chars(trimmed, kConflictSummaryChars) + "\" (" + detail + ")";
}

}  // namespace

std::optional<std::string> render_possible_conflict_notes(const nlohmann::json& reply) {
  return render_possible_conflict_notes(reply, types::Timestamp::now());
}

std::optional<std::string> render_possible_conflict_notes(const nlohmann::json& reply,
                                                          types::Timestamp now) {
  if (!reply.is_object()) return std::nullopt;
  const nlohmann::json* list = types::json_member(reply, "possible_conflicts");
  // Metadata is consulted only when the top-level member is absent. A top-level value that is not
  // an array ends the search with no line.
  if (list == nullptr) {
    const nlohmann::json* metadata = types::json_member(reply, "metadata");
    if (metadata != nullptr) list = types::json_member(*metadata, "possible_conflicts");
  }
  if (list == nullptr || !list->is_array()) return std::nullopt;

  std::vector<std::string> labels;
  for (const nlohmann::json& element : *list) {
    if (auto label = conflict_label(element, now)) labels.push_back(std::move(*label));
  }
  if (labels.empty()) return std::nullopt;

  std::string named = labels[0];
  if (labels.size() > 1) named += "; " + labels[1];
  std::string out = "\u26A0\uFE0F possible conflict with " + named;
  // Counts labels, not list elements, so entries without a usable summary are left out: five
  // labels give "(+3 more)".
  if (labels.size() > kConflictsNamed) {
    out += " (+" + std::to_string(labels.size() - kConflictsNamed) + " more)";
  }
  out += " from another session";
  return out;
}

}  // namespace qx::tools

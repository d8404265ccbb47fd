/*
 * Reduces a loosely shaped record to a title, preview, id, timestamp and score by walking ordered
 * key lists, first in the record and then in its `metadata`. Title and preview text passes through
 * a fixed sequence: private keys are marked, whitespace is folded, and only then is the text cut.
 * A preview falls back to the record's messages when no text field serves. Missing fields stay
 * empty rather than failing the build.
 */
#include "mcp-tools/domains/session/source_evidence.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::size_t kEvidenceTitleLimit = 120;
constexpr std::size_t kEvidencePreviewLimit = 360;
// Two separate bounds: how many messages are examined, and how many of those may contribute text.
constexpr std::size_t kEvidenceMessagesLooked = 6;
constexpr std::size_t kEvidenceMessageParts = 3;

// The first key present with a string value, trimmed; none when no key
// holds a string. A blank string still ends the walk (empty view).
std::optional<std::string_view> first_string_member(const nlohmann::json& object,
                                                    std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
      return types::trim_white_space(it->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

// Integers count and are converted to double, while a numeric string does not: {"score": "0.9",
// "relevance": 0.4} gives 0.4.
std::optional<double> first_number_member(const nlohmann::json& object,
                                          std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_number()) return it->get<double>();
  }
  return std::nullopt;
}

// A source's text on one line, its keys marked while it is whole: the
// title and preview keep only its start, which the capture sends up again,
// and a key cut there is no key to the scan its request gets.
std::string folded_keys_marked(std::string_view text) {
  // An empty result leaves the original text in use. The marked string must stay a named local,
  // since the view passed on points into it.
  auto marked = types::without_private_keys(text);
  return fold_whitespace(marked ? std::string_view(*marked) : text);
}

std::optional<std::string> evidence_preview_from_messages(const nlohmann::json& item) {
  const auto messages = item.find("messages");
  if (messages == item.end() || !messages->is_array() || messages->empty()) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t looked = 0;
  for (const nlohmann::json& message : *messages) {
    // The count is compared before it is raised, so the seventh message ends the loop. Messages
    // without text use up a place too: if the first four of six have none, at most two parts
    // result.
    if (looked++ == kEvidenceMessagesLooked || parts.size() == kEvidenceMessageParts) break;
    const auto text = first_text_field(message, {"content", "text", "message"});
    if (!text) continue;
    const auto role = first_text_field(message, {"role", "speaker", "author"});
    // A message without a role is labelled "message", so the joined preview reads like "user:
    // hello | message: done".
    parts.push_back(std::string(role.value_or("message")) + ": " + folded_keys_marked(*text));
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " | ";
    out += parts[i];
  }
  return out;
}

}  // namespace

// The view points into `value`, which must outlive it. With {"title": " ", "name": "X"} the blank
// title ends the walk, so "X" is never reached and only `metadata` can still supply a text.
std::optional<std::string_view> first_text_field(const nlohmann::json& value,
                                                 std::initializer_list<std::string_view> keys) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  if (const auto own = first_string_member(value, keys); own && !own->empty()) return own;
  const auto metadata = value.find("metadata");
  if (metadata == value.end() || !metadata->is_object()) return std::nullopt;
  const auto inner = first_string_member(*metadata, keys);
  if (!inner || inner->empty()) return std::nullopt;
  return inner;
}

// Every gap between words holds at least one whitespace character, so the result never outgrows
// the reserved size. " a \n b " becomes "a b".
std::string fold_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const std::string_view word : types::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// Lengths are counted in Unicode scalar values, not bytes, so a multi-byte character is not split.
// The dots come on top of the limit: 120 characters pass unchanged, 121 become 123.
std::string cut_with_ellipsis(std::string_view text, std::size_t limit) {
  if (types::count_scalar_values(text) <= limit) return std::string(text);
  return types::take_first_chars(text, limit) + "...";
}

SourceEvidenceItem build_source_evidence_item(std::string_view kind, const nlohmann::json& item) {
  SourceEvidenceItem out;
  out.kind = std::string(kind);
  const auto title = first_text_field(
      item, {"title", "summary", "name", "session_title", "client_name", "file_path"});
  out.title =
      cut_with_ellipsis(folded_keys_marked(title.value_or("Untitled source")), kEvidenceTitleLimit);
  // The title is already the placeholder here, because first_text_field finds nothing in a value
  // that is no object.
  if (!item.is_object()) return out;

  std::optional<std::string> preview;
  if (const auto text = first_text_field(item, {"content_preview", "snippet", "preview", "content",
                                                "details", "description", "text"})) {
    preview = folded_keys_marked(*text);
  } else {
    // Messages are consulted only when neither the record nor its `metadata` gave a text.
    preview = evidence_preview_from_messages(item);
  }
  if (preview) out.preview = cut_with_ellipsis(*preview, kEvidencePreviewLimit);

  if (const auto id = first_text_field(
          item, {"id", "transcript_id", "event_id", "doc_id", "memory_id", "session_id"})) {
    out.id = std::string(*id);
  }
  if (const auto timestamp =
          first_text_field(item, {"created_at", "started_at", "updated_at", "timestamp"})) {
    out.timestamp = std::string(*timestamp);
  }

  // The record's own number wins over one in `metadata`, whichever key it sits under.
  std::optional<double> score = first_number_member(item, {"score", "relevance", "rank_score"});
  if (!score) {
    const auto metadata = item.find("metadata");
    if (metadata != item.end() && metadata->is_object()) {
      score = first_number_member(*metadata, {"score", "relevance", "rank_score"});
    }
  }
  // The flag separates a true score of 0 from a missing one, as both leave `score` at 0.
  if (score) {
    out.has_score = true;
    out.score = *score;
  }
  return out;
}

}  // namespace qx::tools

/*
 * Gives the capsule replies their short forms for expiry times, scopes and long texts. Each
 * function returns a new string, or nothing where no label can be found, and input it can't
 * interpret leads to a fallback instead of an error. Only `expiry_label` depends on the clock; it
 * hands the current time to `expiry_label_at`, which holds the rules and gives the same result for
 * the same arguments.
 */
#include "mcp-tools/domains/capsule/text_helpers.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kCapsuleTextDay = 86400;
constexpr std::int64_t kCapsuleTextHour = 3600;
constexpr std::int64_t kCapsuleTextMinute = 60;

// Treats a null pointer, another JSON type and a blank string alike as no value, which lets the
// scope lookup move on to its next candidate.
std::optional<std::string> capsule_text_trimmed_string(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string expiry_label(const std::optional<std::string>& expiry) {
  return expiry_label_at(expiry, types::Timestamp::now());
}

std::string expiry_label_at(const std::optional<std::string>& expiry, const types::Timestamp& now) {
  if (!expiry) return "no expiry";
  const std::string_view trimmed = types::trim_white_space(*expiry);
  if (trimmed.empty()) return "no expiry";
  const auto at = types::Timestamp::parse_rfc3339(trimmed);
  if (!at) return std::string(trimmed);
  // Positive while the expiry still lies ahead of `now`. Each unit is rounded down: 90000 seconds
  // give "in 1d" and 86399 give "in 23h".
  const std::int64_t ahead = types::whole_seconds_between(now, *at);
  if (ahead > 0) {
    if (ahead >= kCapsuleTextDay) return "in " + std::to_string(ahead / kCapsuleTextDay) + "d";
    if (ahead >= kCapsuleTextHour) return "in " + std::to_string(ahead / kCapsuleTextHour) + "h";
    const std::int64_t minutes = ahead / kCapsuleTextMinute;
    // Less than a minute left is shown as "in 1m", since "in 0m" would read as already over.
    return "in " + std::to_string(minutes < 1 ? 1 : minutes) + "m";
  }
  // `ahead` is 0 or negative here, so an expiry at this very second reads "expired (0m ago)".
  const std::int64_t ago = -ahead;
  if (ago >= kCapsuleTextDay) return "expired (" + std::to_string(ago / kCapsuleTextDay) + "d ago)";
  if (ago >= kCapsuleTextHour) {
    return "expired (" + std::to_string(ago / kCapsuleTextHour) + "h ago)";
  }
  return "expired (" + std::to_string(ago / kCapsuleTextMinute) + "m ago)";
}

// Tries each source in turn until one gives a label. A blank `type` doesn't end the search:
// {"type":" ","project_id":7} gives "project".
std::optional<std::string> scope_label_from_value(const nlohmann::json& scope) {
  if (scope.is_string()) return capsule_text_trimmed_string(&scope);
  if (!scope.is_object()) return std::nullopt;
  if (auto label = capsule_text_trimmed_string(types::json_member(scope, "type"))) return label;
  if (auto label = capsule_text_trimmed_string(types::json_member(scope, "kind"))) return label;
  const auto non_null = [&](std::string_view key) {
    const nlohmann::json* member = types::json_member(scope, key);
    return member != nullptr && !member->is_null();
  };
  if (non_null("project_id")) return "project";
  if (non_null("workspace_id")) return "workspace";
  return std::nullopt;
}

std::string shorten_text(std::string_view text, std::size_t max_chars) {
  // With a limit of 0 the cut would never be set, and the full text would come back with an
  // ellipsis added. A limit of 1 gives just the ellipsis for a text of two or more characters.
  if (max_chars == 0) max_chars = 1;
  const std::string_view trimmed = types::trim_white_space(text);
  // Walk character starts only as far as the limit: the byte where the
  // character after `max_chars - 1` begins, and whether one more follows.
  std::size_t chars = 0;
  std::size_t cut = trimmed.size();
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // Skips UTF-8 continuation bytes, so only character starts are counted and the cut never
    // splits a character.
    if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
    if (chars + 1 == max_chars) cut = i;
    // Reached only when a character beyond the limit exists. With a limit of 3, "abcd" sets the
    // cut at byte 2 and returns "ab…", while "abc" ends the loop and is returned whole.
    if (chars == max_chars) {
      std::string out(trimmed.substr(0, cut));
      out += "\u2026";
      return out;
    }
    ++chars;
  }
  return std::string(trimmed);
}

}  // namespace qx::tools

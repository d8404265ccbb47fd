/*
 * Turns the raw optional fields of a feed call into checked values. Texts are trimmed and then
 * parsed or matched, and a bad one ends in a Validation error made by feed_refusal. Numbers never
 * fail: a limit is clamped or replaced by its default, and an unusable cursor is dropped. The
 * functions share no state, so actions may call them in whatever order they want errors reported.
 */
#include "mcp-tools/domains/feed/checks.hpp"

#include <algorithm>
#include <limits>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// One more than a std::uint16_t can hold. From here on a limit gets the default and not the
// maximum: with the page sizes below, 65535 gives 100 but 65536 gives 20.
constexpr std::int64_t kFeedChecksLimitCeiling = 65536;

std::string feed_checks_joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out.append(", ");
    out.append(word);
  }
  return out;
}

std::string feed_checks_invalid_uuid(std::string_view name) {
  return "Invalid " + std::string(name) + ": expected a UUID";
}

// Absent, negative and 65536 or more: the default; 0: 1; above `most`: `most`.
std::uint16_t feed_checks_clamped_limit(const std::optional<std::int64_t>& limit, std::uint16_t fallback,
                                        std::uint16_t most) {
  if (!limit || *limit < 0 || *limit >= kFeedChecksLimitCeiling) return fallback;
  // Clamped as a 64-bit number before the cast, so narrowing loses nothing. `most` must be at
  // least 1, as std::clamp needs ordered bounds.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(*limit, 1, most));
}

}  // namespace

types::ClientError feed_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

// Only answers the question and leaves the field untrimmed, which is why the functions below trim
// again before using the text.
bool feed_field_given(const std::optional<std::string>& field) {
  return field && !types::trim_white_space(*field).empty();
}

FeedChecked<types::Uuid> require_uuid_field(const std::optional<std::string>& field,
                                            std::string_view name, std::string_view context) {
  if (!feed_field_given(field)) {
    return qx::err(feed_refusal(std::string(name) + " is required for " + std::string(context)));
  }
  // The check above has ruled out an empty optional, so the dereference is valid.
  auto id = types::Uuid::parse(types::trim_white_space(*field));
  if (!id) return qx::err(feed_refusal(feed_checks_invalid_uuid(name)));
  return *id;
}

FeedChecked<std::optional<types::Uuid>> optional_uuid_field(const std::optional<std::string>& field,
                                                            std::string_view name) {
  // A success that holds no value. Callers test the outer result for an error first and the inner
  // optional for presence afterwards.
  if (!feed_field_given(field)) return std::optional<types::Uuid>();
  auto id = types::Uuid::parse(types::trim_white_space(*field));
  if (!id) return qx::err(feed_refusal(feed_checks_invalid_uuid(name)));
  return std::optional<types::Uuid>(*id);
}

FeedChecked<std::string> require_text_field(const std::optional<std::string>& field,
                                            std::string_view name, std::string_view context) {
  if (!feed_field_given(field)) {
    return qx::err(feed_refusal(std::string(name) + " is required for " + std::string(context)));
  }
  return std::string(types::trim_white_space(*field));
}

FeedChecked<std::optional<std::string>> optional_enum_field(const std::optional<std::string>& field,
                                                            std::string_view name,
                                                            std::span<const std::string_view> allowed) {
  if (!feed_field_given(field)) return std::optional<std::string>();
  const std::string_view trimmed = types::trim_white_space(*field);
  // The entries of `allowed` must be lower-case themselves, or they could never match. With
  // "agents" and "everyone" allowed, " Everyone " yields "everyone", while "Every One" is refused
  // and quoted in its own spelling.
  std::string lowered = types::ascii_lowercase(trimmed);
  if (std::find(allowed.begin(), allowed.end(), lowered) == allowed.end()) {
    return qx::err(feed_refusal("Invalid " + std::string(name) + ": " + std::string(trimmed) +
                                ". Expected one of: " + feed_checks_joined(allowed)));
  }
  return std::optional<std::string>(std::move(lowered));
}

FeedChecked<std::optional<types::Uuid>> optional_source_project_id(
    const std::optional<std::string>& field) {
  return optional_uuid_field(field, "source_project_id");
}

std::string idempotency_key_or_generated(const std::optional<std::string>& field) {
  if (feed_field_given(field)) return std::string(types::trim_white_space(*field));
  // A caller who wants a retry to carry the same key has to pass one, as this one is not kept
  // anywhere.
  return "mcp-feed-" + types::Uuid::new_v4().to_string();
}

nlohmann::json feed_post_provenance() {
  // nlohmann::json reads a list of pairs that each start with a string as an object, not as an
  // array of arrays.
  return {{"product", "quorvelantrix-mcp"}, {"source", "feed_tool"}};
}

std::uint16_t feed_page_limit(const std::optional<std::int64_t>& limit) {
  return feed_checks_clamped_limit(limit, 20, 100);
}

std::optional<std::uint32_t> feed_offset_cursor(const std::optional<std::int64_t>& cursor) {
  // Out-of-range values give none and not an error, so the request goes out without an offset. The
  // upper bound also makes the cast below exact.
  if (!cursor || *cursor < 1 || *cursor > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*cursor);
}

std::uint16_t feed_ground_limit(const std::optional<std::int64_t>& limit) {
  return feed_checks_clamped_limit(limit, 5, 10);
}

}  // namespace qx::tools

// The small checks every feed action passes its fields through, and the
// request conventions the feeds API shares: page sizes, offsets, the
// idempotency key of writes and the provenance of posts. A text counts as
// given only when something is left of it after trimming white space.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

template <class T>
using FeedChecked = Result<T, types::ClientError>;

// A Validation error with the message alone.
types::ClientError feed_refusal(std::string message);

// Present and not blank once trimmed.
bool feed_field_given(const std::optional<std::string>& field);

// "{name} is required for {context}" when not given; "Invalid {name}:
// expected a UUID" when the trimmed text is none of the four UUID forms.
FeedChecked<types::Uuid> require_uuid_field(const std::optional<std::string>& field,
                                            std::string_view name, std::string_view context);

// None when not given; otherwise the UUID or "Invalid {name}: expected a
// UUID".
FeedChecked<std::optional<types::Uuid>> optional_uuid_field(const std::optional<std::string>& field,
                                                            std::string_view name);

// The trimmed text, or "{name} is required for {context}".
FeedChecked<std::string> require_text_field(const std::optional<std::string>& field,
                                            std::string_view name, std::string_view context);

// None when not given; otherwise the trimmed text with its ASCII letters
// lower-cased, which must be one of `allowed`, else "Invalid {name}:
// {trimmed text}. Expected one of: {allowed joined by ", "}".
FeedChecked<std::optional<std::string>> optional_enum_field(const std::optional<std::string>& field,
                                                            std::string_view name,
                                                            std::span<const std::string_view> allowed);

// `source_project_id`: none when not given, else its UUID.
FeedChecked<std::optional<types::Uuid>> optional_source_project_id(
    const std::optional<std::string>& field);

// The trimmed key when given; otherwise "mcp-feed-" and a fresh random
// version-4 UUID, new on every call.
std::string idempotency_key_or_generated(const std::optional<std::string>& field);

// {"product": "quorvelantrix-mcp", "source": "feed_tool"}.
nlohmann::json feed_post_provenance();

// The page size of list, items and runs: 20 when absent, negative or 65536
// and over; 0 gives 1; 101 to 65535 give 100.
std::uint16_t feed_page_limit(const std::optional<std::int64_t>& limit);

// The offset of list and items, sent only from 1 to 4294967295.
std::optional<std::uint32_t> feed_offset_cursor(const std::optional<std::int64_t>& cursor);

// The ground action's item count: 5 when absent, negative or 65536 and
// over; 0 gives 1; 11 to 65535 give 10.
std::uint16_t feed_ground_limit(const std::optional<std::int64_t>& limit);

}  // namespace qx::tools

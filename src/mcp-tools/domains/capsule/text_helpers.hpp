// The compact forms that the capsule replies share: how far off an expiry
// is, which scope a capsule covers, and a service text cut to a length an
// agent can take in. None of them fails; the expiry reads the clock.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// "in {}d|h|m", "expired ({}d|h|m ago)", "no expiry" for an absent or blank
// text, or the trimmed text itself when it is no RFC 3339 date-time.
std::string expiry_label(const std::optional<std::string>& expiry);
// The same against a given instant instead of the system clock.
std::string expiry_label_at(const std::optional<std::string>& expiry, const types::Timestamp& now);

// A non-blank string trimmed; for an object its `type`, else `kind` (non-blank
// strings, trimmed), else "project" or "workspace" when that id is non-null.
std::optional<std::string> scope_label_from_value(const nlohmann::json& scope);

// The trimmed text, or its first `max_chars - 1` characters and "…" when it
// is longer; reads no further into the text than the limit needs.
std::string shorten_text(std::string_view text, std::size_t max_chars);

}  // namespace qx::tools

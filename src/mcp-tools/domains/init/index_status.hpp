// Readers of the project index status reply, whose members may sit at the
// top level or inside `data` and come under several names, and the notice
// shown when the index is ready but the service did not confirm this
// checkout's overlay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

using client::project_index_status_ready;

// With `prefer_explicit`, a boolean `indexed` decides; otherwise, and when
// there is none, project_index_status_ready does.
bool index_reports_indexed(const nlohmann::json& reply, bool prefer_explicit);

// `indexed_file_count`, else (only when that is absent) `indexed_files`, as
// a signed 64-bit integer.
std::optional<std::int64_t> indexed_file_count(const nlohmann::json& reply);

// The first of `last_updated`, `indexed_at`, `last_indexed`,
// `ingested_at_max`, `index_timestamp` that parses as RFC 3339.
std::optional<types::Timestamp> last_indexed_at(const nlohmann::json& reply);

// Whole hours from `instant` to `now`, truncated toward zero.
std::optional<std::int64_t> hours_since(const std::optional<types::Timestamp>& instant,
                                        types::Timestamp now = types::Timestamp::now());

// Begins with "\n\n"; the age part only when known and not negative.
std::string checkout_overlay_notice(std::int64_t file_count, bool age_known,
                                    std::int64_t age_hours);

// A boolean `restored`, else false.
bool reply_restored(const nlohmann::json& reply);

// True without a reference; false when the file cannot be read; else
// whether it was modified strictly after the reference.
bool modified_after(const std::filesystem::path& folder, std::string_view relative,
                    const std::optional<types::Timestamp>& reference);

}  // namespace qx::tools

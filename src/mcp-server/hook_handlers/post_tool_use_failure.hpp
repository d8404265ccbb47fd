// Failed tool calls: each failure is reduced to a short fingerprint (tool
// name and error category), counted user-wide in
// ~/.quorvelantrix/hook-failure-counts.json, recorded as a memory event,
// and from its second occurrence on the agent is told to stop repeating the
// call unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// At most this many fingerprints are kept; the least recently seen go.
inline constexpr std::size_t kMaxFailureFingerprints = 200;
// Longer error texts are cut on a character boundary and marked with "…".
inline constexpr std::size_t kFailureExampleBytes = 240;

// hook-failure-counts.json, keyed by fingerprint in each map.
struct FailureCountersFile {
  std::map<std::string, std::uint64_t> counts;
  std::map<std::string, std::string> last_example;
  std::map<std::string, std::string> updated_at;  // RFC 3339, UTC

  friend bool operator==(const FailureCountersFile&, const FailureCountersFile&) = default;
};

// The first present member of `error`, `tool_error`, `stderr` when it is a
// string; else "Tool execution failed".
std::string failure_error_text(const nlohmann::json& payload);

// "{tool in lower case}:{category}".
std::string classify_tool_failure(std::string_view tool_name, std::string_view error_text);

// Each white-space separated word through `normalize_failure_token`, joined
// by single blanks.
std::string normalize_failure_text(std::string_view text);
// Paths become "<path>", words with 4 or more digits "<n>".
std::string normalize_failure_token(std::string_view word);
// The number right after the first "exit code " of a lower-cased text.
std::optional<std::int32_t> parse_exit_code(std::string_view lowered);

// Reads a counters file's text: a plain object of counts, else the
// three-map form; none when it is neither.
std::optional<FailureCountersFile> parse_failure_counters(std::string_view text);
// Two-space indented, maps in the order counts, last_example, updated_at.
std::string render_failure_counters(const FailureCountersFile& file);

// ~/.quorvelantrix/hook-failure-counts.json from HOME, else USERPROFILE;
// none without either.
std::optional<std::string> hook_failure_counts_path();

// Adds one occurrence under the file's lock and returns the new count. A
// file that cannot be read counts as empty; a failed write still returns
// the count; without a home folder nothing is written.
std::uint64_t update_hook_failure_counts(std::string_view fingerprint, std::string_view error_text);

// The `post-tool-use-failure` hook.
Result<void, std::string> handle_post_tool_use_failure();

}  // namespace qx::server::hooks

/*
 * Reads facts out of a loosely shaped index status reply and out of file times. The reply readers
 * first pick the object to look in through status_data, then check the member's type, so a missing
 * or ill-typed value gives an empty or false result instead of an exception. The time helpers
 * compare at nanosecond precision.
 */
#include "mcp-tools/domains/init/index_status.hpp"

#include <sys/stat.h>

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using nlohmann::json;

namespace {

// The member `data` stands for the reply whenever it exists, whatever its
// type.
const json& status_data(const json& reply) {
  if (const json* data = types::json_member(reply, "data")) return *data;
  return reply;
}

// Takes whole JSON numbers; 12.5 or "12" gives nothing. The library counts unsigned values as
// integers too, so the first test leaves them to the second, where a value above INT64_MAX is
// refused instead of wrapping to a negative count.
std::optional<std::int64_t> status_int64(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

bool index_reports_indexed(const json& reply, bool prefer_explicit) {
  if (prefer_explicit) {
    const json* indexed = types::json_member(status_data(reply), "indexed");
    // An `indexed` that is not a boolean, such as "yes", is passed over, and the general readiness
    // check then gets the whole reply, not just `data`.
    if (indexed && indexed->is_boolean()) return indexed->get<bool>();
  }
  return project_index_status_ready(reply);
}

std::optional<std::int64_t> indexed_file_count(const json& reply) {
  const json& status = status_data(reply);
  const json* member = types::json_member(status, "indexed_file_count");
  // A first name that is present but not a usable integer gives no count; the second name is not
  // tried then.
  if (member == nullptr) member = types::json_member(status, "indexed_files");
  return status_int64(member);
}

std::optional<types::Timestamp> last_indexed_at(const json& reply) {
  const json& status = status_data(reply);
  if (!status.is_object()) return std::nullopt;
  static constexpr std::array<const char*, 5> kNames = {
      "last_updated", "indexed_at", "last_indexed", "ingested_at_max", "index_timestamp"};
  // The order of names is their precedence. Text that fails to parse does not end the search, so a
  // bad `last_updated` still lets `indexed_at` answer.
  for (const char* name : kNames) {
    const std::string* text = types::json_string_member(status, name);
    if (text == nullptr) continue;
    auto parsed = types::Timestamp::parse_rfc3339(*text);
    if (parsed) return *parsed;
  }
  return std::nullopt;
}

std::optional<std::int64_t> hours_since(const std::optional<types::Timestamp>& instant,
                                        types::Timestamp now) {
  if (!instant) return std::nullopt;
  // Whole seconds with the nanosecond borrow, then truncation toward zero.
  std::int64_t seconds = now.seconds - instant->seconds;
  const std::int64_t nanos =
      static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(instant->nanos);
  // With now at 7200 s and 0 ns and the instant at 0 s and 1 ns, the difference drops to 7199 s
  // and gives 1 hour; without the borrow it would give 2.
  if (seconds > 0 && nanos < 0) seconds -= 1;
  if (seconds < 0 && nanos > 0) seconds += 1;
  return seconds / 3600;
}

std::string checkout_overlay_notice(std::int64_t file_count, bool age_known,
                                    std::int64_t age_hours) {
  std::string age;
  // An instant up to an hour ahead of the clock truncates to 0 and shows as "0h old"; one further
  // ahead is negative and leaves the age out.
  if (age_known && age_hours >= 0) {
    age = ", last committed generation " + std::to_string(age_hours) + "h old";
  }
  return "\n\nProject index is ready (" + std::to_string(file_count) + " files indexed" + age +
         "). Canonical semantic search is available. The hosted service did not confirm this "
         "exact checkout overlay, so uncommitted or very recent worktree changes may not yet be "
         "included. This is not a missing-index condition. Keep hosted MCP configured and run "
         "`project(action=\"index\")` to request a managed sync-bridge refresh, then verify with "
         "`project(action=\"index_status\")`.";
}

bool reply_restored(const json& reply) {
  const json* restored = types::json_member(status_data(reply), "restored");
  return restored && restored->is_boolean() && restored->get<bool>();
}

bool modified_after(const std::filesystem::path& folder, std::string_view relative,
                    const std::optional<types::Timestamp>& reference) {
  if (!reference) return true;
  struct stat info {};
  // The second argument has to be a relative path, since joining an absolute one would discard the
  // folder.
  const std::string path = (folder / std::string(relative)).string();
  // stat follows symbolic links, so the time compared is that of the link's target.
  if (::stat(path.c_str(), &info) != 0) return false;
  const types::Timestamp modified{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                  static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
  return modified > *reference;
}

}  // namespace qx::tools
